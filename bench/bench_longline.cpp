// Time to render one very long chat line (a hostile server may send megabytes in one
// message) into the public view at the default line limit of 30, trimming included. The
// time should grow about linearly with the length of the line. A bare QPlainTextEdit with the
// same limit takes the same text in the same rounds, as the floor.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_longline
#include "testsupport.h"

#include "app/application.h"
#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_stats.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ProgramFixture program;
    program.start();
    mainWindow()->resize(800, 600);
    // The floor: a bare QPlainTextEdit of the same size and line limit taking the same text.
    QPlainTextEdit floor;
    floor.setMaximumBlockCount(30);
    floor.resize(800, 600);
    floor.show();
    QTest::qWait(50);
    const int rounds = 3;
    std::printf("%d interleaved rounds; ms, median (smallest-largest)\n", rounds);
    std::printf("%-10s %-8s %24s %24s %7s %6s\n", "length", "kind", "program", "QPlainTextEdit",
                "ratio", "lines");
    for (int kb : {8, 16, 64, 256, 1024}) {
        for (bool words : {false, true}) {
            QString body;
            if (words) {
                const QString word = QStringLiteral("слово ");
                while (body.size() < kb * 1024)
                    body += word;
                body.truncate(kb * 1024);
            } else {
                body = QString(kb * 1024, QLatin1Char('x'));
            }
            std::vector<double> ours, bare;
            for (int round = 0; round < rounds; ++round) {
                QElapsedTimer clock;
                clock.start();
                mainWindow()->views().scrollPublicToEnd();
                mainWindow()->views().appendChatLine(QStringLiteral("bob> ") + body +
                                                     QStringLiteral("\r\n"));
                ours.push_back(double(clock.nsecsElapsed()) / 1e6);
                clock.restart();
                floor.appendPlainText(QStringLiteral("bob> ") + body);
                floor.viewport()->repaint();
                bare.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            const bench::Spread o = bench::spread(ours);
            const bench::Spread b = bench::spread(bare);
            std::printf("%-10d %-8s %24s %24s %7.2f %6d\n", kb * 1024, words ? "words" : "letters",
                        bench::show(o, "%.1f").c_str(), bench::show(b, "%.1f").c_str(),
                        o.median / std::max(b.median, 1e-3),
                        control<RichView>("Memo1")->displayLineCount());
            std::fflush(stdout);
        }
    }
    return 0;
}
