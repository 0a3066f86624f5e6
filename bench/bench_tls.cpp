// What encryption costs on tolvane-server: the same room of framed clients joins and talks
// twice, once with a server that offers no encryption and once with one that offers it
// (a certificate made in --state) and clients that take it. Prints, for each, the join time
// (from the connect to the roster: median, p99, all clients) and the fan-out latency of
// public messages (from the send to each recipient's read: median, p99, worst).
//
//   bench_tls [--clients N] [--rate MSGS_PER_SECOND] [--seconds S] [--rounds R]
//   (defaults 1000, 10, 8, 3). The last line is the fan-out median with TLS against without.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench_server.h"
#include "bench_stats.h"
#include "core/netstring.h"

namespace {

// Alternates encrypted and clear runs, each with a server process of its own and a room of clients
// driven by one Qt event loop. The read handler set up in run() takes a client from raw reads,
// through the TLS switch if asked for, to netstring framing, and hands whole commands to
// onCommand, which answers the server and stamps join and arrival times. Sending and receiving
// share one clock and one thread, so the stamps compare directly and need no locks, and the
// clients' own encryption work is part of the figures.
struct Client {
    std::unique_ptr<QSslSocket> socket;
    QByteArray nick;
    // Set when the framing offer is echoed; from then on reads go through the decoder and commands
    // leave as netstrings.
    bool framed = false;
    netstring::Decoder decoder{1 << 20};
    qint64 connectAt = 0;
    // Both stamps are microseconds on run()'s clock; -1 means no roster has arrived yet.
    qint64 joinedAt = -1;
};

// Times are in milliseconds, and -1 means there was nothing to measure.
struct Figures {
    double joinMedian = -1, joinP99 = -1, joinAll = -1;
    double fanMedian = -1, fanP99 = -1, fanWorst = -1;
    qint64 deliveries = 0, expected = 0;
    int joined = 0;
};

// Sorts the caller's vector in place and picks a real sample without interpolating: with 1000
// values, q = 0.99 gives 989.01, so index 989. Turns microseconds into milliseconds.
double quantile(std::vector<qint64>& values, double q) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return double(values[size_t(q * double(values.size() - 1))]) / 1000.0;
}

Figures run(bool tls, int clients, int rate, int seconds) {
    Figures f;
    // Declared before the server, so on any return the folder is removed only after the QProcess
    // is gone.
    QTemporaryDir state;
    QStringList args{QStringLiteral("--max-clients"), QString::number(clients + 100),
                     // Every client comes from this one address.
                     QStringLiteral("--max-per-address"), QStringLiteral("0")};
    if (tls)
        args << QStringLiteral("--state") << state.path();
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const quint16 port = bench::startServer(server, args, 20000);
    // Without a port nothing is measured: the times stay -1 and the counts 0.
    if (port == 0)
        return f;

    QElapsedTimer clock;
    clock.start();
    const auto now = [&] { return clock.nsecsElapsed() / 1000; };
    QHash<int, qint64> sentAt;
    std::vector<qint64> latencies;

    // Sized once and never grown: the read handlers hold references to its elements, which a
    // reallocation would leave dangling.
    std::vector<Client> room(static_cast<size_t>(clients));
    const auto sendCommand = [](Client& c, const QByteArray& command) {
        c.socket->write(c.framed ? netstring::encode(command) : command);
    };
    const auto onCommand = [&](Client& c, const QByteArray& command) {
        if (command == "#N") {
            sendCommand(c, "#N" + c.nick);
        } else if (command == "#V") {
            sendCommand(c, "#R1.6");
        } else if (command.startsWith("#U")) {
            // Only the first roster counts as the join; later ones must not move the stamp.
            if (c.joinedAt < 0)
                c.joinedAt = now();
        } else if (command.startsWith("#M")) {
            // The text after the first ';' is the message number: "#Mu7;42" gives 42, the key of
            // its send time.
            const int n = command.mid(command.indexOf(';') + 1).toInt();
            if (sentAt.contains(n))
                latencies.push_back(now() - sentAt.value(n));
        }
    };
    for (int i = 0; i < clients; ++i) {
        Client& c = room[size_t(i)];
        c.nick = "u" + QByteArray::number(i);
        c.socket = std::make_unique<QSslSocket>();
        // The server's certificate is made for this run, so no known authority vouches for it and
        // verification would fail the handshake.
        c.socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        QSslSocket* s = c.socket.get();
        QObject::connect(s, &QSslSocket::readyRead, s, [&c, s, tls, &onCommand] {
            const QByteArray data = s->readAll();
            if (c.framed) {
                // A read may hold several netstrings or only part of one; the decoder keeps the
                // unfinished rest for the next read.
                c.decoder.feed(data);
                while (c.decoder.hasPayload())
                    onCommand(c, c.decoder.takePayload());
                return;
            }
            // Before framing nothing marks where a command ends, so a read is taken as exactly one
            // command.
            if (tls && data == "#Qtls" && !s->isEncrypted()) {
                s->write("#Qtls");
                // Pushes the clear-text answer out ahead of the handshake that follows it.
                s->flush();
                s->startClientEncryption();
            } else if (data == netstring::framingOffer()) {
                // The echo itself goes out raw; only what comes after it is framed.
                s->write(netstring::framingOffer());
                c.framed = true;
            } else {
                onCommand(c, data);
            }
        });
        // Taken before the connect, so the join time includes the TCP connect and, with TLS, the
        // handshake.
        c.connectAt = now();
        s->connectToHost(QStringLiteral("127.0.0.1"), port);
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // In batches of 50 so that the listen queue is not what is measured.
        if (i % 50 == 49)
            (void)QTest::qWaitFor(
                [&] {
                    // At i = 99 this checks clients 50 to 99. The wait runs the event loop, which
                    // is what lets their sockets make progress.
                    for (int k = i - 49; k <= i; ++k)
                        if (room[size_t(k)].joinedAt < 0)
                            return false;
                    return true;
                },
                30000);
    }
    (void)QTest::qWaitFor(
        [&] {
            // Covers a last batch of fewer than 50 and clients that outlasted their batch's wait.
            return std::all_of(room.begin(), room.end(),
                               [](const Client& c) { return c.joinedAt >= 0; });
        },
        60000);
    std::vector<qint64> joins;
    qint64 lastJoin = 0;
    for (const Client& c : room) {
        if (c.joinedAt < 0)
            continue;
        // Clients that never joined are left out of the quantiles; f.joined shows how many
        // counted.
        joins.push_back(c.joinedAt - c.connectAt);
        lastJoin = std::max(lastJoin, c.joinedAt);
    }
    f.joined = int(joins.size());
    f.joinMedian = quantile(joins, 0.5);
    f.joinP99 = quantile(joins, 0.99);
    // Measured from the start of the clock, so unlike the per-client times it includes the waits
    // between batches.
    f.joinAll = double(lastJoin) / 1000.0;
    QTest::qWait(1000); // the roster bursts of the last joins settle

    int sent = 0;
    const int total = rate * seconds;
    QTimer talker;
    // Whole milliseconds, rounded down: 10 messages/s gives 100 ms, 300 gives 3 ms.
    talker.setInterval(1000 / rate);
    QObject::connect(&talker, &QTimer::timeout, [&] {
        if (sent >= total) {
            talker.stop();
            return;
        }
        Client& from = room[size_t(QRandomGenerator::global()->bounded(clients))];
        // Stamped before the write, so framing and encrypting at the sender count as latency.
        sentAt.insert(sent, now());
        sendCommand(from, "#M" + from.nick + ';' + QByteArray::number(sent));
        ++sent;
    });
    talker.start();
    (void)QTest::qWaitFor([&] { return sent >= total; }, (seconds + 10) * 1000);
    // The sender is counted as a recipient too: 10 messages/s for 8 s to 1000 clients makes 80,000
    // deliveries.
    f.expected = qint64(total) * clients;
    (void)QTest::qWaitFor([&] { return qint64(latencies.size()) >= f.expected; }, 15000);
    f.deliveries = qint64(latencies.size());
    f.fanMedian = quantile(latencies, 0.5);
    f.fanP99 = quantile(latencies, 0.99);
    f.fanWorst = quantile(latencies, 1.0);

    // Closes the clients while the lambdas their handlers refer to still exist, and before the
    // server is killed.
    room.clear();
    server.kill();
    // Waits for the process to end so that it does not overlap the next run.
    server.waitForFinished();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int clients = 1000, rate = 10, seconds = 8, rounds = 3;
    bench::readOptions(app.arguments(), {{"--clients", &clients},
                                         {"--rate", &rate},
                                         {"--seconds", &seconds},
                                         {"--rounds", &rounds}});
    bench::raiseDescriptorLimit();

    out << clients << " framed clients, " << rate << " messages/s for " << seconds << " s, "
        << rounds << " rounds alternating the clear room (the floor) and the encrypted one;"
        << " median (smallest-largest run)" << Qt::endl;
    // Per mode: join of all, join median, fan-out median and p99.
    std::vector<double> joinAll[2], joinMedian[2], fanMedian[2], fanP99[2];
    // Round 0 runs clear then TLS, round 1 TLS then clear.
    for (int round = 0; round < rounds; ++round) {
        // The order alternates too, so that neither mode always runs on a warmer machine.
        for (const bool tls : {round % 2 == 1, round % 2 == 0}) {
            const Figures f = run(tls, clients, rate, seconds);
            out << "  round " << round + 1 << (tls ? " with TLS:    " : " without TLS: ")
                << f.joined << " joined, " << f.deliveries << " of " << f.expected << " deliveries"
                << Qt::endl;
            // The bool is the index: 0 holds the clear runs, 1 the encrypted ones, as the line
            // lambda below expects.
            joinAll[tls].push_back(f.joinAll);
            joinMedian[tls].push_back(f.joinMedian);
            fanMedian[tls].push_back(f.fanMedian);
            fanP99[tls].push_back(f.fanP99);
        }
    }
    const auto line = [&](const char* what, std::vector<double>* values) {
        const bench::Spread clear = bench::spread(values[0]);
        const bench::Spread tls = bench::spread(values[1]);
        // Medians of 2.0 ms clear and 3.0 ms with TLS print a ratio of 1.50; it is 0 when the
        // clear median is not positive.
        out << what << ": without TLS " << bench::show(clear, "%.1f").c_str() << " ms, with TLS "
            << bench::show(tls, "%.1f").c_str() << " ms, ratio "
            << QString::number(clear.median > 0 ? tls.median / clear.median : 0, 'f', 2)
            << Qt::endl;
    };
    line("join, all clients", joinAll);
    line("join, median client", joinMedian);
    line("#M fan-out p99", fanP99);
    line("#M fan-out median", fanMedian);
    return 0;
}
