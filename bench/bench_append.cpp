// Time to show one received chat line at the line limit, painting included, through the real
// main window: a "#M" with emoticons and a link arrives from a chat server on 127.0.0.1, the
// dispatcher renders it into the public view (emoticon scan, pictures, skin, trimming at
// CountMessages 5000), the window paints and its frame is flushed to the X server. Against:
//   floor   a bare QPlainTextEdit of the same size and font, holding as many lines, appending
//           the same text (codes left as text) with appendPlainText, scrolled to the end,
//           painted and flushed the same way;
//   naive   QTextEdit::append of the line as HTML with <img>, into a QTextEdit that holds as
//           many lines.
// Batches of the three interleave; each figure is the median of the batches with their spread.
//
// Run: xvfb-run -a -s '-screen 0 1280x1024x24' bin/bench_append [batches]
// Targets: real <= 1.3x the floor, and >= 15x faster than naive.
#include "bench_stats.h"
#include "testsupport.h"

#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include "platform/richview.h"

#include "core/emoticons.h"
#include "ui/main/conversationviews.h"
#include "ui/options/options.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <cstdio>

namespace {

constexpr int kPerBatch = 20;

QString message(int n) {
    return QStringLiteral("Сообщение номер %1 :-) с картинками ;-) и LOL, а также ссылка "
                          "www.example.com/%1 :-(")
        .arg(n);
}

// Paints what is pending and waits until the X server has taken it.
void paintAndFlush() {
    QApplication::processEvents();
    QGuiApplication::sync();
}

QString pictureName(int index) {
    return QStringLiteral("picture:bench/%1").arg(index);
}

QString html(int n) {
    QString out = QStringLiteral("alice [12:34:56] &gt; ");
    for (const emoticons::Piece& p : emoticons::scan(message(n))) {
        if (p.kind == emoticons::Piece::Picture)
            out += QStringLiteral("<img src=\"%1\" width=19 height=19>").arg(pictureName(p.index));
        else if (p.kind == emoticons::Piece::Text)
            out += p.text.toHtmlEscaped();
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    ProgramFixture program;
    program.start();
    options().setCountMessages(5000);
    FakeServer server;
    if (!connectTo(server, QStringLiteral("me"))) {
        std::fprintf(stderr, "no connection to the test server\n");
        return 1;
    }
    RichView* view = control<RichView>("Memo1");
    int serial = 0;
    while (view->displayLineCount() < 5000) {
        mainWindow()->views().scrollPublicToEnd();
        mainWindow()->views().appendChatLine(QStringLiteral("alice [12:34:56] > ") +
                                             message(serial++) + QStringLiteral("\r\n"));
    }
    paintAndFlush();
    bool arrived = false;
    QObject::connect(view->document(), &QTextDocument::contentsChange, view,
                     [&](int, int, int added) { arrived = arrived || added > 0; });

    QPlainTextEdit floor;
    floor.setFont(view->font());
    floor.resize(view->size());
    floor.setReadOnly(true);
    floor.setMaximumBlockCount(view->document()->blockCount());
    QTextEdit naive;
    naive.setReadOnly(true);
    naive.setFont(view->font());
    naive.resize(view->size());
    for (int i = 0; i < emoticons::kCount; ++i) {
        QImage image(38, 38, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromHsv(i * 22, 200, 230));
        image.setDevicePixelRatio(2);
        naive.document()->addResource(QTextDocument::ImageResource, QUrl(pictureName(i)), image);
    }
    floor.show();
    naive.show();
    if (!QTest::qWaitForWindowExposed(&floor) || !QTest::qWaitForWindowExposed(&naive))
        std::printf("  (a window was not shown)\n");
    {
        // As many lines as the view holds; the naive view as many display lines.
        QString plain, rich;
        for (int i = 0; i < view->document()->blockCount(); ++i)
            plain += QStringLiteral("alice [12:34:56] > ") + message(i) + QLatin1Char('\n');
        floor.setPlainText(plain);
        int paragraphs = view->document()->blockCount();
        for (int round = 0; round < 4; ++round) {
            rich.clear();
            for (int i = 0; i < paragraphs; ++i)
                rich += QStringLiteral("<p>") + html(i) + QStringLiteral("</p>");
            naive.setHtml(rich);
            QApplication::processEvents();
            int lines = 0;
            for (QTextBlock b = naive.document()->begin(); b.isValid(); b = b.next()) {
                naive.document()->documentLayout()->blockBoundingRect(b);
                lines += b.layout() ? qMax(1, b.layout()->lineCount()) : 1;
            }
            if (lines >= 5000)
                break;
            paragraphs = paragraphs * 5000 / qMax(1, lines) + 1;
        }
    }
    for (QAbstractScrollArea* area :
         {static_cast<QAbstractScrollArea*>(&floor), static_cast<QAbstractScrollArea*>(&naive)})
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    paintAndFlush();

    std::vector<double> real, bare, rich;
    const auto perLine = [](QElapsedTimer& clock) {
        return double(clock.nsecsElapsed()) / 1e6 / kPerBatch;
    };
    bool lost = false;
    for (int b = 0; b < batches && !lost; ++b) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kPerBatch; ++i) {
            arrived = false;
            server.sendText(QStringLiteral("#Malice;") + message(serial++));
            QElapsedTimer wait;
            wait.start();
            while (!arrived && wait.elapsed() < 5000)
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            lost = lost || !arrived;
            paintAndFlush();
        }
        real.push_back(perLine(clock));

        clock.start();
        for (int i = 0; i < kPerBatch; ++i) {
            floor.appendPlainText(QStringLiteral("alice [12:34:56] > ") + message(serial++));
            floor.verticalScrollBar()->setValue(floor.verticalScrollBar()->maximum());
            paintAndFlush();
        }
        bare.push_back(perLine(clock));

        clock.start();
        for (int i = 0; i < kPerBatch; ++i) {
            naive.append(html(serial++));
            naive.verticalScrollBar()->setValue(naive.verticalScrollBar()->maximum());
            paintAndFlush();
        }
        rich.push_back(perLine(clock));
    }
    if (lost)
        std::printf("  (a line did not arrive)\n");
    if (view->displayLineCount() > 5000)
        std::printf("  (the view grew past its limit: %d)\n", view->displayLineCount());
    const bench::Spread r = bench::spread(real), f = bench::spread(bare), n = bench::spread(rich);
    std::printf("platform: %s; ms per line at 5000 display lines, painted and flushed; "
                "median (min-max) of %d batches of %d\n",
                qPrintable(QGuiApplication::platformName()), batches, kPerBatch);
    std::printf("%-44s %s\n", "main window, \"#M\" from the server",
                bench::show(r, "%.3f").c_str());
    std::printf("%-44s %s\n", "floor: QPlainTextEdit::appendPlainText",
                bench::show(f, "%.3f").c_str());
    std::printf("%-44s %s\n", "naive: QTextEdit::append of HTML", bench::show(n, "%.3f").c_str());
    std::printf("real vs naive: %.1fx faster (target >= 15x)\n", n.median / r.median);
    std::printf("real vs floor: %.2fx (target <= 1.3x)\n", r.median / f.median);
    program.stop();
    return 0;
}
