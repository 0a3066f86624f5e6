// tolvane-server's encryption offer, through raw and QSslSocket clients: "#Qtls" first,
// the handshake for a client that answers it, clear text for one that does not, and the
// connection starting over inside the encryption.

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <vector>

#include "core/netstring.h"
#include "core/wire.h"
#include "offertakingclient.h"
#include "platform/clientsocket.h"
#include "serverprocess.h"
#include "support/delayproxy.h"
#include "support/testcertificates.h"

namespace {

constexpr int kWait = 20000;

// A client on a QSslSocket that starts in clear text. Reads are kept apart as they come
// until it takes the framing offer; from then on each netstring is one entry of reads.
class TlsClient : public QObject {
public:
    // Without an authority file any certificate is taken (the errors are still recorded).
    explicit TlsClient(quint16 port, const QString& authorityFile = {}) {
        if (!authorityFile.isEmpty()) {
            QSslConfiguration conf = socket.sslConfiguration();
            conf.setCaCertificates(QSslCertificate::fromPath(authorityFile));
            socket.setSslConfiguration(conf);
        }
        socket.setPeerVerifyName(QStringLiteral("localhost"));
        connect(&socket, &QSslSocket::readyRead, this, [this] { onRead(socket.readAll()); });
        connect(&socket, &QSslSocket::sslErrors, this,
                [this, takeAny = authorityFile.isEmpty()](const QList<QSslError>& errors) {
                    sslErrors += errors;
                    if (takeAny)
                        socket.ignoreSslErrors();
                });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.waitForConnected(kWait);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    bool waitForReads(int n, int timeout = kWait) {
        return QTest::qWaitFor([&] { return reads.size() >= n; }, timeout);
    }
    QByteArray next(int timeout = kWait) {
        if (!waitForReads(1, timeout))
            return {};
        return reads.takeFirst();
    }
    void send(const QByteArray& command) {
        socket.write(framed_ ? netstring::encode(command) : command);
        socket.flush();
    }
    // Takes the encryption offer: answers it and makes the handshake. False when the offer
    // was not the first read or the handshake failed.
    bool encrypt() {
        if (next() != "#Qtls")
            return false;
        socket.write("#Qtls");
        socket.flush();
        socket.startClientEncryption();
        return QTest::qWaitFor([&] { return socket.isEncrypted(); }, kWait);
    }
    // Takes the framing offer, which must be the next read.
    bool takeFraming() {
        if (next() != netstring::framingOffer())
            return false;
        socket.write(netstring::framingOffer());
        socket.flush();
        framed_ = true;
        return true;
    }
    // Answers "#N" and "#V" and waits for the roster and the versions.
    bool join(const QByteArray& nick) {
        QByteArray first = next();
        // A framed connection is offered roster changes first; this client does not take them.
        if (framed_ && first == wire::rosterOffer())
            first = next();
        if (first != "#N")
            return false;
        send("#N" + nick);
        if (next() != "#V")
            return false;
        send("#R1.6");
        return next().startsWith("#U") && next().startsWith("#L");
    }

    QSslSocket socket;
    QList<QByteArray> reads;
    QList<QSslError> sslErrors;

private:
    void onRead(const QByteArray& bytes) { appendCommands(reads, bytes, framed_, decoder_); }

    bool framed_ = false;
    netstring::Decoder decoder_{1 << 20};
};

} // namespace

class TestServerTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void offerTakenStartsTheConnectionOver();
    void answerGluedToTheHelloInOneRead();
    void silentClientGoesOnInClearText();
    void encryptedAndClearClientsShareTheRoom();
    void failedHandshakeDropsOnlyThatConnection();
    void slowPathTakesEveryOffer_data();
    void slowPathTakesEveryOffer();
    void stateFolderKeepsAMadeCertificate();
    void noCertificateNoOffer();
    void unusableCertificateOptions_data();
    void unusableCertificateOptions();

private:
    QStringList certificateOptions() const {
        return {QStringLiteral("--tls-cert"), certs_.trusted.certFile, QStringLiteral("--tls-key"),
                certs_.trusted.keyFile};
    }
    void start(const QStringList& extra) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }

    TestCertificates certs_;
    std::unique_ptr<ServerProcess> server_;
};

void TestServerTls::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY2(certs_.make(), qPrintable(certs_.error()));
}

void TestServerTls::offerTakenStartsTheConnectionOver() {
    start(certificateOptions());
    TlsClient alice(server_->chatPort, certs_.authorityFile);
    QVERIFY(alice.encrypt());
    // The given certificate, verified against the test authority for localhost.
    QVERIFY2(alice.sslErrors.isEmpty(), qPrintable(alice.sslErrors.value(0).errorString()));
    QCOMPARE(alice.socket.peerCertificate(), certs_.trusted.certificate());
    QVERIFY(alice.socket.sessionProtocol() >= QSsl::TlsV1_2);
    // Inside, the connection starts over: the framing offer, then "#N" as a netstring.
    QVERIFY(alice.takeFraming());
    QVERIFY(alice.join("Alice"));
    alice.send("#MAlice;hello inside");
    QCOMPARE(alice.next(), QByteArray("#MAlice;hello inside"));
    QVERIFY(server_->waitForLog("encrypted connection with 127.0.0.1"));
}

// The program's own socket answers and sends its hello right behind, so the server usually
// reads both at once; the hello must still reach the handshake.
void TestServerTls::answerGluedToTheHelloInOneRead() {
    start(certificateOptions());
    qputenv("SSL_CERT_FILE", certs_.authorityFile.toLocal8Bit());
    ClientSocket sock;
    QByteArrayList reads;
    connect(&sock, &ClientSocket::readyRead, this, [&] { reads << sock.readAll(); });
    sock.setHost(QStringLiteral("localhost"));
    sock.setPort(server_->chatPort);
    sock.open();
    QTRY_COMPARE_WITH_TIMEOUT(reads, QByteArrayList{"#Qtls"}, kWait);
    reads.clear();
    sock.send("#Qtls");
    sock.startEncryption();
    QTRY_VERIFY_WITH_TIMEOUT(sock.isEncrypted(), kWait);
    QVERIFY(sock.peerVerified());
    QCOMPARE(sock.peerFingerprint(), certs_.trusted.fingerprint());
    QTRY_COMPARE_WITH_TIMEOUT(reads, QByteArrayList{netstring::framingOffer()}, kWait);
    // Declined inside: "#N" in legacy framing, as to a clear client.
    QTRY_COMPARE_WITH_TIMEOUT(reads, (QByteArrayList{netstring::framingOffer(), "#N"}), kWait);
    sock.send("#NBob");
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 3, kWait);
    QCOMPARE(reads.last(), QByteArray("#V"));
}

void TestServerTls::silentClientGoesOnInClearText() {
    start(certificateOptions());
    RawClient legacy(server_->chatPort);
    QElapsedTimer clock;
    clock.start();
    // The offer, then exactly today's start: the framing offer, and "#N" once it goes
    // unanswered, each a read by itself.
    QCOMPARE(legacy.next(), QByteArray("#N"));
    QCOMPARE(legacy.rawReads, (QList<QByteArray>{"#Qtls", netstring::framingOffer(), "#N"}));
    // The framing offer came only after the encryption offer's wait.
    QVERIFY(clock.elapsed() >= 250);
    legacy.send("#NCarol");
    QCOMPARE(legacy.next(), QByteArray("#V"));
    legacy.send("#R1.6");
    QCOMPARE(legacy.next(), QByteArray("#UCarol;"));
}

void TestServerTls::encryptedAndClearClientsShareTheRoom() {
    start(certificateOptions());
    TlsClient alice(server_->chatPort, certs_.authorityFile);
    QVERIFY(alice.encrypt());
    QVERIFY(alice.takeFraming());
    QVERIFY(alice.join("Alice"));
    RawClient bob(server_->chatPort);
    QCOMPARE(bob.next(), QByteArray("#N"));
    QVERIFY(bob.sawEncryptionOffer && bob.sawOffer);
    bob.send("#NBob");
    QCOMPARE(bob.next(), QByteArray("#V"));
    bob.send("#R1.6");
    QCOMPARE(bob.nextStarting("#L"), QByteArray("#L1.6;1.6;"));
    QVERIFY(alice.waitForReads(2));
    alice.reads.clear();

    alice.send("#MAlice;to everyone");
    QCOMPARE(bob.nextStarting("#M"), QByteArray("#MAlice;to everyone"));
    bob.send("#MBob;back");
    QByteArray got;
    while (got != "#MBob;back" && alice.waitForReads(1))
        got = alice.next();
    QCOMPARE(got, QByteArray("#MBob;back"));
}

void TestServerTls::failedHandshakeDropsOnlyThatConnection() {
    start(certificateOptions());
    RawClient liar(server_->chatPort);
    QVERIFY(QTest::qWaitFor([&] { return liar.sawEncryptionOffer; }, kWait));
    liar.send("#Qtls");
    liar.send(QByteArray(64, 'x')); // not a client hello
    QVERIFY(liar.waitForClose(kWait));
    QVERIFY(server_->waitForLog("TLS handshake failed", kWait));

    TlsClient next(server_->chatPort, certs_.authorityFile);
    QVERIFY(next.encrypt());
    QVERIFY(next.takeFraming());
    QVERIFY(next.join("Next"));
}

// Through a path that delays everything each way, an answer reaches the server after its
// wait: the encryption and the framing are still taken, every time, and the client joins.
void TestServerTls::slowPathTakesEveryOffer_data() {
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("encryption");
    for (const int delay : {100, 250, 450, 700}) {
        QTest::addRow("%d ms, encrypted", delay) << delay << true;
        QTest::addRow("%d ms, clear", delay) << delay << false;
    }
}

void TestServerTls::slowPathTakesEveryOffer() {
    QFETCH(int, delayMs);
    QFETCH(bool, encryption);
    start(encryption ? certificateOptions() : QStringList{});
    DelayProxy proxy(server_->chatPort, delayMs);
    QVERIFY(proxy.isListening());
    std::vector<std::unique_ptr<OfferTakingClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<OfferTakingClient>(proxy.port()));
        clients.back()->joinAs("Slow" + QByteArray::number(i));
    }
    for (const auto& client : clients) {
        QVERIFY2(client->waitForJoin(kWait), client->commands.join(' ').constData());
        QCOMPARE(client->encrypted, encryption);
        QVERIFY(client->framed);
    }
    // Framed inside: a relayed message comes as sent, in one netstring.
    clients[0]->send("#MSlow0;through the slow path");
    QVERIFY(QTest::qWaitFor(
        [&] { return clients[2]->commands.contains("#MSlow0;through the slow path"); }, kWait));
}

void TestServerTls::stateFolderKeepsAMadeCertificate() {
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString stateDir = state.filePath(QStringLiteral("state"));
    QByteArray firstFingerprint;
    for (int run = 0; run < 2; ++run) {
        start({QStringLiteral("--state"), stateDir});
        TlsClient client(server_->chatPort);
        QVERIFY(client.encrypt());
        // Self-signed: not verified by anyone's store, but presented and pinned by digest.
        QVERIFY(!client.sslErrors.isEmpty());
        const QSslCertificate presented = client.socket.peerCertificate();
        QCOMPARE(presented.issuerDisplayName(), presented.subjectDisplayName());
        QVERIFY(presented.subjectAlternativeNames()
                    .values(QSsl::DnsEntry)
                    .contains(QHostInfo::localHostName()));
        const QList<QSslCertificate> kept =
            QSslCertificate::fromPath(QDir(stateDir).filePath(QStringLiteral("tls-cert.pem")));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(presented, kept.first());
        if (run == 0)
            firstFingerprint = presented.digest(QCryptographicHash::Sha256);
        else
            QCOMPARE(presented.digest(QCryptographicHash::Sha256), firstFingerprint);
        QVERIFY(client.takeFraming());
        QVERIFY(client.join("Dave"));
        server_.reset();
    }
    struct stat info {};
    QCOMPARE(
        ::stat(QFile::encodeName(QDir(stateDir).filePath(QStringLiteral("tls-key.pem"))), &info),
        0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

void TestServerTls::noCertificateNoOffer() {
    start({});
    RawClient legacy(server_->chatPort);
    QCOMPARE(legacy.next(), QByteArray("#N"));
    // The first read was the framing offer, not the encryption offer.
    QCOMPARE(legacy.rawReads.first(), netstring::framingOffer());
}

void TestServerTls::unusableCertificateOptions_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("message");
    const QString cert = certs_.trusted.certFile;
    const QString otherKey = certs_.self.keyFile;
    QTest::newRow("certificate without key")
        << QStringList{"--tls-cert", cert} << QByteArray("--tls-cert and --tls-key go together");
    QTest::newRow("key of another certificate")
        << QStringList{"--tls-cert", cert, "--tls-key", otherKey}
        << QByteArray("is not the key of");
    QTest::newRow("not a certificate") << QStringList{"--tls-cert", otherKey, "--tls-key", otherKey}
                                       << QByteArray("no PEM certificate");
}

void TestServerTls::unusableCertificateOptions() {
    QFETCH(QStringList, options);
    QFETCH(QByteArray, message);
    QProcess server;
    server.start(QStringLiteral(TOLVANE_SERVER),
                 QStringList{"--port", "0", "--http-port", "0"} + options);
    QVERIFY(server.waitForFinished(kWait));
    QCOMPARE(server.exitCode(), 2);
    const QByteArray err = server.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
    QVERIFY(server.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TestServerTls)
#include "tst_server_tls.moc"
