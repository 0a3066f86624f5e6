// Throughput of the receive path's decision: wire::parse over a mix of commands as they
// arrive (public and private messages, roster, typing notices, server lines).
//
// Run: bin/bench_parse
// The last line is commands per second; the target is 1.5 million or more.
#include "core/wire.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdio>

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
    long long parsed = 0;
    qsizetype sink = 0;
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        long long n = 0;
        while (clock.elapsed() < 400) {
            for (int i = 0; i < 1000; ++i) {
                sink += wire::parse(commands.at(i % commands.size()), own, true, false).size();
                ++n;
            }
        }
        best = std::max(best, double(n) / (double(clock.nsecsElapsed()) / 1e9));
        parsed += n;
    }
    std::printf("parsed %lld commands (%lld actions)\n", parsed, static_cast<long long>(sink));
    std::printf("wire::parse: %.2f million commands/s (target >= 1.5)\n", best / 1e6);
    return 0;
}
