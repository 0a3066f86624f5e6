// The cost of a short chat line before and after one 1 MiB public message, at CountMessages
// 5000 in the real main window: lines are rendered as the dispatcher renders a public message
// (caret to the end, AppendChatLine), each then painted and flushed. Per-line costs are taken
// for the lines before the huge one and for the lines after it; medians with the spread.
//
// Run: xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_hugeline [lines]
// Target: the median after <= 3x the median before.
#include "bench_stats.h"
#include "testsupport.h"

#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include "platform/richview.h"

#include "ui/main/conversationviews.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

QString line(int n) {
    return QStringLiteral("alice [12:34:56] > Сообщение номер %1 :-) с картинками ;-) и LOL, "
                          "а также ссылка www.example.com/%1 :-(\r\n")
        .arg(n);
}

double render(const QString& text) {
    QElapsedTimer clock;
    clock.start();
    mainWindow()->views().scrollPublicToEnd();
    mainWindow()->views().appendChatLine(text);
    QApplication::processEvents();
    QGuiApplication::sync();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int measured = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    ProgramFixture program;
    program.start();
    options().setCountMessages(5000);
    RichView* view = control<RichView>("Memo1");
    int serial = 0;
    while (view->displayLineCount() < 5000) {
        mainWindow()->views().scrollPublicToEnd();
        mainWindow()->views().appendChatLine(line(serial++));
    }
    QApplication::processEvents();
    std::vector<double> before, after;
    for (int i = 0; i < measured; ++i)
        before.push_back(render(line(serial++)));
    QString huge = QStringLiteral("bob [12:34:57] > ");
    for (int i = 0; huge.size() < 1024 * 1024; ++i)
        huge += QStringLiteral("слово%1 ").arg(i);
    huge += QStringLiteral("\r\n");
    const double hugeMs = render(huge);
    const int held = view->displayLineCount();
    for (int i = 0; i < measured; ++i)
        after.push_back(render(line(serial++)));
    const bench::Spread b = bench::spread(before), a = bench::spread(after);
    std::printf("platform: %s; ms per short line at CountMessages 5000, median (min-max) of %d\n",
                qPrintable(QGuiApplication::platformName()), measured);
    std::printf("before the 1 MiB message: %s\n", bench::show(b, "%.3f").c_str());
    std::printf("the 1 MiB message itself: %.1f ms (the view then holds %d display lines)\n",
                hugeMs, held);
    std::printf("after it:                 %s\n", bench::show(a, "%.3f").c_str());
    std::printf("after vs before: %.2fx (target <= 3x)\n", a.median / b.median);
    program.stop();
    return 0;
}
