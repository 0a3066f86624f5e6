// The chat socket's encrypted mode against a QSslSocket server on 127.0.0.1, with
// certificates made for the test and a private test authority as the trust store.
#include "platform/clientsocket.h"
#include "socketrecorder.h"
#include "support/testcertificates.h"

#include <QEventLoop>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWait = 20000;

// Accepts connections as QSslSocket in clear text; the test starts the server's side of the
// handshake when it wants it. Unbuffered, so that reading the clear answer takes only its
// bytes and leaves the client's hello that may follow it to the handshake.
class TlsListener : public QTcpServer {
public:
    TestCertificates::Pair pair;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                         QIODevice::ReadWrite | QIODevice::Unbuffered)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(pair.certificate());
        socket->setPrivateKey(pair.key());
        socket->setProtocol(QSsl::TlsV1_2OrLater);
        addPendingConnection(socket);
    }
};

} // namespace

class TestClientSocketTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void handshakeGivesTheVerdictAndFingerprint_data();
    void handshakeGivesTheVerdictAndFingerprint();
    void clearBytesBothWays();
    void nestedLoopInReadHandler();
    void endOfAnEncryptedConnection_data();
    void endOfAnEncryptedConnection();
    void failureIsAnErrorWithARussianText_data();
    void failureIsAnErrorWithARussianText();

private:
    // Connects sock to listener with pair as the server's certificate. Returns the server's
    // socket, still in clear text.
    QSslSocket* clearPair(ClientSocket& sock, const QString& host,
                          const TestCertificates::Pair& pair);
    // Connects sock to listener with pair as the server's certificate, exchanges the clear
    // offer and answer, and runs the handshake on both sides. Returns the server's socket.
    QSslSocket* encryptedPair(ClientSocket& sock, const QString& host,
                              const TestCertificates::Pair& pair);

    TestCertificates certs_;
    TlsListener listener_;
};

void TestClientSocketTls::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY2(certs_.make(), qPrintable(certs_.error()));
    QVERIFY(listener_.listen(QHostAddress::LocalHost, 0));
}

void TestClientSocketTls::init() {
    // The test authority is the whole trust store, read at each handshake.
    qputenv("SSL_CERT_FILE", certs_.authorityFile.toLocal8Bit());
    qputenv("SSL_CERT_DIR", certs_.folder().toLocal8Bit() + "/no-such-folder");
}

QSslSocket* TestClientSocketTls::clearPair(ClientSocket& sock, const QString& host,
                                           const TestCertificates::Pair& pair) {
    listener_.pair = pair;
    sock.setHost(host);
    sock.setPort(listener_.serverPort());
    sock.open();
    if (!QTest::qWaitFor([&] { return sock.isOpen() && listener_.hasPendingConnections(); }, kWait))
        return nullptr;
    return qobject_cast<QSslSocket*>(listener_.nextPendingConnection());
}

QSslSocket* TestClientSocketTls::encryptedPair(ClientSocket& sock, const QString& host,
                                               const TestCertificates::Pair& pair) {
    QSslSocket* peer = clearPair(sock, host, pair);
    if (!peer)
        return nullptr;
    // The offer in clear text, read by the program's socket as one read.
    peer->write("#Qtls");
    peer->flush();
    QByteArray offer;
    if (!QTest::qWaitFor(
            [&] {
                offer += sock.readAll();
                return offer == "#Qtls";
            },
            kWait))
        return nullptr;
    sock.send("#Qtls");
    sock.startEncryption();
    if (!QTest::qWaitFor([&] { return peer->bytesAvailable() >= 5; }, kWait) ||
        peer->read(5) != "#Qtls")
        return nullptr;
    peer->startServerEncryption();
    if (!QTest::qWaitFor([&] { return sock.isEncrypted() && peer->isEncrypted(); }, kWait))
        return nullptr;
    return peer;
}

void TestClientSocketTls::handshakeGivesTheVerdictAndFingerprint_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("pairIndex"); // 0 trusted, 1 other name, 2 self-signed
    QTest::addColumn<bool>("emptyStore");
    QTest::addColumn<bool>("verified");
    QTest::newRow("authority's certificate for the name") << "localhost" << 0 << false << true;
    QTest::newRow("authority's certificate for the address") << "127.0.0.1" << 0 << false << true;
    QTest::newRow("authority's certificate for another name") << "localhost" << 1 << false << false;
    QTest::newRow("self-signed") << "localhost" << 2 << false << false;
    QTest::newRow("authority not in the store") << "localhost" << 0 << true << false;
}

void TestClientSocketTls::handshakeGivesTheVerdictAndFingerprint() {
    QFETCH(QString, host);
    QFETCH(int, pairIndex);
    QFETCH(bool, emptyStore);
    QFETCH(bool, verified);
    const TestCertificates::Pair pair =
        QList<TestCertificates::Pair>{certs_.trusted, certs_.otherName, certs_.self}[pairIndex];
    if (emptyStore)
        qputenv("SSL_CERT_FILE", certs_.emptyStoreFile.toLocal8Bit());

    ClientSocket sock;
    Recorder rec(sock);
    QVERIFY(!sock.isEncrypting());
    QPointer<QSslSocket> peer = encryptedPair(sock, host, pair);
    QVERIFY(peer);

    // Nothing but encrypted for the handshake (a readyRead may have come for the offer).
    QCOMPARE(rec.events.last(), QStringLiteral("encrypted"));
    rec.events.removeAll(QStringLiteral("readyRead"));
    QCOMPARE(rec.events, (QStringList{"lookup", "connecting", "connected", "encrypted"}));
    QVERIFY(sock.isEncrypting());
    QVERIFY(sock.isOpen());
    QCOMPARE(sock.peerVerified(), verified);
    QCOMPARE(sock.peerVerifyError().isEmpty(), verified);
    QCOMPARE(sock.peerFingerprint(), pair.fingerprint());
    QCOMPARE(sock.peerFingerprint().size(), 32);
    QCOMPARE(ClientSocket::fingerprintText(QByteArray::fromHex("0aff10")),
             QStringLiteral("0A:FF:10"));
    QVERIFY(peer->sessionProtocol() >= QSsl::TlsV1_2);
}

void TestClientSocketTls::clearBytesBothWays() {
    ClientSocket sock;
    Recorder rec(sock);
    QPointer<QSslSocket> peer = clearPair(sock, QStringLiteral("localhost"), certs_.trusted);
    QVERIFY(peer);

    // Sent while the handshake runs: it waits and goes out encrypted after it.
    sock.startEncryption();
    sock.send("#Qnetstring");
    peer->startServerEncryption();
    QTRY_VERIFY_WITH_TIMEOUT(sock.isEncrypted() && peer->isEncrypted(), kWait);
    QByteArray atServer;
    QTRY_VERIFY_WITH_TIMEOUT((atServer += peer->readAll()) == "#Qnetstring", kWait);

    // Several records before the program reads: one read has them all.
    QByteArray got;
    connect(&sock, &ClientSocket::readyRead, this, [&] { got += sock.readAll(); });
    rec.events.clear();
    peer->write("11:#Qnetstring,");
    peer->write("2:#N,");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("11:#Qnetstring,2:#N,"), kWait);
    QVERIFY(!rec.events.isEmpty());
    QVERIFY(rec.events.count("readyRead") == rec.events.size());

    // A large send (more than the socket takes at once, over many records) arrives whole.
    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    sock.send(big);
    sock.send("#M;tail");
    atServer.clear();
    QTRY_VERIFY_WITH_TIMEOUT((atServer += peer->readAll()).size() >= big.size() + 7, kWait);
    QCOMPARE(atServer, big + "#M;tail");
    QVERIFY(sock.isOpen());
    QVERIFY(!rec.events.contains("disconnected"));
}

// As without encryption: a read handler that runs a nested loop hears of data that comes
// while the loop runs.
void TestClientSocketTls::nestedLoopInReadHandler() {
    ClientSocket sock;
    QPointer<QSslSocket> peer = encryptedPair(sock, QStringLiteral("localhost"), certs_.trusted);
    QVERIFY(peer);

    QByteArrayList reads;
    QList<int> depths;
    int depth = 0;
    bool loopTimedOut = false;
    bool loopDone = false;
    QEventLoop* box = nullptr;
    connect(&sock, &ClientSocket::readyRead, this, [&] {
        ++depth;
        reads << sock.readAll();
        depths << depth;
        if (depth == 1 && reads.size() == 1) {
            QEventLoop loop;
            box = &loop;
            QTimer::singleShot(kWait, &loop, [&] {
                loopTimedOut = true;
                loop.quit();
            });
            peer->write("#M;second");
            peer->flush();
            loop.exec();
            box = nullptr;
            loopDone = true;
        } else if (box) {
            box->quit();
        }
        --depth;
    });

    peer->write("#M;first");
    peer->flush();
    QTRY_VERIFY_WITH_TIMEOUT(loopDone, kWait + 5000);
    QVERIFY(!loopTimedOut);
    QCOMPARE(reads, (QByteArrayList{"#M;first", "#M;second"}));
    QCOMPARE(depths, (QList<int>{1, 2}));
    peer->write("#M;third");
    peer->flush();
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 3, kWait);
    QCOMPARE(reads.last(), QByteArray("#M;third"));
}

void TestClientSocketTls::endOfAnEncryptedConnection_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("server closes after data") << "server";
    QTest::newRow("program closes") << "program";
}

void TestClientSocketTls::endOfAnEncryptedConnection() {
    QFETCH(QString, how);
    ClientSocket sock;
    QPointer<QSslSocket> peer = encryptedPair(sock, QStringLiteral("localhost"), certs_.trusted);
    QVERIFY(peer);
    Recorder rec(sock);
    QByteArray got;
    connect(&sock, &ClientSocket::readyRead, this, [&] { got += sock.readAll(); });

    if (how == "server") {
        peer->write("#O;bye");
        peer->disconnectFromHost(); // the closing alert, then the end of the connection
        QTRY_COMPARE_WITH_TIMEOUT(rec.events, (QStringList{"readyRead", "disconnected"}), kWait);
        QCOMPARE(got, QByteArray("#O;bye"));
    } else {
        sock.send("#M;last");
        sock.close();
        QCOMPARE(rec.events, QStringList{"disconnected"});
        QByteArray atServer;
        QTRY_VERIFY_WITH_TIMEOUT(
            (atServer += peer->readAll(), peer->state() == QAbstractSocket::UnconnectedState),
            kWait);
        QCOMPARE(atServer, QByteArray("#M;last"));
    }
    QVERIFY(!sock.isOpen());
    QVERIFY(!sock.isEncrypting());
    QCOMPARE(sock.lastError(), 0);
}

void TestClientSocketTls::failureIsAnErrorWithARussianText_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("the server answers the handshake in clear text") << "handshake";
    QTest::newRow("a forged record mid-chat") << "chat";
}

void TestClientSocketTls::failureIsAnErrorWithARussianText() {
    QFETCH(QString, when);
    ClientSocket sock;
    Recorder rec(sock);
    QByteArray got;
    connect(&sock, &ClientSocket::readyRead, this, [&] { got += sock.readAll(); });
    QPointer<QSslSocket> peer;

    if (when == "handshake") {
        peer = clearPair(sock, QStringLiteral("localhost"), certs_.trusted);
        QVERIFY(peer);
        sock.startEncryption();
        QTRY_VERIFY_WITH_TIMEOUT(peer->bytesAvailable() > 0, kWait);
        // Not a command ("#..."), which the client would skip as sent before the server saw
        // the answer: clear text that is no record fails the handshake.
        peer->write("HTTP/1.1 400 Bad Request\r\n\r\n");
        peer->flush();
    } else {
        peer = encryptedPair(sock, QStringLiteral("localhost"), certs_.trusted);
        QVERIFY(peer);
        peer->write("#M;a;fine");
        peer->flush();
        QTRY_COMPARE_WITH_TIMEOUT(got, QByteArray("#M;a;fine"), kWait);
        // Bytes written past the engine onto the connection: a record that does not decrypt.
        const QByteArray forged = QByteArray::fromHex("1703030020") + QByteArray(32, 'x');
        QCOMPARE(::write(int(peer->socketDescriptor()), forged.constData(), size_t(forged.size())),
                 ssize_t(forged.size()));
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        rec.events.contains(QStringLiteral("error:%1").arg(ClientSocket::kTlsFailed)), kWait);
    QCOMPARE(rec.events.last(), QStringLiteral("error:%1").arg(ClientSocket::kTlsFailed));
    QVERIFY(!rec.events.contains("disconnected"));
    QCOMPARE(sock.lastError(), ClientSocket::kTlsFailed);
    QVERIFY(!sock.isOpen());
    QVERIFY(!sock.isEncrypting());
    QVERIFY(!sock.tlsErrorText().isEmpty());
    QCOMPARE(systemErrorText(ClientSocket::kTlsFailed),
             QStringLiteral("сбой защищённого соединения"));
    if (when == "chat")
        QCOMPARE(got, QByteArray("#M;a;fine"));
    else
        QVERIFY(got.isEmpty());
}

QTEST_MAIN(TestClientSocketTls)
#include "tst_clientsockettls.moc"
