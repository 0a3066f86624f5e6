// Loading the history on connecting, at CountMessages 5000: a history of 5,000 lines against
// one of 50,000. Each run is a fresh process (the program in a temporary folder) that connects
// through the connect dialog to a chat server on 127.0.0.1 and times from the dialog's OK to
// the view painted with the history, and reads how much its resident memory grew. Runs of the
// two sizes interleave; medians with the spread of the runs.
//
// Run: xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_history [runs]
// Targets: 50,000 lines <= 1.5x the time and <= 1.2x the memory of 5,000.
#include "bench_stats.h"
#include "testsupport.h"

#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include "platform/richview.h"

#include "core/cp1251.h"
#include "ui/connect/connectdialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// One run: prints "ms rss-growth-kb".
int runOnce(int lines) {
    ProgramFixture program;
    program.start();
    options().setCountMessages(5000);
    FakeServer server;
    const QString nick = QStringLiteral("bench");
    QDir().mkpath(program.folder() + QStringLiteral("/History"));
    {
        QFile file(program.folder() + QStringLiteral("/History/") + nick + QStringLiteral(".txt"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < lines; ++i)
            file.write(cp1251::encode(
                QStringLiteral("alice [12:34:56] > Сообщение номер %1 :-) с картинками ;-) и "
                               "LOL, а также ссылка www.example.com/%1 :-(\r\n")
                    .arg(i)));
    }
    QApplication::processEvents();
    const long before = rssKb();
    QElapsedTimer clock;
    whenConnectDialogShown([&](ConnectDialog* d) {
        const ConnectDialogControls ui = connectControls(d);
        ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
        ui.portEdit->setText(QString::number(server.port()));
        ui.nickEdit->setText(nick);
        if (!QTest::qWaitFor([ui] { return ui.connectButton->isEnabled(); }, 5000))
            d->done(99);
        clock.start();
        QTest::mouseClick(ui.connectButton, Qt::LeftButton);
    });
    QTest::mouseClick(control<QToolButton>("Button2"), Qt::LeftButton);
    QApplication::processEvents();
    QGuiApplication::sync();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    const long after = rssKb();
    std::printf("%.3f %ld %d\n", ms, after - before,
                control<RichView>("Memo1")->displayLineCount());
    program.stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--run") {
        QApplication app(argc, argv);
        return runOnce(std::atoi(argv[2]));
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    QCoreApplication app(argc, argv);
    std::vector<double> ms[2], kb[2];
    const int sizes[2] = {5000, 50000};
    for (int i = 0; i < runs; ++i) {
        for (int s = 0; s < 2; ++s) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--run"), QString::number(sizes[s])});
            if (!child.waitForFinished(120000) || child.exitCode() != 0) {
                std::fprintf(stderr, "a run failed: %s\n",
                             child.readAllStandardError().constData());
                return 1;
            }
            const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
            if (fields.size() < 3)
                return 1;
            ms[s].push_back(fields[0].toDouble());
            kb[s].push_back(fields[1].toDouble() / 1024.0);
            if (i == 0)
                std::printf("  (%d lines: the view holds %s display lines)\n", sizes[s],
                            fields[2].constData());
        }
    }
    std::printf("history load at CountMessages 5000, median (min-max) of %d runs\n", runs);
    for (int s = 0; s < 2; ++s)
        std::printf("%6d lines: %s ms, memory grew %s MiB\n", sizes[s],
                    bench::show(bench::spread(ms[s]), "%.1f").c_str(),
                    bench::show(bench::spread(kb[s]), "%.1f").c_str());
    const double t = bench::spread(ms[1]).median / bench::spread(ms[0]).median;
    const double m = bench::spread(kb[1]).median / bench::spread(kb[0]).median;
    std::printf("50,000 vs 5,000 lines: time %.2fx (target <= 1.5x), memory growth %.2fx "
                "(target <= 1.2x)\n",
                t, m);
    return 0;
}
