// Time to render one very long chat line (a hostile server may send megabytes in one
// message) into the public view at the default line limit of 30, trimming included. The
// time should grow about linearly with the length of the line.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_longline
#include "testsupport.h"

#include "app/application.h"
#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ProgramFixture program;
    program.start();
    mainWindow()->resize(800, 600);
    QTest::qWait(50);
    std::printf("%-10s %-8s %12s %8s\n", "length", "kind", "ms", "lines");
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
            QElapsedTimer clock;
            clock.start();
            mainWindow()->views().scrollPublicToEnd();
            mainWindow()->views().appendChatLine(QStringLiteral("bob> ") + body +
                                                 QStringLiteral("\r\n"));
            const double ms = clock.nsecsElapsed() / 1e6;
            std::printf("%-10d %-8s %12.1f %8d\n", kb * 1024, words ? "words" : "letters", ms,
                        control<RichView>("Memo1")->displayLineCount());
            std::fflush(stdout);
        }
    }
    return 0;
}
