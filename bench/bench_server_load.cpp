// Load benchmark of tolvane-server: many raw-socket clients in this one process join the
// room and talk at a steady rate; prints the fan-out latency of public messages (from the
// send to each recipient's read: median, p99, worst) and the server's memory per client.
// One client joins and then stops reading, to show that it does not hold up the others.
//
//   bench_server_load [--clients N] [--rate MSGS_PER_SECOND] [--seconds S]
//   (defaults 1000, 10, 10; targets: p99 under 1 s, under 64 KiB per client)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "bench_server.h"

namespace {

struct Client {
    QTcpSocket* socket = nullptr;
    QByteArray nick;
    int rosterSize = 0;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int clients = 1000, rate = 10, seconds = 10;
    bench::readOptions(app.arguments(),
                       {{"--clients", &clients}, {"--rate", &rate}, {"--seconds", &seconds}});
    bench::raiseDescriptorLimit();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const quint16 port = bench::startServer(
        server, {QStringLiteral("--max-per-address"), QStringLiteral("0")}, 10000);
    if (port == 0)
        return 1;
    QTest::qWait(200);
    const qint64 baseKiB = bench::residentKiB(server.processId());

    QElapsedTimer clock;
    clock.start();
    QHash<int, qint64> sentAt; // message number -> send time in microseconds
    std::vector<qint64> latencies;
    latencies.reserve(size_t(clients) * size_t(rate) * size_t(seconds));
    QHash<int, qint64> lastArrival;

    std::vector<Client> room(size_t(clients) + 1);
    auto attach = [&](Client& c, bool reads) {
        QObject::connect(c.socket, &QTcpSocket::readyRead, c.socket,
                         [&c, &sentAt, &latencies, &lastArrival, &clock, reads] {
                             if (!reads)
                                 return;
                             const QByteArray data = c.socket->readAll();
                             if (data == "#N") {
                                 c.socket->write("#N" + c.nick);
                             } else if (data == "#V") {
                                 c.socket->write("#R1.6");
                             } else if (data.startsWith("#U")) {
                                 // A busy reader may get the versions list in the same read.
                                 const qsizetype versions = data.indexOf("#L");
                                 c.rosterSize =
                                     int((versions < 0 ? data : data.left(versions)).count(';'));
                             } else if (data.startsWith("#M")) {
                                 const int n = data.mid(data.indexOf(';') + 1).toInt();
                                 const qint64 now = clock.nsecsElapsed() / 1000;
                                 if (sentAt.contains(n)) {
                                     latencies.push_back(now - sentAt.value(n));
                                     lastArrival[n] = std::max(lastArrival.value(n), now);
                                 }
                             }
                         });
    };
    // Connect in batches: the listen queue is short.
    for (int i = 0; i <= clients; ++i) {
        Client& c = room[size_t(i)];
        c.nick = (i == clients ? QByteArray("slow") : "u" + QByteArray::number(i));
        c.socket = new QTcpSocket(&app);
        c.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        attach(c, true);
        c.socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        // Connect in batches of 50 so the listen queue is never the figure being measured; a
        // batch that does not connect in time shows up in the roster count below.
        if (i % 50 == 49)
            (void)QTest::qWaitFor(
                [&] {
                    for (int k = i - 49; k <= i; ++k)
                        if (room[size_t(k)].socket->state() != QAbstractSocket::ConnectedState)
                            return false;
                    return true;
                },
                10000);
    }
    const bool joined = QTest::qWaitFor(
        [&] {
            return std::all_of(room.begin(), room.end(),
                               [&](const Client& c) { return c.rosterSize == clients + 1; });
        },
        120000);
    const auto complete = std::count_if(
        room.begin(), room.end(), [&](const Client& c) { return c.rosterSize == clients + 1; });
    out << "clients with the whole roster: " << complete << (joined ? "" : " (not all)")
        << " after " << clock.elapsed() << " ms" << Qt::endl;
    QTest::qWait(500);
    const qint64 fullKiB = bench::residentKiB(server.processId());

    // The slow client stops reading from here on.
    Client& slow = room.back();
    slow.socket->setReadBufferSize(1);
    QObject::disconnect(slow.socket, &QTcpSocket::readyRead, nullptr, nullptr);

    int sent = 0;
    const int total = rate * seconds;
    QTimer talker;
    talker.setInterval(1000 / rate);
    QObject::connect(&talker, &QTimer::timeout, [&] {
        if (sent >= total) {
            talker.stop();
            return;
        }
        Client& from = room[size_t(QRandomGenerator::global()->bounded(clients))];
        sentAt.insert(sent, clock.nsecsElapsed() / 1000);
        from.socket->write("#M" + from.nick + ';' + QByteArray::number(sent));
        ++sent;
    });
    talker.start();
    if (!QTest::qWaitFor([&] { return sent >= total; }, (seconds + 5) * 1000))
        out << "the talker did not finish in time" << Qt::endl;
    // Deliveries still missing after the wait are reported as such in the figures below.
    (void)QTest::qWaitFor([&] { return latencies.size() >= size_t(total) * size_t(clients); },
                          10000);

    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? -1.0
                                 : latencies[size_t(q * double(latencies.size() - 1))] / 1000.0;
    };
    std::vector<qint64> fanouts;
    for (auto it = lastArrival.begin(); it != lastArrival.end(); ++it)
        fanouts.push_back(it.value() - sentAt.value(it.key()));
    std::sort(fanouts.begin(), fanouts.end());

    out << "messages: " << total << " at " << rate << "/s, deliveries: " << latencies.size()
        << " of " << qint64(total) * clients << Qt::endl;
    out << "fan-out latency per delivery: median " << at(0.5) << " ms, p99 " << at(0.99)
        << " ms, worst " << at(1.0) << " ms (target p99 < 1000 ms)" << Qt::endl;
    if (!fanouts.empty())
        out << "time until the last recipient: median " << fanouts[fanouts.size() / 2] / 1000.0
            << " ms, worst " << fanouts.back() / 1000.0 << " ms" << Qt::endl;
    out << "server memory: " << baseKiB << " KiB idle, " << fullKiB << " KiB with " << clients + 1
        << " clients: " << double(fullKiB - baseKiB) / (clients + 1)
        << " KiB per client (target < 64)" << Qt::endl;

    server.kill();
    server.waitForFinished();
    return 0;
}
