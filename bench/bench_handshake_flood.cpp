// What a flood of TLS handshakes costs a joined member of tolvane-server: the real server with
// an EC P-256 and with an RSA-4096 certificate (made by openssl in a temporary folder); many
// threads doing full handshakes, one after another, from 160 loopback addresses (127.8.x.y);
// one joined legacy member sending "#M" every 50 ms and timing its echo. Each round measures
// the member's echo with no flood (the floor) and then under the flood, interleaved, and prints
// the handshakes a second and the echo's p50, p99 and worst; the summary gives medians over the
// rounds with the smallest and largest run.
//
//   bench_handshake_flood [--threads N] [--seconds S] [--rounds R] [--server PATH]
//   (defaults 32, 8, 3, this build's server). The last line is the echo p99 under the flood
//   (target: at most 20 ms) beside the floor's.

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "bench_stats.h"
#include "server/handshakeflood.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A legacy client on a blocking socket: it lets the encryption and framing offers pass,
// joins when asked for its nick, and then times the echo of its own public messages.
class Member {
public:
    bool join(quint16 port, const QByteArray& nick) {
        nick_ = nick;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            return false;
        // "#N" comes once the offers have gone unanswered, then "#V", then the roster.
        if (!readUntil("#N", 10000) || !write("#N" + nick) || !readUntil("#V", 10000) ||
            !write("#R1.6") || !readUntil("#U", 10000))
            return false;
        return true;
    }
    ~Member() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Echo times in ms for seconds. One message every 50 ms, on one beat over all the
    // measurements: a legacy reader gets a command at most every 40 ms, so a message sent
    // sooner after the last would wait for the server's pause, not for the flood.
    std::vector<double> measure(double seconds) {
        std::vector<double> echoes;
        const Clock::time_point start = Clock::now();
        if (next_ < start)
            next_ = start;
        while (msSince(start) < seconds * 1000) {
            std::this_thread::sleep_until(next_);
            next_ += std::chrono::milliseconds(50);
            const QByteArray text = nick_ + ';' + QByteArray::number(++sent_);
            const Clock::time_point sentAt = Clock::now();
            if (!write("#M" + text) || !readUntil(text, 10000))
                break;
            echoes.push_back(msSince(sentAt));
        }
        return echoes;
    }

private:
    bool write(const QByteArray& bytes) {
        return ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) ==
               ssize_t(bytes.size());
    }
    bool readUntil(const QByteArray& text, int timeoutMs) {
        const Clock::time_point start = Clock::now();
        while (!got_.contains(text)) {
            pollfd p{fd_, POLLIN, 0};
            const int left = timeoutMs - int(msSince(start));
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got_.append(buffer, n);
        }
        got_.remove(0, got_.indexOf(text) + text.size());
        return true;
    }

    int fd_ = -1;
    QByteArray nick_;
    QByteArray got_;
    int sent_ = 0;
    Clock::time_point next_;
};

double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

struct Figures {
    std::vector<double> rate, p50, p99, worst;          // under the flood
    std::vector<double> floorP50, floorP99, floorWorst; // without
    void add(std::vector<double>& p50s, std::vector<double>& p99s, std::vector<double>& worsts,
             const std::vector<double>& echoes) {
        p50s.push_back(quantile(echoes, 0.5));
        p99s.push_back(quantile(echoes, 0.99));
        worsts.push_back(echoes.empty() ? -1 : *std::max_element(echoes.begin(), echoes.end()));
    }
};

bool makeCertificate(const QString& folder, const QString& name, const QStringList& keyArgs,
                     QString* cert, QString* key) {
    *cert = folder + QLatin1Char('/') + name + QStringLiteral(".crt");
    *key = folder + QLatin1Char('/') + name + QStringLiteral(".key");
    QProcess openssl;
    openssl.start(
        QStringLiteral("openssl"),
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey")} +
            keyArgs +
            QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), *key,
                        QStringLiteral("-out"), *cert, QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=localhost")});
    return openssl.waitForFinished(120000) && openssl.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    int threads = 32, seconds = 8, rounds = 3;
    bench::readOptions(app.arguments(),
                       {{"--threads", &threads}, {"--seconds", &seconds}, {"--rounds", &rounds}});
    QString serverPath = QStringLiteral(TOLVANE_SERVER);
    if (const qsizetype i = app.arguments().indexOf(QStringLiteral("--server"));
        i > 0 && i + 1 < app.arguments().size())
        serverPath = app.arguments()[i + 1];
    bench::raiseDescriptorLimit();

    QStringList addresses;
    for (int i = 0; i < 160; ++i)
        addresses << QStringLiteral("127.8.%1.%2").arg(i / 16).arg(i % 16 + 1);

    QTemporaryDir dir;
    struct Kind {
        const char* name;
        QStringList keyArgs;
    };
    const Kind kinds[] = {
        {"EC P-256",
         {QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
          QStringLiteral("ec_paramgen_curve:P-256")}},
        {"RSA-4096", {QStringLiteral("rsa:4096")}},
    };
    out << "server " << serverPath << ", " << threads << " handshake threads from "
        << addresses.size() << " addresses, " << seconds << " s a phase, " << rounds << " rounds\n"
        << Qt::flush;
    std::vector<std::pair<const char*, Figures>> results;
    for (const Kind& kind : kinds) {
        QString cert, key;
        if (!makeCertificate(dir.path(), QString::fromLatin1(kind.name).remove(QLatin1Char(' ')),
                             kind.keyArgs, &cert, &key)) {
            out << "cannot make the " << kind.name << " certificate with openssl\n";
            return 1;
        }
        QProcess server;
        server.setProgram(serverPath);
        server.setStandardErrorFile(QProcess::nullDevice());
        const QStringList extra{QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"),
                                key};
        server.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                        QStringLiteral("--http-port"), QStringLiteral("0")} +
                            extra);
        server.start();
        if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
            out << "the server did not start\n";
            return 1;
        }
        const quint16 port = quint16(server.readLine().trimmed().mid(10).toUInt());
        Member member;
        if (!member.join(port, "Bench")) {
            out << "the member did not join\n";
            return 1;
        }
        // What the join left queued for the member goes out first.
        member.measure(1);
        Figures f;
        for (int round = 1; round <= rounds; ++round) {
            const std::vector<double> floor = member.measure(seconds);
            f.add(f.floorP50, f.floorP99, f.floorWorst, floor);
            HandshakeFlood flood(port, addresses, threads, 0);
            const Clock::time_point start = Clock::now();
            const std::vector<double> flooded = member.measure(seconds);
            const double rate = flood.done() / (msSince(start) / 1000);
            flood.stop();
            f.rate.push_back(rate);
            f.add(f.p50, f.p99, f.worst, flooded);
            std::printf("%s round %d: %.0f handshakes/s (%d failed); echo p50 %.2f, p99 %.2f, "
                        "worst %.2f ms; floor p50 %.2f, p99 %.2f, worst %.2f ms\n",
                        kind.name, round, rate, flood.failed(), f.p50.back(), f.p99.back(),
                        f.worst.back(), f.floorP50.back(), f.floorP99.back(), f.floorWorst.back());
            std::fflush(stdout);
        }
        server.kill();
        server.waitForFinished();
        results.emplace_back(kind.name, f);
    }
    std::printf("\nmedians over %d rounds (smallest-largest):\n", rounds);
    for (const auto& [name, f] : results)
        std::printf("%s: %s handshakes/s; echo p50 %s, p99 %s, worst %s ms; floor p50 %s, p99 "
                    "%s, worst %s ms\n",
                    name, bench::show(bench::spread(f.rate), "%.0f").c_str(),
                    bench::show(bench::spread(f.p50)).c_str(),
                    bench::show(bench::spread(f.p99)).c_str(),
                    bench::show(bench::spread(f.worst)).c_str(),
                    bench::show(bench::spread(f.floorP50)).c_str(),
                    bench::show(bench::spread(f.floorP99)).c_str(),
                    bench::show(bench::spread(f.floorWorst)).c_str());
    std::printf("echo p99 under the flood (target at most 20 ms):");
    for (const auto& [name, f] : results)
        std::printf(" %s %.2f ms (floor %.2f)", name, bench::spread(f.p99).median,
                    bench::spread(f.floorP99).median);
    std::printf("\n");
    return 0;
}
