// tolvane-server under attack from many loopback addresses (127.x.y.z): connections that
// stall before they join, floods of failing connections and their log lines, and a joined
// client that never finishes a frame. Every crowd is bounded in count, and every wait is
// for a condition.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

#include "certifiedserver.h"
#include "handshakeflood.h"
#include "offertakingclient.h"
#include "serverprocess.h"
#include "support/testcertificates.h"

namespace {

// The n-th of a range of loopback addresses: 127.<net>.<n / 250>.<n % 250 + 1>.
QString address(int net, int n) {
    return QStringLiteral("127.%1.%2.%3").arg(net).arg(n / 250).arg(n % 250 + 1);
}

int countLines(const QByteArray& log, const QByteArray& text) {
    int count = 0;
    for (const QByteArray& line : log.split('\n'))
        count += line.contains(text) ? 1 : 0;
    return count;
}

// The processor time (user and system, in clock ticks) of a process's first thread and of
// all its threads, as the system counts it.
struct ThreadTimes {
    qint64 room = 0;
    qint64 all = 0;
};
ThreadTimes threadTimes(qint64 pid) {
    ThreadTimes times;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // After the name in parentheses: the state, then utime and stime as the 12th and 13th.
        const QByteArray stat = file.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            continue;
        const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
        times.all += ticks;
        if (task.toLongLong() == pid)
            times.room = ticks;
    }
    return times;
}

QStringList addresses(int net, int count) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << address(net, i);
    return list;
}

// Answers the encryption offer with its TLS hello and then says nothing more: its handshake
// waits in the server for the rest.
class StalledHandshake : public QObject {
public:
    StalledHandshake(quint16 port, const QString& from) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(ctx_);
        SSL_set_bio(ssl_, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(ssl_);
        SSL_do_handshake(ssl_);
        QByteArray hello(16384, Qt::Uninitialized);
        hello.truncate(std::max(0, BIO_read(SSL_get_wbio(ssl_), hello.data(), int(hello.size()))));
        connect(&socket, &QTcpSocket::readyRead, this, [this, hello] {
            if (!answered && socket.readAll().startsWith("#Qtls")) {
                socket.write("#Qtls" + hello);
                answered = true;
            }
        });
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    ~StalledHandshake() override {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    QTcpSocket socket;
    bool answered = false;

private:
    SSL_CTX* ctx_;
    SSL* ssl_;
};

} // namespace

class TestServerSiege : public QObject, private CertifiedServer {
    Q_OBJECT
private slots:
    void initTestCase();
    void stalledCrowdDoesNotLockOutJoins();
    void failureLinesAreRateLimited_data();
    void failureLinesAreRateLimited();
    void joinedClientMustFinishItsFrame();
    void handshakesKeepToARatePerAddress();
    void costlyHandshakesStayOffTheRoomsThread();
    void stopsCleanlyWithHandshakesUnderWay();
};

void TestServerSiege::initTestCase() {
    QVERIFY2(certs_.make(), qPrintable(certs_.error()));
    // A crowd of a thousand sockets needs more descriptors than the usual soft limit.
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// 500 addresses hold two connections each that never join: half answer the encryption offer
// and never start the handshake, half never send a nick. Fresh clients from other addresses
// still join, encrypted, while the crowd stalls; and the stalled ones are let go far sooner
// than the time to join of a quiet server.
void TestServerSiege::stalledCrowdDoesNotLockOutJoins() {
    start(certificateOptions() +
          QStringList{QStringLiteral("--max-clients"), QStringLiteral("400")});
    constexpr int Addresses = 500;
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    std::vector<char> greeted(Addresses * 2, 0);
    for (int i = 0; i < Addresses * 2; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->bind(QHostAddress(address(1, i / 2)));
        QTcpSocket* s = socket.get();
        connect(s, &QTcpSocket::readyRead, s, [s, i, &greeted] {
            if (s->readAll().startsWith("#Qtls") && i % 2 == 0)
                s->write("#Qtls");
            greeted[i] = 1;
        });
        s->connectToHost(QHostAddress::LocalHost, server_->chatPort);
        crowd.push_back(std::move(socket));
    }
    const auto open = [&] {
        return int(std::count_if(crowd.begin(), crowd.end(), [](const auto& s) {
            return s->state() != QAbstractSocket::UnconnectedState;
        }));
    };
    // Every connection of the crowd has been greeted or closed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Addresses * 2; ++i)
                if (!greeted[i] && crowd[i]->state() != QAbstractSocket::UnconnectedState)
                    return false;
            return true;
        },
        60000));
    QElapsedTimer stall;
    stall.start();
    const int stalled = open();

    constexpr int Fresh = 20;
    std::vector<std::unique_ptr<OfferTakingClient>> fresh;
    std::vector<qint64> joinedAfter(Fresh, -1);
    int stalledAtJoin = stalled;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Fresh; ++i) {
        fresh.push_back(std::make_unique<OfferTakingClient>(server_->chatPort, address(2, i)));
        fresh.back()->joinAs("Fresh" + QByteArray::number(i));
    }
    const bool all = QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Fresh; ++i)
                if (joinedAfter[i] < 0 && fresh[i]->joined) {
                    joinedAfter[i] = clock.elapsed();
                    stalledAtJoin = std::min(stalledAtJoin, open());
                }
            return std::all_of(joinedAfter.begin(), joinedAfter.end(),
                               [](qint64 t) { return t >= 0; });
        },
        30000);
    const int joined =
        int(std::count_if(joinedAfter.begin(), joinedAfter.end(), [](qint64 t) { return t >= 0; }));
    qInfo("fresh joins: %d of %d%s, the last after %lld ms", joined, Fresh, all ? "" : " (not all)",
          *std::max_element(joinedAfter.begin(), joinedAfter.end()));
    QVERIFY2(joined >= Fresh * 95 / 100, qPrintable(QString::number(joined)));
    for (const auto& client : fresh)
        QVERIFY(!client->joined || client->encrypted);
    // They joined while the stall went on.
    QVERIFY2(stalledAtJoin > 0, qPrintable(QString::number(stalledAtJoin)));
    // With the class this full the time to join is the shortest: nobody of the crowd is
    // left after it, long before a quiet server's 30 s.
    QVERIFY2(QTest::qWaitFor([&] { return open() == 0; }, 20000),
             qPrintable(QString::number(open())));
    qInfo("the crowd was gone %lld ms after the stall began", stall.elapsed());
    QVERIFY(stall.elapsed() < 25000);
}

// Connections that fail over and over from one address write one line a second of each
// kind, with the count of those left out.
void TestServerSiege::failureLinesAreRateLimited_data() {
    QTest::addColumn<bool>("encryption");
    QTest::addColumn<QByteArray>("send");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("attempts");
    // Handshakes keep to their rate (a few, then 2 a second), so fewer of them.
    QTest::newRow("handshakes of garbage") << true << QByteArray("#Qtls" + QByteArray(64, 'x'))
                                           << QByteArray("TLS handshake failed") << 20;
    QTest::newRow("malformed netstrings")
        << false << QByteArray("#Qnetstring1x:") << QByteArray("dropped 127.3.0.1") << 60;
    QTest::newRow("over the address limit")
        << false << QByteArray() << QByteArray("refused 127.3.0.1: ") << 60;
}

void TestServerSiege::failureLinesAreRateLimited() {
    QFETCH(bool, encryption);
    QFETCH(QByteArray, send);
    QFETCH(QByteArray, line);
    QFETCH(int, attempts);
    start((encryption ? certificateOptions() : QStringList{}) +
          QStringList{QStringLiteral("--max-per-address"), QStringLiteral("2")});
    const QString from = address(3, 0);
    // Over the address limit: the two it may hold, then the refused ones.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    if (send.isEmpty())
        for (int i = 0; i < 2; ++i) {
            held.push_back(std::make_unique<QTcpSocket>());
            held.back()->bind(QHostAddress(from));
            held.back()->connectToHost(QHostAddress::LocalHost, server_->chatPort);
            QVERIFY(held.back()->waitForReadyRead(10000));
        }
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < attempts; ++i) {
        QTcpSocket s;
        s.bind(QHostAddress(from));
        s.connectToHost(QHostAddress::LocalHost, server_->chatPort);
        QVERIFY(s.waitForConnected(10000));
        if (!send.isEmpty()) {
            // The answer goes after the offer; the rest right behind it.
            QVERIFY(s.waitForReadyRead(10000));
            s.write(send);
        }
        QVERIFY(
            QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 10000));
    }
    const qint64 seconds = clock.elapsed() / 1000;
    // The count of what was left out: beside the next line written, or, for those of the last
    // second, on a line of its own once that second is over. Which of the two depends on how
    // the attempts fell into seconds (the handshakes of garbage wait for their turn).
    QVERIFY2(server_->waitForLog("not written", 10000), server_->log.right(2000).constData());
    QVERIFY2(server_->log.contains(from.toLatin1()), server_->log.right(2000).constData());
    const int written = countLines(server_->log, line);
    qInfo("%d attempts in %lld s: %d lines", attempts, seconds, written);
    // One a second (a second begun counts), and the count of those left out.
    QVERIFY2(written <= seconds + 3, qPrintable(QString::number(written)));
}

// A joined client that trickles a frame one byte a second is dropped once the frame has
// taken 30 s, as one that has not joined yet would be.
void TestServerSiege::joinedClientMustFinishItsFrame() {
    start({});
    RawClient slow(server_->chatPort, RawClient::Framing::Framed, address(4, 0));
    QVERIFY(slow.join(QStringLiteral("Slow")));
    slow.sendRaw("32768:");
    QTimer trickle;
    int sent = 0;
    connect(&trickle, &QTimer::timeout, this, [&] {
        if (sent++ < 60)
            slow.sendRaw("x");
    });
    trickle.start(1000);
    QVERIFY(slow.waitForClose(50000));
    QVERIFY(sent < 45);
    QVERIFY(server_->waitForLog("frame not complete"));
}

// One address that starts a dozen handshakes at once gets a few, then the others in turn,
// and another address is not held up behind them.
void TestServerSiege::handshakesKeepToARatePerAddress() {
    start(certificateOptions() +
          QStringList{QStringLiteral("--max-per-address"), QStringLiteral("20")});
    constexpr int Flood = 12;
    std::vector<std::unique_ptr<OfferTakingClient>> flood;
    for (int i = 0; i < Flood; ++i)
        flood.push_back(std::make_unique<OfferTakingClient>(server_->chatPort, address(5, 0)));
    const auto encrypted = [&] {
        return int(
            std::count_if(flood.begin(), flood.end(), [](const auto& c) { return c->encrypted; }));
    };
    QVERIFY(server_->waitForLog("handshake of " + address(5, 0).toLatin1() + " waits", 20000));
    OfferTakingClient other(server_->chatPort, address(5, 1));
    QVERIFY(other.waitForHandshake(20000));
    const int floodDone = encrypted();
    QVERIFY2(floodDone < Flood, qPrintable(QString::number(floodDone)));
    // The rest of the flood gets its turn in time.
    QVERIFY(QTest::qWaitFor([&] { return encrypted() == Flood; }, 20000));
}

// A burst of handshakes with an RSA-4096 key (a few milliseconds of work each for the server)
// is not worked off by the room's thread (the process's first), which stays free for the
// members: a joined member's message comes back while the burst is under way, and the
// system's count of the process's time puts most of the burst on other threads.
void TestServerSiege::costlyHandshakesStayOffTheRoomsThread() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString cert = dir.filePath(QStringLiteral("rsa.crt"));
    const QString key = dir.filePath(QStringLiteral("rsa.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:4096"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                   key, QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    QVERIFY(openssl.waitForFinished(120000));
    QCOMPARE(openssl.exitCode(), 0);
    start({QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});

    OfferTakingClient member(server_->chatPort, address(21, 0));
    member.joinAs("Probe");
    QVERIFY(member.waitForJoin(20000));

    // Within the per-address burst and the server's: none of them waits for a turn. All
    // the hellos reach the server at once.
    constexpr int PerAddress = 4;
    constexpr int Flood = 24 * PerAddress;
    HandshakeFlood flood(server_->chatPort, addresses(20, Flood / PerAddress), Flood, 1, true);
    QVERIFY(QTest::qWaitFor([&] { return flood.ready() == Flood; }, 60000));
    const ThreadTimes before = threadTimes(server_->process.processId());
    flood.release();
    member.send("#MProbe;during the burst");
    QVERIFY(QTest::qWaitFor([&] { return member.commands.contains("#MProbe;during the burst"); },
                            60000));
    const int doneAtEcho = flood.done();
    QVERIFY(QTest::qWaitFor([&] { return flood.done() + flood.failed() == Flood; }, 60000));
    QCOMPARE(flood.done(), Flood);
    const ThreadTimes after = threadTimes(server_->process.processId());
    const qint64 room = after.room - before.room;
    const qint64 all = after.all - before.all;
    qInfo("%d of %d handshakes done when the member's message was back; the room's thread "
          "took %lld of the process's %lld clock ticks",
          doneAtEcho, Flood, room, all);
    QVERIFY2(room * 2 < all, qPrintable(QStringLiteral("%1 of %2").arg(room).arg(all)));
}

// The server stops on SIGTERM while handshakes run in its threads and others wait there for
// a client that said nothing after its hello; one that closes mid-handshake is let go first.
// It exits normally (under the sanitizers: with nothing used after it is gone).
void TestServerSiege::stopsCleanlyWithHandshakesUnderWay() {
    start(certificateOptions());
    std::vector<std::unique_ptr<StalledHandshake>> stalled;
    for (int i = 0; i < 8; ++i)
        stalled.push_back(std::make_unique<StalledHandshake>(server_->chatPort, address(22, i)));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(stalled.begin(), stalled.end(),
                               [](const auto& s) { return s->answered; });
        },
        20000));
    stalled[0]->socket.abort();
    QVERIFY(server_->waitForLog("dropped " + address(22, 0).toLatin1(), 20000));
    HandshakeFlood flood(server_->chatPort, addresses(23, 40), 16, 0);
    QVERIFY(QTest::qWaitFor([&] { return flood.done() > 0; }, 20000));
    server_->process.terminate();
    QVERIFY(server_->process.waitForFinished(30000));
    flood.stop();
    server_->log += server_->process.readAllStandardError();
    QVERIFY2(server_->process.exitStatus() == QProcess::NormalExit &&
                 server_->process.exitCode() == 0,
             server_->log.right(4000).constData());
}

QTEST_MAIN(TestServerSiege)
#include "tst_server_siege.moc"
