// Time to render one chat line with emoticons into the public view while it holds many
// lines. The view is filled to a given number of lines, then further lines are rendered
// and timed; at the line limit every new line also trims the first one. The time per line
// should stay flat as the number of held lines grows; the ratio is against a bare
// QPlainTextEdit that holds as many lines, timed in the same batches.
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
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>

#include <cstdio>
#include <vector>

#include "bench_stats.h"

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

// Milliseconds per line of each of five batches, each followed by a batch of the same lines
// appended to a bare QPlainTextEdit that holds as many (the floor), so that both sides see the
// same drift of the machine.
void timed(int count, int& serial, QPlainTextEdit& floor, std::vector<double>& ours,
           std::vector<double>& bare) {
    for (int batch = 0; batch < 5; ++batch) {
        QElapsedTimer clock;
        clock.start();
        render(count, serial);
        ours.push_back(double(clock.nsecsElapsed()) / 1e6 / count);
        clock.restart();
        for (int i = 0; i < count; ++i)
            floor.appendPlainText(sampleLine(serial + i).trimmed());
        bare.push_back(double(clock.nsecsElapsed()) / 1e6 / count);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ProgramFixture program;
    program.start();
    RichView* view = control<RichView>("Memo1");

    QPlainTextEdit floor;
    floor.setReadOnly(true);
    floor.resize(view->size());
    floor.show();
    const int held[] = {500, 2000, 5000};
    const int measured = 40;
    int serial = 0;
    std::printf("ms per rendered line (one line: 5 text runs, 4 pictures, 1 link; it wraps), "
                "median of 5 batches (smallest-largest); floor: QPlainTextEdit::appendPlainText\n");
    std::printf("%10s %26s %26s %26s %7s\n", "held lines", "below the limit", "at the limit",
                "floor", "ratio");
    for (const int target : held) {
        mainWindow()->views().clearPublic(); // empty the view
        control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(5000);
        // Every sample line wraps into two display lines: fill so that the growing phase
        // ends at the target.
        while (view->displayLineCount() < target - 5 * 2 * measured)
            render(1, serial);
        floor.clear();
        floor.setMaximumBlockCount(target / 2);
        for (int i = 0; i < target / 2; ++i)
            floor.appendPlainText(sampleLine(i).trimmed());
        QApplication::processEvents();

        // Below the limit: the view grows, nothing is trimmed.
        std::vector<double> growing, floorGrowing, trimming, floorTrimming;
        timed(measured, serial, floor, growing, floorGrowing);

        // At the limit: every line also deletes the first display lines.
        control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(target);
        render(1, serial);
        const int limit = view->displayLineCount();
        timed(measured, serial, floor, trimming, floorTrimming);
        QApplication::processEvents();
        floorTrimming.insert(floorTrimming.end(), floorGrowing.begin(), floorGrowing.end());
        const bench::Spread t = bench::spread(trimming);
        const bench::Spread f = bench::spread(floorTrimming);
        std::printf("%10d %26s %26s %26s %7.2f\n", limit,
                    bench::show(bench::spread(growing), "%.3f").c_str(),
                    bench::show(t, "%.3f").c_str(), bench::show(f, "%.3f").c_str(),
                    t.median / f.median);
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
