// Room benchmark of tolvane-server with framed and legacy clients. The clients are raw
// sockets in several load processes (this program started again with --worker), so the
// room's traffic is not measured by one client thread. Every message carries the time it
// was sent (CLOCK_MONOTONIC, shared by the processes of one machine); each reader records
// how old it was on arrival. Figures:
//   room:  N clients, R messages a second in total for S seconds (100 senders within their
//          flood limit): deliveries and messages lost, age of what arrives (median, p99,
//          worst), time until a message's last recipient, readers dropped, server memory.
//   burst: ten senders write 20 messages each at once; one reader: time until it has all
//          200 (or what it got).
// Each is run with framed clients and with legacy clients, printed side by side.
//
//   bench_server_room [--clients N] [--rate R] [--seconds S] [--workers W]
//                     [--only framed|legacy] [--skip-burst] [--server-arg ARG]...
//   (defaults 1000, 1000, 8, 4; targets, framed: no message lost, p99 fan-out <= 250 ms,
//    burst < 2 s; legacy, at 2,000 clients: no reader dropped, p99 age <= 2 s)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench_server.h"
#include "core/netstring.h"

namespace {

// Whole microseconds: 5 s and 2,500,000 ns give 5,002,500. The sender puts this value into the
// message and a reader in another process subtracts it, so both sides must go on using this clock.
qint64 nowUs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// What the readers of one process saw.
struct Tally {
    // Ages are cut to whole milliseconds, so 1,999 us counts under 1. The map keeps them in
    // ascending order, which quantile() relies on when it walks the merged histogram.
    std::map<qint64, qint64> ageMs;    // age in ms -> deliveries
    QHash<QByteArray, int> perMessage; // message id -> deliveries
    // The greatest age seen for a message, in microseconds, which is the time its last reader in
    // this process got it. runRoom() takes the maximum over the processes. A new entry starts at
    // 0.
    QHash<QByteArray, qint64> lastAgeUs;
    qint64 deliveries = 0;
    void add(const QByteArray& id, qint64 ageUs) {
        ++deliveries;
        ++ageMs[ageUs / 1000];
        ++perMessage[id];
        qint64& last = lastAgeUs[id];
        last = std::max(last, ageUs);
    }
};

// One raw chat client, legacy or framed.
class LoadClient : public QObject {
public:
    LoadClient(const QByteArray& nick, bool framed, Tally* tally)
        : nick_(nick), framed_(framed), tally_(tally) {
        connect(&socket, &QTcpSocket::connected, this,
                [this] { socket.setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        connect(&socket, &QTcpSocket::readyRead, this, [this] { onRead(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
    }
    // Commands go out bare until the framing offer has been answered, and a legacy client never
    // answers it, so this one path serves both kinds.
    void sendCommand(const QByteArray& command) {
        socket.write(framed_ && answered_ ? netstring::encode(command) : command);
    }
    const QByteArray& nick() const { return nick_; }

    QTcpSocket socket;
    // Set by the first read whatever it holds; connectAll() polls it to pace the batches.
    bool accepted = false; // the server's first command came
    bool joined = false;
    bool closed = false;
    // Stays 0 for a client without a tally; runBurst() polls it on the reader.
    int messages = 0;

private:
    // The first read is compared as a whole with the framing offer. Both kinds swallow the offer,
    // but only a framed client echoes it and changes to framed mode. A first read that is anything
    // else falls through and is handled as commands.
    void onRead() {
        const QByteArray bytes = socket.readAll();
        accepted = true;
        if (!answered_ && !offerSeen_) {
            offerSeen_ = true;
            if (bytes == netstring::framingOffer()) {
                if (framed_) {
                    // The echo is written straight to the socket, unframed; everything sent
                    // through sendCommand() after answered_ is set is framed.
                    socket.write(netstring::framingOffer());
                    answered_ = true;
                }
                return;
            }
        }
        if (framed_ && answered_) {
            decoder_.feed(bytes);
            // One read may complete several payloads or none, hence a loop and not a single take.
            while (decoder_.hasPayload())
                onCommand(decoder_.takePayload());
            return;
        }
        // Legacy: a busy client may read two commands at once; the codes here never occur
        // inside the texts this benchmark sends.
        qsizetype start = 0;
        while (start < bytes.size()) {
            // The search starts one past the '#' that opens the current command. "#N#V" gives next
            // = 2 and "#N", then no further '#', so the end of the data closes "#V".
            qsizetype next = bytes.indexOf('#', start + 1);
            if (next < 0)
                next = bytes.size();
            onCommand(bytes.mid(start, next - start));
            start = next;
        }
    }
    void onCommand(const QByteArray& command) {
        // Taken before any parsing, so that the cost of taking the command apart is not counted in
        // the message's age.
        const qint64 now = nowUs();
        if (command == "#N") {
            sendCommand("#N" + nick_);
        } else if (command == "#V") {
            sendCommand("#R1.6");
        } else if (command.startsWith("#U")) {
            // The first "#U" is enough, its content is not looked at, and the flag is never
            // cleared, not even when the connection closes later.
            joined = true;
        } else if (command.startsWith("#M") && tally_) {
            // "#M" sender ";" id "@" microseconds
            const qsizetype semi = command.indexOf(';');
            // Searching from the semicolon keeps an '@' in the sender's part from being taken for
            // the separator. In "#Mw0u3;0.17@5002500" semi is 6 and at is 11, so the id is the 4
            // bytes "0.17" and the age is now minus 5,002,500.
            const qsizetype at = command.indexOf('@', semi);
            if (semi < 0 || at < 0)
                return;
            ++messages;
            tally_->add(command.mid(semi + 1, at - semi - 1),
                        now - command.mid(at + 1).toLongLong());
        }
    }

    QByteArray nick_;
    bool framed_;
    // True after the first read, so the offer is looked for just once.
    bool offerSeen_ = false;
    bool answered_ = false;
    netstring::Decoder decoder_{1 << 20};
    // Borrowed, so it must outlive the client; null for the burst's senders, whose incoming
    // messages are then not counted.
    Tally* tally_;
};

// The time is stamped when the text is built, so any wait in the sender's own socket buffer is
// part of the measured age.
QByteArray message(const QByteArray& nick, const QByteArray& id) {
    return "#M" + nick + ';' + id + '@' + QByteArray::number(nowUs());
}

// Connects clients a few at a time, each batch once the server has accepted (sent its first
// command to) the one before, so that the listen queue is not what is measured; then waits
// until all have joined or the time is up.
bool connectAll(std::vector<std::unique_ptr<LoadClient>>& clients, quint16 port, int timeoutMs) {
    // With 25 clients the waits come at i = 9, 19 and 24, the last one covering only 20 to 24. A
    // batch that is not accepted within 10 s does not stop the rest; the final wait for the joins
    // decides the result.
    constexpr size_t Batch = 10;
    for (size_t i = 0; i < clients.size(); ++i) {
        clients[i]->socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (i % Batch == Batch - 1 || i + 1 == clients.size())
            (void)QTest::qWaitFor(
                [&] {
                    for (size_t k = i - (i % Batch); k <= i; ++k)
                        if (!clients[k]->accepted)
                            return false;
                    return true;
                },
                10000);
    }
    return QTest::qWaitFor(
        [&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](const auto& c) { return c->joined; });
        },
        timeoutMs);
}

// --worker: one load process. Reads "go" on standard input, talks for the given seconds,
// then waits for the last deliveries and prints its tally.
int runWorker(const QStringList& args) {
    quint16 port = 0;
    int count = 0, senders = 0, seconds = 8, index = 0;
    double rate = 0;
    bool framed = false;
    // Steps by one, not by pairs, because "--worker" stands without a value. The values passed by
    // runRoom() are numbers or "framed" and "legacy", so none is mistaken for an option name.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        const QString& a = args[i];
        const QString v = args[i + 1];
        if (a == QLatin1String("--port"))
            port = quint16(v.toUInt());
        else if (a == QLatin1String("--count"))
            count = v.toInt();
        else if (a == QLatin1String("--senders"))
            senders = v.toInt();
        else if (a == QLatin1String("--rate"))
            rate = v.toDouble();
        else if (a == QLatin1String("--seconds"))
            seconds = v.toInt();
        else if (a == QLatin1String("--index"))
            index = v.toInt();
        else if (a == QLatin1String("--framing"))
            framed = v == QLatin1String("framed");
    }
    QTextStream out(stdout);
    // Declared before the clients, which keep a pointer to it, so that it is destroyed after them.
    Tally tally;
    std::vector<std::unique_ptr<LoadClient>> clients;
    for (int i = 0; i < count; ++i)
        clients.push_back(std::make_unique<LoadClient>(
            "w" + QByteArray::number(index) + "u" + QByteArray::number(i), framed, &tally));
    const bool all = connectAll(clients, port, 120000);
    // Printed even when some did not join, since runRoom() waits for this line from each worker
    // before it says "go". Qt::endl flushes it into the pipe.
    out << "joined "
        << std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->joined; })
        << (all ? "" : " (not all)") << Qt::endl;

    // Wait for "go".
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    bool go = false;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) > 0)
            go = true;
    });
    if (!QTest::qWaitFor([&] { return go; }, 600000))
        return 1;
    // Otherwise an end of file on standard input would wake the loop again and again during the
    // measurement.
    input.setEnabled(false);

    // The lower bound matters when the parent's share, senders / workers, rounds down to 0: sent %
    // senders below would divide by zero. The upper bound keeps the index inside clients.
    senders = std::clamp(senders, 1, count);
    const int total = int(rate * seconds);
    int sent = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer talker;
    talker.setTimerType(Qt::PreciseTimer);
    talker.setInterval(5);
    QObject::connect(&talker, &QTimer::timeout, [&] {
        // The number due follows from the elapsed time and not from the count of ticks, so a late
        // tick catches up and the average rate holds. At 250 messages a second, 25 are due after
        // 100 ms.
        const int due = std::min(total, int(clock.elapsed() * rate / 1000.0));
        for (; sent < due; ++sent) {
            // Round robin spreads the load evenly: 25 senders at 250 messages a second send 10
            // each. The worker's index in the id keeps ids distinct across processes, which
            // runRoom() needs to add up the counts per message.
            LoadClient& from = *clients[size_t(sent % senders)];
            from.sendCommand(
                message(from.nick(), QByteArray::number(index) + '.' + QByteArray::number(sent)));
        }
        if (sent >= total)
            talker.stop();
    });
    talker.start();
    (void)QTest::qWaitFor([&] { return sent >= total; }, (seconds + 10) * 1000);
    // The last deliveries: until nothing has arrived for two seconds.
    qint64 last = -1;
    QElapsedTimer quiet;
    quiet.start();
    (void)QTest::qWaitFor(
        [&] {
            // last starts at -1, so the first check always restarts the timer. After that each new
            // delivery does, and the wait ends after more than 2 s of silence or 60 s in all.
            if (tally.deliveries != last) {
                last = tally.deliveries;
                quiet.restart();
            }
            return quiet.elapsed() > 2000;
        },
        60000);

    out << "sent " << sent << Qt::endl;
    out << "closed "
        << std::count_if(clients.begin(), clients.end(), [](const auto& c) { return c->closed; })
        << Qt::endl;
    // One line for the whole histogram, such as "ages 3:120 4:87" for 120 deliveries aged 3 ms and
    // 87 aged 4 ms. runRoom() splits it at the spaces and colons.
    QByteArray ages = "ages";
    for (const auto& [ms, n] : tally.ageMs)
        ages += ' ' + QByteArray::number(ms) + ':' + QByteArray::number(n);
    out << ages << Qt::endl;
    for (auto it = tally.perMessage.begin(); it != tally.perMessage.end(); ++it)
        out << "msg " << it.key() << ' ' << it.value() << ' ' << tally.lastAgeUs.value(it.key())
            << '\n';
    // Must stay the last line: runRoom() takes the output as complete once it sees it, and the
    // flush sends the "msg" lines buffered before it.
    out << "end" << Qt::endl;
    return 0;
}

// A server process that lives as long as this object, with its standard error gathered in log.
// Each run makes its own, so no run inherits the clients or memory use of another.
struct Server {
    QProcess process;
    quint16 port = 0;
    QByteArray log;
    bool start(const QStringList& extra) {
        // Connected before the start, so that the earliest log output is kept too.
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { log += process.readAllStandardError(); });
        port = bench::startServer(process, extra, 5000);
        return port != 0;
    }
    // Covers the early returns of the runs as well. Waiting here also means the process has ended
    // while log, which the handler appends to, still exists.
    ~Server() {
        process.kill();
        process.waitForFinished();
    }
};

// Walks up the histogram to the entry holding the zero-based rank; total must be the sum of its
// counts. For {1: 3, 5: 1} and q = 0.5 the rank is int(0.5 * 3) = 1, and the 3 deliveries at 1 ms
// already pass it, so the result is 1. No deliveries give -1.
double quantile(const std::map<qint64, qint64>& histogram, qint64 total, double q) {
    if (total == 0)
        return -1;
    const qint64 rank = qint64(q * double(total - 1));
    qint64 seen = 0;
    for (const auto& [ms, n] : histogram) {
        seen += n;
        if (seen > rank)
            return double(ms);
    }
    return double(histogram.rbegin()->first);
}

// Results of one room run. A latency of -1 means there was nothing to measure; the latencies and
// joinMs are in milliseconds. dropped and shedLogs are counted in the server's log, closed by the
// clients themselves.
struct RoomFigures {
    qint64 deliveries = 0, expected = 0, lost = 0, messages = 0;
    double p50 = -1, p99 = -1, worst = -1, fanoutP99 = -1, fanoutWorst = -1;
    qint64 dropped = 0, shedLogs = 0, closed = 0;
    qint64 idleKiB = 0, joinedKiB = 0, peakKiB = 0;
    qint64 joinMs = 0;
};

RoomFigures runRoom(const QString& self, bool framed, int clients, int rate, int seconds,
                    int workers, const QStringList& serverArgs) {
    RoomFigures f;
    Server server;
    if (!server.start(serverArgs))
        return f;
    QTest::qWait(200);
    f.idleKiB = bench::residentKiB(server.process.processId());
    const int senders = 100;
    std::vector<std::unique_ptr<QProcess>> load;
    // Sized once and not to be resized, because the output handlers below keep pointers to its
    // elements.
    std::vector<QByteArray> output(static_cast<size_t>(workers));
    QElapsedTimer clock;
    clock.start();
    for (int w = 0; w < workers; ++w) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The first clients % workers processes take one more: 1000 clients over 3 workers make
        // 334, 333 and 333.
        const int count = clients / workers + (w < clients % workers ? 1 : 0);
        p->start(self,
                 {QStringLiteral("--worker"), QStringLiteral("--port"),
                  QString::number(server.port), QStringLiteral("--count"), QString::number(count),
                  QStringLiteral("--senders"), QString::number(senders / workers),
                  QStringLiteral("--rate"), QString::number(double(rate) / workers),
                  QStringLiteral("--seconds"), QString::number(seconds), QStringLiteral("--index"),
                  QString::number(w), QStringLiteral("--framing"),
                  framed ? QStringLiteral("framed") : QStringLiteral("legacy")});
        QProcess* raw = p.get();
        QByteArray* text = &output[size_t(w)];
        QObject::connect(raw, &QProcess::readyReadStandardOutput,
                         [raw, text] { *text += raw->readAllStandardOutput(); });
        load.push_back(std::move(p));
    }
    (void)QTest::qWaitFor(
        [&] {
            return std::all_of(output.begin(), output.end(),
                               [](const QByteArray& o) { return o.contains("joined "); });
        },
        180000);
    // Includes starting the worker processes, and is close to the limit of 180 s when one of them
    // never reported.
    f.joinMs = clock.elapsed();
    QTextStream(stderr) << (framed ? "framed" : "legacy") << " room joined after " << f.joinMs
                        << " ms" << Qt::endl;
    QTest::qWait(1000);
    f.joinedKiB = bench::residentKiB(server.process.processId());
    f.peakKiB = f.joinedKiB;
    QTimer sampler;
    // The peak is the highest of samples taken every 250 ms, so a shorter spike between two of
    // them can be missed.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        f.peakKiB = std::max(f.peakKiB, bench::residentKiB(server.process.processId()));
    });
    sampler.start(250);
    // Marks where the run begins in the log, so that lines from the joining phase are not counted
    // as drops under load.
    const qsizetype logBefore = server.log.size();
    for (auto& p : load)
        p->write("go\n");
    (void)QTest::qWaitFor(
        [&] {
            // The newlines on both sides match the whole closing line. The limit leaves room for a
            // worker's longest waits, seconds + 10 for talking and 60 for the last deliveries.
            return std::all_of(output.begin(), output.end(),
                               [](const QByteArray& o) { return o.contains("\nend\n"); });
        },
        (seconds + 90) * 1000);
    sampler.stop();

    std::map<qint64, qint64> ages;
    QHash<QByteArray, qint64> perMessage, lastAge;
    qint64 sent = 0;
    for (const QByteArray& o : output) {
        for (const QByteArray& line : o.split('\n')) {
            // value() gives an empty field where one is missing and that converts to 0, so a
            // cut-off line adds nothing wrong to the sums; "msg" lines are indexed directly and
            // are therefore checked for 4 fields first.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.value(0) == "sent")
                sent += parts.value(1).toLongLong();
            else if (parts.value(0) == "closed")
                f.closed += parts.value(1).toLongLong();
            else if (parts.value(0) == "ages")
                for (qsizetype i = 1; i < parts.size(); ++i) {
                    const QList<QByteArray> kv = parts[i].split(':');
                    ages[kv.value(0).toLongLong()] += kv.value(1).toLongLong();
                }
            else if (parts.value(0) == "msg" && parts.size() == 4) {
                // Each worker knows only its own readers: 250 deliveries of "0.17" from each of
                // four workers add up to the full 1000.
                perMessage[parts[1]] += parts[2].toLongLong();
                qint64& a = lastAge[parts[1]];
                a = std::max(a, parts[3].toLongLong());
            }
        }
    }
    for (const auto& [ms, n] : ages)
        f.deliveries += n;
    f.messages = sent;
    // Uses what the workers report as sent, since their shares are rounded down: 1000 a second
    // over 3 workers for 8 s gives 2666 each, 7998 in total. The sender counts as a recipient too.
    f.expected = sent * clients;
    // Counts messages, not deliveries: one that missed a single reader is lost just like one that
    // reached nobody, which has no entry in perMessage at all.
    f.lost = sent - std::count_if(perMessage.begin(), perMessage.end(),
                                  [&](qint64 n) { return n >= clients; });
    f.p50 = quantile(ages, f.deliveries, 0.5);
    f.p99 = quantile(ages, f.deliveries, 0.99);
    f.worst = ages.empty() ? -1 : double(ages.rbegin()->first);
    std::vector<qint64> fanouts;
    // Only messages that reached every client have a last recipient, so the others are left out
    // here and show up in lost instead.
    for (auto it = perMessage.begin(); it != perMessage.end(); ++it)
        if (it.value() >= clients)
            fanouts.push_back(lastAge.value(it.key()));
    std::sort(fanouts.begin(), fanouts.end());
    if (!fanouts.empty()) {
        f.fanoutP99 = double(fanouts[size_t(0.99 * double(fanouts.size() - 1))]) / 1000.0;
        f.fanoutWorst = double(fanouts.back()) / 1000.0;
    }
    const QByteArray runLog = server.log.mid(logBefore);
    // The newline pattern cannot match a first line, which the second term adds: "dropped
    // a\ndropped b\n" gives 1 + 1.
    f.dropped = runLog.count("\ndropped ") + (runLog.startsWith("dropped ") ? 1 : 0);
    f.shedLogs = runLog.count("busy room");
    for (auto& p : load)
        p->waitForFinished(10000);
    return f;
}

// Ten senders write 20 messages each at once; returns the time in ms until the reader's last
// arrival (-1 for none) and how many it got.
std::pair<qint64, int> runBurst(bool framed, const QStringList& serverArgs) {
    Server server;
    if (!server.start(serverArgs))
        return {-1, 0};
    Tally tally;
    std::vector<std::unique_ptr<LoadClient>> clients;
    // Client 10 is the reader and the only one with a tally. connectAll() must succeed for all 11,
    // otherwise the result is the same {-1, 0} as for a server that did not start.
    for (int i = 0; i < 11; ++i)
        clients.push_back(std::make_unique<LoadClient>(i == 10 ? QByteArray("reader")
                                                               : "s" + QByteArray::number(i),
                                                       framed, i == 10 ? &tally : nullptr));
    if (!connectAll(clients, server.port, 30000))
        return {-1, 0};
    QTest::qWait(1500); // the rosters of the joins
    LoadClient& reader = *clients.back();
    QElapsedTimer clock;
    clock.start();
    qint64 lastArrival = -1;
    int seen = 0;
    for (int s = 0; s < 10; ++s) {
        QByteArray burst;
        for (int i = 0; i < 20; ++i) {
            const QByteArray m = message(clients[size_t(s)]->nick(),
                                         QByteArray::number(s) + '.' + QByteArray::number(i));
            // Each message gets its own frame and the 20 go out in one write, so they leave
            // together and not command by command through sendCommand().
            burst += framed ? netstring::encode(m) : m;
        }
        clients[size_t(s)]->socket.write(burst);
    }
    (void)QTest::qWaitFor(
        [&] {
            // The arrival time is noted when the poll sees a changed count, so it is as fine as
            // the polling interval. Waiting ends at 200 messages, after 3 s without a new one, or
            // after 20 s.
            if (reader.messages != seen) {
                seen = reader.messages;
                lastArrival = clock.elapsed();
            }
            return seen >= 200 || (lastArrival >= 0 && clock.elapsed() - lastArrival > 3000) ||
                   clock.elapsed() > 20000;
        },
        25000);
    return {lastArrival, seen};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Comes before the split into roles so that it holds for the workers as well as for the
    // parent, whose limit the server inherits.
    bench::raiseDescriptorLimit();
    const QStringList args = app.arguments();
    if (args.contains(QLatin1String("--worker")))
        return runWorker(args);

    int clients = 1000, rate = 1000, seconds = 8, workers = 4;
    QString only;
    bool burst = true;
    QStringList serverArgs;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString v = args.value(i + 1);
        if (a == QLatin1String("--skip-burst")) {
            burst = false;
            continue;
        }
        // Skips the value, so that "--server-arg --skip-burst" hands the second word to the server
        // and does not act on it here.
        ++i;
        if (a == QLatin1String("--clients"))
            clients = v.toInt();
        else if (a == QLatin1String("--rate"))
            rate = v.toInt();
        else if (a == QLatin1String("--seconds"))
            seconds = v.toInt();
        else if (a == QLatin1String("--workers"))
            workers = v.toInt();
        else if (a == QLatin1String("--only"))
            only = v;
        else if (a == QLatin1String("--server-arg"))
            serverArgs << v;
    }
    // Every load client connects from 127.0.0.1: a server that bounds the connections per
    // address is asked to lift that bound.
    {
        // The help text is asked first, so the option goes only to a server that names it. If the
        // help takes over 5 s, the arguments stay as given.
        QProcess help;
        help.start(QStringLiteral(TOLVANE_SERVER), {QStringLiteral("--help")});
        if (help.waitForFinished(5000) &&
            help.readAllStandardOutput().contains("--max-per-address"))
            serverArgs << QStringLiteral("--max-per-address") << QStringLiteral("0");
    }
    QTextStream out(stdout);
    out << "room: " << clients << " clients, " << rate << " messages a second for " << seconds
        << " s, " << workers << " load processes" << Qt::endl;
    // Sorted by name, which puts the framed column before the legacy one in each row.
    std::map<QString, RoomFigures> figures;
    for (const bool framed : {true, false}) {
        const QString name = framed ? QStringLiteral("framed") : QStringLiteral("legacy");
        if (!only.isEmpty() && only != name)
            continue;
        figures[name] =
            runRoom(app.applicationFilePath(), framed, clients, rate, seconds, workers, serverArgs);
    }
    auto row = [&](const QString& label, auto value) {
        // A QTextStream keeps its field width until it is changed, so it is set back to 0 after
        // each cell; otherwise the line end would be padded too.
        out << qSetFieldWidth(38) << Qt::left << label << qSetFieldWidth(0);
        for (const auto& [name, f] : figures)
            out << qSetFieldWidth(26) << Qt::left << (name + ": " + value(f)) << qSetFieldWidth(0);
        out << Qt::endl;
    };
    auto n = [](auto v) { return QString::number(v); };
    row(QStringLiteral("joined after (ms)"), [&](const RoomFigures& f) { return n(f.joinMs); });
    row(QStringLiteral("messages sent"), [&](const RoomFigures& f) { return n(f.messages); });
    row(QStringLiteral("deliveries / expected"),
        [&](const RoomFigures& f) { return n(f.deliveries) + "/" + n(f.expected); });
    row(QStringLiteral("messages not at every reader"),
        [&](const RoomFigures& f) { return n(f.lost); });
    row(QStringLiteral("age on arrival median (ms)"),
        [&](const RoomFigures& f) { return n(f.p50); });
    row(QStringLiteral("age on arrival p99 (ms)"), [&](const RoomFigures& f) { return n(f.p99); });
    row(QStringLiteral("age on arrival worst (ms)"),
        [&](const RoomFigures& f) { return n(f.worst); });
    row(QStringLiteral("fan-out to the last reader p99 (ms)"),
        [&](const RoomFigures& f) { return n(f.fanoutP99); });
    row(QStringLiteral("fan-out to the last reader worst (ms)"),
        [&](const RoomFigures& f) { return n(f.fanoutWorst); });
    row(QStringLiteral("readers dropped (log) / closed"),
        [&](const RoomFigures& f) { return n(f.dropped) + "/" + n(f.closed); });
    row(QStringLiteral("busy-room log lines"), [&](const RoomFigures& f) { return n(f.shedLogs); });
    row(QStringLiteral("server KiB idle / joined / peak"), [&](const RoomFigures& f) {
        return n(f.idleKiB) + "/" + n(f.joinedKiB) + "/" + n(f.peakKiB);
    });
    if (burst) {
        for (const bool framed : {true, false}) {
            const auto [ms, got] = runBurst(framed, serverArgs);
            out << "burst, " << (framed ? "framed" : "legacy") << ": 200 messages from ten "
                << "senders at once, reader got " << got
                << (got < 200 ? " (the others shed as too old)" : "") << ", the last after " << ms
                << " ms (target for framed: all 200 in under 2000 ms)" << Qt::endl;
        }
    }
    return 0;
}
