// Idle CPU: the program with its window shown, connected to a chat server (in the same
// process, silent) and nobody talking, beside the floor: a bare Qt window with a label in the
// program's font (bin/bare_window --label, its own process) idling over the same stretches.
// Each one's CPU time over a stretch of wall time is a share of one core; the window's 100 ms
// timers run all the while. Medians of the stretches with the smallest and largest.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_idle [seconds]
// The last line is the share; the target is below 0.1 %.
#include "testsupport.h"

#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <vector>

#include "bench_stats.h"
#include <cstdlib>

namespace {
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process's threads, to the nanosecond.
double cpuSecondsOf(qint64 pid) {
    double total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/schedstat"));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    ProgramFixture program;
    program.start();
    FakeServer server;
    if (!connectTo(server, QStringLiteral("idle"))) {
        std::fprintf(stderr, "could not connect\n");
        return 1;
    }
    QProcess floor;
    floor.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bare_window"),
                {QStringLiteral("--label")});
    if (!floor.waitForStarted()) {
        std::fprintf(stderr, "could not start bare_window\n");
        return 1;
    }
    // Let the start-up painting and the news download settle first.
    QTest::qWait(2000);
    const int stretches = 5;
    std::vector<double> ours, bare;
    double cpu = 0;
    for (int i = 0; i < stretches; ++i) {
        const double before = cpuSeconds();
        const double floorBefore = cpuSecondsOf(floor.processId());
        QElapsedTimer wall;
        wall.start();
        // The plain event loop, as the program runs it (QTest::qWait would poll every 10 ms).
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000 / stretches, &loop, &QEventLoop::quit);
        loop.exec();
        const double span = double(wall.nsecsElapsed()) / 1e9;
        cpu += cpuSeconds() - before;
        ours.push_back(100.0 * (cpuSeconds() - before) / span);
        bare.push_back(100.0 * (cpuSecondsOf(floor.processId()) - floorBefore) / span);
    }
    floor.kill();
    floor.waitForFinished();
    const bench::Spread o = bench::spread(ours);
    const bench::Spread b = bench::spread(bare);
    std::printf("platform: %s, connected: %s\n", qPrintable(QGuiApplication::platformName()),
                server.hasClient() ? "yes" : "no");
    std::printf("CPU over %d s idle: %.3f s, in %d stretches; %% of a core, median "
                "(smallest-largest)\n",
                seconds, cpu, stretches);
    std::printf("bare window + label: %s %%\n", bench::show(b, "%.3f").c_str());
    std::printf("idle CPU: %s %% of a core, %.3f %% over the floor (target < 0.1 %%)\n",
                bench::show(o, "%.3f").c_str(), o.median - b.median);
    program.stop();
    return 0;
}
