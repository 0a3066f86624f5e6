// Idle CPU: the program with its window shown, connected to a chat server (in the same
// process, silent) and nobody talking. The process's CPU time over a stretch of wall time
// is reported as a share of one core; the window's 100 ms timers run all the while.
//
// Run (from the build folder): xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_idle [seconds]
// The last line is the share; the target is below 0.2 %.
#include "testsupport.h"

#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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
    // Let the start-up painting and the news download settle first.
    QTest::qWait(2000);
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The plain event loop, as the program runs it (QTest::qWait would poll every 10 ms).
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = cpuSeconds() - cpuBefore;
    const double share = 100.0 * cpu / (double(wall.nsecsElapsed()) / 1e9);
    std::printf("platform: %s, connected: %s\n", qPrintable(QGuiApplication::platformName()),
                server.hasClient() ? "yes" : "no");
    std::printf("CPU over %d s idle: %.3f s\n", seconds, cpu);
    std::printf("idle CPU: %.3f %% of a core (target < 0.2 %%)\n", share);
    program.stop();
    return 0;
}
