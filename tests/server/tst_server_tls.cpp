// tolvane-server's encryption offer, through raw and QSslSocket clients: "#Qtls" first,
// the handshake for a client that answers it, clear text for one that does not, and the
// connection starting over inside the encryption.

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <vector>

#include "certifiedserver.h"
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

// Starts the server with a state folder and returns its exit code, or -1 while it runs
// (then stopped); err receives its standard error.
int runWithState(const QString& stateDir, const QStringList& extra, QByteArray* err) {
    QProcess server;
    server.start(QStringLiteral(TOLVANE_SERVER),
                 QStringList{"--port", "0", "--http-port", "0", "--state", stateDir} + extra);
    const bool ended = server.waitForFinished(3000);
    if (!ended) {
        server.kill();
        server.waitForFinished(kWait);
    }
    *err = server.readAllStandardError();
    return ended ? server.exitCode() : -1;
}

// The key usage bits of a PEM certificate, as OpenSSL reads them.
quint32 keyUsage(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x509 = d2i_X509(nullptr, &data, long(der.size()));
    const quint32 usage = x509 ? X509_get_key_usage(x509) : 0;
    X509_free(x509);
    return usage;
}

// Stands in front of the chat port for a scanner that knows nothing of the offer: it takes
// the offer on each connection, then relays raw bytes both ways. Its connections come from
// a new loopback address each, so that no per-address share of the server holds the scan up.
class OfferShim : public QObject {
public:
    explicit OfferShim(quint16 target) : target_(target) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* down = server_.nextPendingConnection())
                relay(down);
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server_.serverPort(); }

private:
    void relay(QTcpSocket* down) {
        auto* up = new QTcpSocket(down);
        ++count_;
        up->bind(
            QHostAddress(QStringLiteral("127.9.%1.%2").arg(count_ / 250).arg(count_ % 250 + 1)));
        auto* answered = new bool(false);
        auto* early = new QByteArray;
        connect(down, &QObject::destroyed, [answered, early] {
            delete answered;
            delete early;
        });
        connect(up, &QTcpSocket::readyRead, down, [=] {
            if (*answered) {
                down->write(up->readAll());
                return;
            }
            if (up->bytesAvailable() < 5)
                return;
            if (up->read(5) != "#Qtls") {
                down->abort();
                return;
            }
            *answered = true;
            up->write("#Qtls" + *early);
            down->write(up->readAll());
        });
        connect(down, &QTcpSocket::readyRead, up, [=] {
            if (*answered)
                up->write(down->readAll());
            else
                *early += down->readAll();
        });
        connect(down, &QTcpSocket::disconnected, up, [up] { up->disconnectFromHost(); });
        connect(up, &QTcpSocket::disconnected, down, [down] { down->disconnectFromHost(); });
        // A way up that fails before it ever connects emits no disconnected(): close the
        // scanner's side too, or its probe waits for an answer for ever.
        connect(up, &QTcpSocket::errorOccurred, down, [up, down] {
            if (!up->property("reached").toBool()) {
                qInfo("shim: the way up failed: %s", qPrintable(up->errorString()));
                down->abort();
            }
        });
        connect(down, &QTcpSocket::disconnected, down, &QObject::deleteLater);
        connect(up, &QTcpSocket::connected, up, [up] { up->setProperty("reached", true); });
        up->connectToHost(QHostAddress::LocalHost, target_);
    }

    QTcpServer server_;
    quint16 target_;
    int count_ = 0;
};

} // namespace

class TestServerTls : public QObject, private CertifiedServer {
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
    void madeCertificateNames_data();
    void madeCertificateNames();
    void unsafeStateFolder_data();
    void unsafeStateFolder();
    void newIdentityReplacesTheKeptOne();
    void onlyAeadSuitesWithForwardSecrecy_data();
    void onlyAeadSuitesWithForwardSecrecy();
    void scannerFindsNothingWrong();
    void noCertificateNoOffer();
    void unusableCertificateOptions_data();
    void unusableCertificateOptions();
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

// A made certificate is for the names others reach this server by: the host name and the
// addresses the chat port listens on, or exactly those given; it may only sign, and is
// valid 825 days.
void TestServerTls::madeCertificateNames_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("ips");
    QTest::newRow("the host and the listen address")
        << QStringList{} << QStringList{QHostInfo::localHostName(), QStringLiteral("localhost")}
        << QStringList{QStringLiteral("127.0.0.1")};
    QTest::newRow("every address") << QStringList{"--listen", "0.0.0.0"}
                                   << QStringList{QHostInfo::localHostName(), "localhost"}
                                   << QStringList{QStringLiteral("127.0.0.1")};
    QTest::newRow("given names") << QStringList{"--tls-name", "chat.example.org", "--tls-name",
                                                "192.0.2.7"}
                                 << QStringList{"chat.example.org"} << QStringList{"192.0.2.7"};
}

void TestServerTls::madeCertificateNames() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, dns);
    QFETCH(QStringList, ips);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    start(QStringList{QStringLiteral("--state"), state.path()} + options);
    const QList<QSslCertificate> made =
        QSslCertificate::fromPath(QDir(state.path()).filePath(QStringLiteral("tls-cert.pem")));
    QCOMPARE(made.size(), 1);
    const QSslCertificate& cert = made.first();
    const auto names = cert.subjectAlternativeNames();
    QStringList gotIps;
    for (const QString& ip : names.values(QSsl::IpAddressEntry))
        gotIps << QHostAddress(ip).toString();
    for (const QString& name : dns)
        QVERIFY2(names.values(QSsl::DnsEntry).contains(name), qPrintable(name));
    for (const QString& ip : ips)
        QVERIFY2(gotIps.contains(ip), qPrintable(gotIps.join(' ')));
    if (options.contains(QStringLiteral("--tls-name")))
        QCOMPARE(names.size(), dns.size() + ips.size());
    QCOMPARE(keyUsage(cert), quint32(KU_DIGITAL_SIGNATURE));
    const qint64 days = cert.effectiveDate().daysTo(cert.expiryDate());
    QVERIFY2(days >= 825 && days <= 826, qPrintable(QString::number(days)));
}

// What the state folder holds must be safe to use: its files are never followed as links,
// a key that others can read or a half identity stops the start, and so does a ban list
// that cannot be read whole.
void TestServerTls::unsafeStateFolder_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("bans.json a link") << "bans-link" << 1 << QByteArray("symbolic link");
    QTest::newRow("key a link") << "key-link" << 2 << QByteArray("is a symbolic link");
    QTest::newRow("key readable by others")
        << "key-0644" << 2 << QByteArray("can be read by other users (mode 0644)");
    QTest::newRow("key missing") << "no-key" << 2 << QByteArray("tls-key.pem is missing");
    QTest::newRow("certificate missing") << "no-cert" << 2 << QByteArray("tls-cert.pem is missing");
    QTest::newRow("bans.json over 4 MiB") << "bans-large" << 1 << QByteArray("too large");
    QTest::newRow("a ban's time as text")
        << "bans-type" << 1 << QByteArray("ban 2 (bob): \"until\" is not a time");
    QTest::newRow("a ban without nick")
        << "bans-nonick" << 1 << QByteArray("ban 1: \"nick\" is not a non-empty text");
}

void TestServerTls::unsafeStateFolder() {
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QDir dir(state.path());
    const QString cert = dir.filePath(QStringLiteral("tls-cert.pem"));
    const QString key = dir.filePath(QStringLiteral("tls-key.pem"));
    const QString bans = dir.filePath(QStringLiteral("bans.json"));
    QByteArray err;
    // A kept identity, as a first start leaves it.
    QCOMPARE(runWithState(state.path(), {}, &err), -1);
    QVERIFY(QFile::exists(cert) && QFile::exists(key));
    const QByteArray victimText = "{\"bans\": []}\n";
    const QString victim = state.filePath(QStringLiteral("elsewhere.json"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    };
    QVERIFY(write(victim, victimText));
    if (setup == "bans-link") {
        QVERIFY(QFile::link(victim, bans));
    } else if (setup == "key-link") {
        QVERIFY(QFile::rename(key, victim + ".key") && QFile::link(victim + ".key", key));
    } else if (setup == "key-0644") {
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
    } else if (setup == "no-key") {
        QVERIFY(QFile::remove(key));
    } else if (setup == "no-cert") {
        QVERIFY(QFile::remove(cert));
    } else if (setup == "bans-large") {
        QVERIFY(write(bans, "{\"bans\": [" + QByteArray(4 * 1024 * 1024, ' ') + "]}"));
    } else if (setup == "bans-type") {
        QVERIFY(write(bans, R"({"bans": [{"nick": "amy"}, {"nick": "bob", "until": "soon"}]})"));
    } else if (setup == "bans-nonick") {
        QVERIFY(write(bans, R"({"bans": [{"nick": 7}]})"));
    }
    QCOMPARE(runWithState(state.path(), {}, &err), exitCode);
    QVERIFY2(err.contains(message), err.constData());
    // Nothing was written through the link.
    QFile check(victim);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), victimText);
}

// Asked for, a new identity replaces a kept one that would be refused.
void TestServerTls::newIdentityReplacesTheKeptOne() {
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const QString key = QDir(state.path()).filePath(QStringLiteral("tls-key.pem"));
    QByteArray err;
    QCOMPARE(runWithState(state.path(), {}, &err), -1);
    const QList<QSslCertificate> before =
        QSslCertificate::fromPath(QDir(state.path()).filePath(QStringLiteral("tls-cert.pem")));
    QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QCOMPARE(runWithState(state.path(), {QStringLiteral("--new-identity")}, &err), -1);
    const QList<QSslCertificate> after =
        QSslCertificate::fromPath(QDir(state.path()).filePath(QStringLiteral("tls-cert.pem")));
    QVERIFY(!before.isEmpty() && !after.isEmpty() && before.first() != after.first());
    QCOMPARE(int(QFileInfo(key).permissions() & (QFile::ReadOther | QFile::ReadGroup)), 0);
    // Then the kept one is used again without the option.
    QCOMPARE(runWithState(state.path(), {}, &err), -1);
}

// TLS 1.2 suites the server takes: only those with forward secrecy and authenticated
// encryption.
void TestServerTls::onlyAeadSuitesWithForwardSecrecy_data() {
    QTest::addColumn<QByteArray>("suites");
    QTest::addColumn<bool>("taken");
    QTest::newRow("ECDHE AES-GCM") << QByteArray("ECDHE-ECDSA-AES128-GCM-SHA256") << true;
    QTest::newRow("ECDHE AES-256-GCM") << QByteArray("ECDHE-ECDSA-AES256-GCM-SHA384") << true;
    QTest::newRow("ECDHE ChaCha20") << QByteArray("ECDHE-ECDSA-CHACHA20-POLY1305") << true;
    QTest::newRow("ECDHE AES-CBC") << QByteArray("ECDHE-ECDSA-AES128-SHA") << false;
    QTest::newRow("ECDHE AES-CBC SHA-384") << QByteArray("ECDHE-ECDSA-AES256-SHA384") << false;
    QTest::newRow("ECDHE Camellia") << QByteArray("ECDHE-ECDSA-CAMELLIA128-SHA256") << false;
}

void TestServerTls::onlyAeadSuitesWithForwardSecrecy() {
    QFETCH(QByteArray, suites);
    QFETCH(bool, taken);
    start(certificateOptions());
    OfferTakingClient client(server_->chatPort);
    client.offerOnly(suites);
    QCOMPARE(client.waitForHandshake(kWait), taken);
    if (taken)
        QCOMPARE(client.suite, suites);
}

// testssl.sh through a shim that takes the offer: nothing it reports is vulnerable or not ok.
void TestServerTls::scannerFindsNothingWrong() {
    QString scanner = QStandardPaths::findExecutable(QStringLiteral("testssl"));
    if (scanner.isEmpty())
        scanner = QStandardPaths::findExecutable(QStringLiteral("testssl.sh"));
    if (scanner.isEmpty())
        QSKIP("testssl.sh is not installed (Debian package testssl.sh)");
    start({QStringLiteral("--tls-cert"), certs_.complete.certFile, QStringLiteral("--tls-key"),
           certs_.complete.keyFile, QStringLiteral("--max-per-address"), QStringLiteral("0")});
    OfferShim shim(server_->chatPort);
    QProcess scan;
    scan.setProcessChannelMode(QProcess::MergedChannels);
    scan.start(scanner, {QStringLiteral("--quiet"), QStringLiteral("--color"), QStringLiteral("0"),
                         QStringLiteral("--warnings"), QStringLiteral("off"),
                         QStringLiteral("--add-ca"), certs_.authorityFile, QStringLiteral("-p"),
                         QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-S"),
                         QStringLiteral("-U"), QStringLiteral("localhost:%1").arg(shim.port())});
    QElapsedTimer clock;
    clock.start();
    QByteArray report;
    const bool ended = QTest::qWaitFor(
        [&] {
            report += scan.readAll();
            return scan.state() == QProcess::NotRunning;
        },
        240000);
    report += scan.readAll();
    if (!ended)
        scan.kill();
    QVERIFY2(ended, report.right(3000).constData());
    qInfo("testssl ran %lld s", clock.elapsed() / 1000);
    QStringList bad;
    for (const QByteArray& line : report.split('\n'))
        if (line.contains("VULNERABLE") || line.contains("potentially") || line.contains("NOT ok"))
            if (!line.contains("not vulnerable"))
                bad << QString::fromUtf8(line.simplified());
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join('\n')));
    QVERIFY2(report.contains("TLS 1.2") && report.contains("offered"),
             report.right(3000).constData());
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
