// Time to render one chat line with emoticons into the public view while it holds many
// lines. The view is filled to a given number of lines, then further lines are rendered
// and timed; at the line limit every new line also trims the first one. The time per line
// should stay flat as the number of held lines grows.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_conversation
#include "testsupport.h"

#include "app/application.h"
#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>

#include <cstdio>

namespace {

QString sampleLine(int n) {
    return QStringLiteral("alice [12:34:56] > Сообщение номер %1 :-) с картинками ;-) и LOL, "
                          "а также ссылка www.example.com/%1 :-(\r\n")
        .arg(n);
}

// Renders lines the way the dispatcher does for a public message: caret to the end, then
// the line.
void render(int count, int& serial) {
    for (int i = 0; i < count; ++i) {
        mainWindow()->views().scrollPublicToEnd();
        mainWindow()->views().appendChatLine(sampleLine(serial++));
    }
}

// Milliseconds per line, the best of three batches (the machine may be busy otherwise).
double timed(int count, int& serial) {
    double best = 1e9;
    for (int batch = 0; batch < 3; ++batch) {
        QElapsedTimer clock;
        clock.start();
        render(count, serial);
        best = qMin(best, double(clock.nsecsElapsed()) / 1e6 / count);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ProgramFixture program;
    program.start();
    RichView* view = control<RichView>("Memo1");

    const int held[] = {500, 2000, 5000};
    const int measured = 80;
    int serial = 0;
    std::printf("ms per rendered line (one line: 5 text runs, 4 pictures, 1 link; it wraps)\n");
    std::printf("%12s %16s %16s\n", "held lines", "below the limit", "at the limit");
    for (const int target : held) {
        mainWindow()->views().clearPublic(); // empty the view
        control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(5000);
        // Every sample line wraps into two display lines: fill so that the growing phase
        // ends at the target.
        while (view->displayLineCount() < target - 3 * 2 * measured)
            render(1, serial);
        QApplication::processEvents();

        // Below the limit: the view grows, nothing is trimmed.
        const double growing = timed(measured, serial);

        // At the limit: every line also deletes the first display lines.
        control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(target);
        render(1, serial);
        const int limit = view->displayLineCount();
        const double trimming = timed(measured, serial);
        QApplication::processEvents();
        std::printf("%12d %16.3f %16.3f\n", limit, growing, trimming);
        std::fflush(stdout);
        if (view->displayLineCount() > limit)
            std::printf("  (the view grew past its limit: %d)\n", view->displayLineCount());
    }

    // A change of width re-wraps every held line: the first line after it recounts them all.
    mainWindow()->resize(mainWindow()->width() + 120, mainWindow()->height());
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    render(1, serial);
    std::printf("first line after a resize with %d lines held: %.1f ms\n", view->displayLineCount(),
                double(clock.nsecsElapsed()) / 1e6);
    program.stop();
    return 0;
}
