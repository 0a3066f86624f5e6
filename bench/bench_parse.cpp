// Throughput of the receive path's decision: wire::parse over a mix of commands as they
// arrive (public and private messages, roster, typing notices, server lines).
//
// Run: bin/bench_parse
// Interleaved with a floor that only splits each command into its fields. The last line is
// the median of commands per second; the target is 1.5 million or more.
#include "bench_stats.h"
#include "core/wire.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdio>
#include <vector>

int main() {
    const QList<QString> commands = {
        QStringLiteral("#Malice;[12:34:56] Привет всем, как дела? :-)"),
        QStringLiteral("#Pbob;alice;[12:34:57] Это личное сообщение"),
        QStringLiteral("#Ualice;bob;carol;dave;eve;"),
        QStringLiteral("#Jbob;alice"),
        QStringLiteral("#Ybob;alice"),
        QStringLiteral("#OСервер перезапустится через 5 минут"),
        QStringLiteral("#Mcarol;[12:35:00] www.example.com/page ;-) LOL"),
        QStringLiteral("#N"),
    };
    const QString own = QStringLiteral("alice");
    qsizetype sink = 0;
    // Commands per second over one stretch of about 300 ms.
    const auto rate = [&](auto&& one) {
        QElapsedTimer clock;
        clock.start();
        long long n = 0;
        while (clock.elapsed() < 300) {
            for (int i = 0; i < 1000; ++i)
                sink += one(commands.at(i % commands.size()));
            n += 1000;
        }
        return double(n) / (double(clock.nsecsElapsed()) / 1e9) / 1e6;
    };
    // The floor: the least any decision needs, the command's code and its fields split at ";".
    const auto floor = [](const QString& command) {
        qsizetype fields = 0;
        for (const QStringView field : QStringView(command).mid(2).split(u';'))
            fields += field.size() > 0;
        return fields + (command.startsWith(u"#M") ? 1 : 0);
    };
    const auto parse = [&](const QString& command) {
        return wire::parse(command, own, true, false).size();
    };
    std::vector<double> parsed, floors;
    for (int round = 0; round < 7; ++round) {
        parsed.push_back(rate(parse));
        floors.push_back(rate(floor));
    }
    const bench::Spread p = bench::spread(parsed);
    const bench::Spread f = bench::spread(floors);
    std::printf("7 interleaved stretches of 300 ms each; million commands/s, median (smallest-"
                "largest); checksum %lld\n",
                static_cast<long long>(sink));
    std::printf("floor (split at \";\"): %s\n", bench::show(f).c_str());
    std::printf("wire::parse: %s, %.2fx the floor's time\n", bench::show(p).c_str(),
                f.median / p.median);
    std::printf("wire::parse: %.2f million commands/s (target >= 1.5)\n", p.median);
    return 0;
}
