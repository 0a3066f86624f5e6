#include "platform/clientsocket.h"
#include "socketrecorder.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/socket.h>

namespace {

// A listener whose accept queue is already full: the kernel drops the SYN of every further
// connect, so an attempt to it stays "connecting" until release() lets the listener accept.
struct StalledListener {
    QTcpServer server;
    QTcpSocket filler;

    bool start() {
        server.setListenBacklogSize(0);
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        server.pauseAccepting();
        filler.connectToHost(QHostAddress::LocalHost, server.serverPort());
        return filler.waitForConnected(5000);
    }
    quint16 port() const { return server.serverPort(); }
    void release() { server.resumeAccepting(); }
};

// Takes every connection the server has accepted so far, so that its descriptors are known.
QList<QTcpSocket*> takeAccepted(QTcpServer& server) {
    QList<QTcpSocket*> accepted;
    while (server.hasPendingConnections())
        accepted << server.nextPendingConnection();
    return accepted;
}

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

quint16 closedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Opens sock to server and returns the server's side of the connection, or null.
QTcpSocket* connectTo(ClientSocket& sock, QTcpServer& server) {
    sock.setHost(QStringLiteral("127.0.0.1"));
    sock.setPort(server.serverPort());
    sock.open();
    if (!QTest::qWaitFor([&] { return sock.isOpen() && server.hasPendingConnections(); }))
        return nullptr;
    return server.nextPendingConnection();
}

// A client socket connected to a server on 127.0.0.1, and the server's side of it.
struct Established {
    QTcpServer server;
    ClientSocket sock;
    QTcpSocket* peer = nullptr;

    // Listens and connects; false when either fails.
    bool start() {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        peer = connectTo(sock, server);
        return peer != nullptr;
    }
};

QByteArray readExactly(QTcpSocket* peer, qsizetype size) {
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += peer->readAll();
        return got.size() >= size;
    });
    return got;
}

// The rows of the tests that act while an attempt is pending: during the lookup, or while
// the connection is being made.
void pendingStages() {
    QTest::addColumn<bool>("duringConnect");
    QTest::newRow("looking up") << false;
    QTest::newRow("connecting") << true;
}

} // namespace

class TestClientSocket : public QObject {
    Q_OBJECT

private slots:
    void attemptReachesConnected_data();
    void attemptReachesConnected();
    void failedAttempt_data();
    void failedAttempt();
    void openWhenEstablishedKeepsTheConnection();
    void closeWhenEstablished();
    void closeWhilePendingLetsTheAttemptGoOn_data();
    void closeWhilePendingLetsTheAttemptGoOn();
    void openReplacesPendingAttempt_data();
    void openReplacesPendingAttempt();
    void destructionIsSilent_data();
    void destructionIsSilent();
    void serverCloseGivesDataThenDisconnected();
    void peerResetIsAnError();
    void readAllTakesEverythingAvailable_data();
    void readAllTakesEverythingAvailable();
    void nestedLoopInReadHandler_data();
    void nestedLoopInReadHandler();
    void sendWritesExactBytesOnlyWhenEstablished();
    void sendAfterPeerVanished();
    void sendAllKeepsWhatTheSystemCannotTake();
};

void TestClientSocket::attemptReachesConnected_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("127.0.0.1");
    QTest::newRow("host name") << QStringLiteral("localhost");
}

void TestClientSocket::attemptReachesConnected() {
    QFETCH(QString, host);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ClientSocket sock;
    Recorder rec(sock);
    sock.setHost(host);
    sock.setPort(server.serverPort());

    sock.open();
    // Lookup comes inside open(); connecting only once the caller is back in the event loop.
    QCOMPARE(rec.events, QStringList{"lookup"});
    QVERIFY(sock.isPending());
    QVERIFY(!sock.isOpen());

    QTRY_COMPARE(rec.events, (QStringList{"lookup", "connecting", "connected"}));
    QVERIFY(sock.isOpen());
    QVERIFY(!sock.isPending());
    QCOMPARE(sock.lastError(), 0);
    QTRY_VERIFY(server.hasPendingConnections());
}

void TestClientSocket::failedAttempt_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("expected");

    const int refused = closedPort();
    const QStringList refusedEvents{"lookup", "connecting", "error:111"};
    const QStringList notFound{"lookup",
                               QStringLiteral("error:%1").arg(ClientSocket::kHostNotFound)};

    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << refused << refusedEvents;
    QTest::newRow("refused, by name") << QStringLiteral("localhost") << refused << refusedEvents;
    QTest::newRow("unresolvable") << QStringLiteral("nonexistent.invalid") << 2009 << notFound;
    QTest::newRow("empty host") << QString() << 2009 << notFound;
    QTest::newRow("port beyond 65535")
        << QStringLiteral("127.0.0.1") << 65536
        << QStringList{"lookup", "connecting", QStringLiteral("error:%1").arg(EINVAL)};
}

void TestClientSocket::failedAttempt() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QStringList, expected);
    ClientSocket sock;
    Recorder rec(sock);
    sock.setHost(host);
    sock.setPort(port);
    const int code = expected.last().section(':', 1).toInt();

    // A name that does not resolve costs a query to the system's resolver, which may be slow.
    constexpr int kResolverWait = 30000;
    sock.open();
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, expected, kResolverWait);
    QVERIFY(!sock.isOpen());
    QVERIFY(!sock.isPending());
    QCOMPARE(sock.lastError(), code);

    // A failed attempt leaves nothing behind: the next one (as the reconnect timer makes)
    // runs the same course.
    sock.open();
    QTRY_COMPARE_WITH_TIMEOUT(rec.events, expected + expected, kResolverWait);
    QVERIFY(!sock.isPending());
}

void TestClientSocket::openWhenEstablishedKeepsTheConnection() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);

    link.sock.open();
    QVERIFY(rec.events.isEmpty());
    QVERIFY(link.sock.isOpen());
    link.sock.send("still here");
    QCOMPARE(readExactly(link.peer, 10), QByteArray("still here"));
    QVERIFY(rec.events.isEmpty());
}

void TestClientSocket::closeWhenEstablished() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);
    bool openDuringHandler = true;
    connect(&link.sock, &ClientSocket::disconnected, this,
            [&] { openDuringHandler = link.sock.isOpen(); });

    link.sock.close();
    QCOMPARE(rec.events, QStringList{"disconnected"});
    QVERIFY(!openDuringHandler);
    QVERIFY(!link.sock.isOpen());
    QTRY_COMPARE(link.peer->state(), QAbstractSocket::UnconnectedState);

    link.sock.close();
    QCOMPARE(rec.events, QStringList{"disconnected"});
    QVERIFY(link.sock.readAll().isEmpty());
}

void TestClientSocket::closeWhilePendingLetsTheAttemptGoOn_data() {
    pendingStages();
}

void TestClientSocket::closeWhilePendingLetsTheAttemptGoOn() {
    QFETCH(bool, duringConnect);
    StalledListener listener;
    QVERIFY(listener.start());
    ClientSocket sock;
    Recorder rec(sock);
    sock.setHost(QStringLiteral("localhost"));
    sock.setPort(listener.port());

    sock.open();
    if (duringConnect) {
        QTRY_VERIFY(rec.events.contains("connecting"));
        QTest::qWait(100);
        QCOMPARE(rec.events, (QStringList{"lookup", "connecting"})); // the fixture holds it
    } else {
        listener.release();
    }
    sock.close();
    QVERIFY(sock.isPending());

    listener.release();
    QTRY_COMPARE(rec.events, (QStringList{"lookup", "connecting", "connected"}));
    QVERIFY(sock.isOpen());
}

void TestClientSocket::openReplacesPendingAttempt_data() {
    pendingStages();
}

void TestClientSocket::openReplacesPendingAttempt() {
    QFETCH(bool, duringConnect);
    StalledListener listener;
    QVERIFY(listener.start());
    if (!duringConnect)
        listener.release();
    ClientSocket sock;
    Recorder rec(sock);
    sock.setHost(duringConnect ? QStringLiteral("127.0.0.1") : QStringLiteral("localhost"));
    sock.setPort(listener.port());
    const int descriptors = openDescriptors();

    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        sock.open();
        expected << "lookup";
        if (duringConnect) {
            expected << "connecting";
            QTRY_COMPARE(rec.events, expected);
            QVERIFY(sock.isPending());
            // Only the attempt under way holds a socket.
            QCOMPARE(openDescriptors(), descriptors + 1);
        } else {
            QCOMPARE(rec.events, expected);
        }
    }
    if (!duringConnect)
        expected << "connecting";
    expected << "connected";

    listener.release();
    QTRY_COMPARE(rec.events, expected);
    // No late word from an abandoned attempt.
    QTest::qWait(300);
    QCOMPARE(rec.events, expected);
    const qsizetype serverSide = takeAccepted(listener.server).size();
    QCOMPARE(openDescriptors(), descriptors + serverSide + 1);

    sock.close();
    QCOMPARE(openDescriptors(), descriptors + serverSide);
}

void TestClientSocket::destructionIsSilent_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("looking up") << QStringLiteral("lookup");
    QTest::newRow("connecting") << QStringLiteral("connecting");
    QTest::newRow("established") << QStringLiteral("connected");
}

void TestClientSocket::destructionIsSilent() {
    QFETCH(QString, stage);
    StalledListener listener;
    QVERIFY(listener.start());
    if (stage != "connecting")
        listener.release();
    const int descriptors = openDescriptors();
    auto sock = std::make_unique<ClientSocket>();
    Recorder rec(*sock);
    sock->setHost(QStringLiteral("localhost"));
    sock->setPort(listener.port());

    sock->open();
    QTRY_COMPARE(rec.events.last(), stage);
    const QStringList before = rec.events;
    sock.reset();
    QCOMPARE(rec.events, before);

    // Whatever was under way ends with it: no late result, no descriptor left open.
    listener.release();
    QTest::qWait(300);
    QCOMPARE(rec.events, before);
    qDeleteAll(takeAccepted(listener.server));
    QCOMPARE(openDescriptors(), descriptors);
}

void TestClientSocket::serverCloseGivesDataThenDisconnected() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);
    QByteArray got;
    connect(&link.sock, &ClientSocket::readyRead, this, [&] { got += link.sock.readAll(); });

    link.peer->write("#O;bye");
    link.peer->close();
    QTRY_COMPARE(rec.events, (QStringList{"readyRead", "disconnected"}));
    QCOMPARE(got, QByteArray("#O;bye"));
    QVERIFY(!link.sock.isOpen());
    QCOMPARE(link.sock.lastError(), 0);
    QTest::qWait(100);
    QCOMPARE(rec.events, (QStringList{"readyRead", "disconnected"}));
}

void TestClientSocket::peerResetIsAnError() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);

    // A zero linger time makes the close a reset.
    const linger hard{1, 0};
    QCOMPARE(
        ::setsockopt(int(link.peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard),
        0);
    link.peer->abort();

    QTRY_COMPARE(rec.events, QStringList{QStringLiteral("error:%1").arg(ECONNRESET)});
    QCOMPARE(link.sock.lastError(), ECONNRESET);
    QVERIFY(!link.sock.isOpen());
    QVERIFY(!link.sock.isPending());
}

void TestClientSocket::readAllTakesEverythingAvailable_data() {
    QTest::addColumn<QByteArrayList>("writes");
    QTest::newRow("two writes, one read") << QByteArrayList{"#M;a;1", "#M;b;2"};
    QByteArray big(60000, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    QTest::newRow("more than one receive call") << QByteArrayList{big};
}

void TestClientSocket::readAllTakesEverythingAvailable() {
    QFETCH(QByteArrayList, writes);
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);

    for (const QByteArray& chunk : writes) {
        link.peer->write(chunk);
        while (link.peer->bytesToWrite() > 0)
            QVERIFY(link.peer->waitForBytesWritten(5000));
    }
    QTRY_VERIFY(rec.count("readyRead") > 0);
    QCOMPARE(link.sock.readAll(), writes.join());
    // Nothing left is not a failure.
    QVERIFY(link.sock.readAll().isEmpty());
    QVERIFY(link.sock.isOpen());
    QVERIFY(!rec.events.contains("disconnected"));
}

void TestClientSocket::nestedLoopInReadHandler_data() {
    QTest::addColumn<bool>("peerCloses");
    QTest::newRow("more data") << false;
    QTest::newRow("peer closes") << true;
}

// The reason this class exists: a read handler that opens a message box (a nested event loop)
// still hears of data, or of the end, that comes while the box is open.
void TestClientSocket::nestedLoopInReadHandler() {
    QFETCH(bool, peerCloses);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ClientSocket sock;
    QPointer<QTcpSocket> peer = connectTo(sock, server);
    QVERIFY(peer);

    QByteArrayList reads; // each readAll of a handler, outermost first
    QList<int> depths;    // handler depth of each read
    QByteArray afterLoop = "unset";
    bool disconnectedInsideLoop = false;
    bool loopTimedOut = false;
    int depth = 0;
    QEventLoop* box = nullptr;

    connect(&sock, &ClientSocket::readyRead, this, [&] {
        ++depth;
        reads << sock.readAll();
        depths << depth;
        if (depth == 1 && reads.size() == 1) {
            QEventLoop loop;
            box = &loop;
            QTimer::singleShot(5000, &loop, [&] {
                loopTimedOut = true;
                loop.quit();
            });
            if (peerCloses) {
                peer->close();
            } else {
                peer->write("#M;second");
                peer->flush();
            }
            loop.exec();
            box = nullptr;
            afterLoop = sock.readAll();
        } else if (box) {
            box->quit();
        }
        --depth;
    });
    connect(&sock, &ClientSocket::disconnected, this, [&] {
        if (box) {
            disconnectedInsideLoop = true;
            box->quit();
        }
    });

    peer->write("#M;first");
    peer->flush();
    QTRY_COMPARE(afterLoop == "unset", false);
    QVERIFY(!loopTimedOut);
    QVERIFY(afterLoop.isEmpty());

    if (peerCloses) {
        QCOMPARE(reads, QByteArrayList{"#M;first"});
        QVERIFY(disconnectedInsideLoop);
        QVERIFY(!sock.isOpen());
    } else {
        QCOMPARE(reads, (QByteArrayList{"#M;first", "#M;second"}));
        QCOMPARE(depths, (QList<int>{1, 2}));
        QVERIFY(sock.isOpen());
        // The socket goes on working once the box is gone.
        peer->write("#M;third");
        peer->flush();
        QTRY_COMPARE(reads.size(), 3);
        QCOMPARE(reads.last(), QByteArray("#M;third"));
        QCOMPARE(depths.last(), 1);
    }
}

void TestClientSocket::sendWritesExactBytesOnlyWhenEstablished() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    ClientSocket sock;
    Recorder rec(sock);

    sock.send("idle");
    sock.setHost(QStringLiteral("127.0.0.1"));
    sock.setPort(server.serverPort());
    sock.open();
    sock.send("pending");
    QTRY_VERIFY(sock.isOpen());
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();

    QByteArray payload;
    for (int b = 0; b < 256; ++b)
        payload += char(b);
    payload += "\r\n#M;nick;a;b\r\n";
    sock.send(payload);
    QCOMPARE(readExactly(peer, payload.size()), payload);

    sock.close();
    sock.send("closed");
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(peer->readAll().isEmpty());
    QCOMPARE(rec.events, (QStringList{"lookup", "connecting", "connected", "disconnected"}));
}

void TestClientSocket::sendAfterPeerVanished() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);

    // Qt's own sockets ignore SIGPIPE for the whole process; the program cannot rely on that,
    // so the default (death) is back while this test sends.
    struct DefaultSigpipe {
        struct sigaction saved {};
        DefaultSigpipe() {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(SIGPIPE, &dfl, &saved);
        }
        ~DefaultSigpipe() { sigaction(SIGPIPE, &saved, nullptr); }
    } sigpipe;

    link.peer->abort();
    // Keep sending without letting the socket hear of the close first: the second send
    // meets the peer's reset, which must come back as an error, not as SIGPIPE.
    for (int i = 0; i < 20 && link.sock.isOpen(); ++i) {
        link.sock.send("#M;nick;hello");
        QThread::msleep(20);
    }
    QTRY_VERIFY(!link.sock.isOpen());
    QTest::qWait(100);
    QCOMPARE(rec.events.size(), 1);
    const QString ending = rec.events.first();
    QVERIFY2(ending == "disconnected" || ending == QStringLiteral("error:%1").arg(EPIPE) ||
                 ending == QStringLiteral("error:%1").arg(ECONNRESET),
             qPrintable(ending));
    link.sock.send("#M;nick;again");
}

// A peer that does not read fills the system's buffers; sendAll keeps the rest in order and
// writes it once the peer reads again, and a plain send after it cannot jump the queue.
void TestClientSocket::sendAllKeepsWhatTheSystemCannotTake() {
    Established link;
    QVERIFY(link.start());
    Recorder rec(link.sock);

    QByteArray expected;
    for (int chunk = 0; chunk < 64 && link.sock.pendingOutput() == 0; ++chunk) {
        QByteArray bytes(256 * 1024, char('a' + chunk % 26));
        bytes += QByteArray::number(chunk);
        link.sock.sendAll(bytes);
        expected += bytes;
    }
    QVERIFY2(link.sock.pendingOutput() > 0, "the system took everything: nothing was kept");
    link.sock.sendAll("tail");
    expected += "tail";
    QCOMPARE(readExactly(link.peer, expected.size()), expected);
    QTRY_COMPARE(link.sock.pendingOutput(), 0);
    QVERIFY(link.sock.isOpen());
    QCOMPARE(rec.events, QStringList());
}

QTEST_GUILESS_MAIN(TestClientSocket)
#include "tst_clientsocket.moc"
