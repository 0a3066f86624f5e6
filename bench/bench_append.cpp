// Time to append one emoticon chat line (5 text runs, 4 pictures, 1 link) to a conversation
// view that already holds many display lines, with layout, scrolling and painting counted:
// after every append the view is repainted and pending events are processed.
//
// Three ways are measured side by side:
//   one edit     RichView::insertLine, the whole line in one edit (what the windows use)
//   per piece    RichView::insertRun / insertPicture, one edit per run and per picture
//   naive        QTextEdit::append of the line as HTML with <img>, into a QTextEdit that holds
//                as many lines
// The RichViews are trimmed to the held number of display lines, as the windows trim them.
// The ratios come last.
//
// Run under a real X server to count real painting, e.g.
//   xvfb-run -a -s '-screen 0 1280x1024x24' ./bench_append
// or offscreen: QT_QPA_PLATFORM=offscreen ./bench_append
#include "core/emoticons.h"
#include "platform/richview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <cstdio>
#include <functional>

namespace {

constexpr QSize kViewSize(600, 400);
constexpr int kMeasured = 60; // appends per batch

QString sampleLine(int n) {
    return QStringLiteral("alice [12:34:56] > Сообщение номер %1 :-) с картинками ;-) и LOL, "
                          "а также ссылка www.example.com/%1 :-(\r\n")
        .arg(n);
}

// 19 × 19 pictures at twice the density, one colour per emoticon.
QImage picture(int index) {
    QImage image(38, 38, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv(index * 22, 200, 230));
    image.setDevicePixelRatio(2);
    return image;
}

QString pictureName(int index) {
    return QStringLiteral("picture:bench/%1").arg(index);
}

QFont viewFont() {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    return font;
}

// A RichView in a window of its own, trimmed to a number of display lines.
struct RichSubject {
    RichView view;
    int limit = 0;
    bool trimming = false;
    bool onePerLine = true;

    RichSubject() {
        view.setFont(viewFont());
        view.resize(kViewSize);
        view.show();
        QObject::connect(view.document(), &QTextDocument::contentsChanged, &view, [this] {
            if (limit <= 0 || trimming)
                return;
            trimming = true;
            const int excess = view.displayLineCount() - limit;
            if (excess > 0)
                view.deleteFirstLines(excess);
            trimming = false;
        });
    }

    // As the window renders a public message: caret to the end, then the line.
    void append(int n) {
        view.scrollToEnd();
        QTextCharFormat format;
        format.setFont(viewFont());
        const QList<emoticons::Piece> pieces = emoticons::scan(sampleLine(n));
        if (onePerLine) {
            QList<RichView::LinePiece> line;
            for (const emoticons::Piece& p : pieces) {
                if (p.kind == emoticons::Piece::Picture)
                    line.append(RichView::LinePiece::picture(pictureName(p.index), picture(p.index),
                                                             QSize(19, 19), p.text));
                else if (p.kind == emoticons::Piece::Text)
                    line.append(RichView::LinePiece::run(p.text, format));
            }
            view.insertLine(line);
        } else {
            for (const emoticons::Piece& p : pieces) {
                if (p.kind == emoticons::Piece::Picture)
                    view.insertPicture(pictureName(p.index), picture(p.index), 19, 19, p.text);
                else if (p.kind == emoticons::Piece::Text)
                    view.insertRun(p.text, format);
            }
        }
    }

    QWidget* viewport() { return view.viewport(); }
    int displayLines() const { return view.displayLineCount(); }
};

// The line as HTML, pictures as <img> of document resources.
QString sampleHtml(int n) {
    QString html;
    for (const emoticons::Piece& p : emoticons::scan(sampleLine(n))) {
        if (p.kind == emoticons::Piece::Picture)
            html += QStringLiteral("<img src=\"%1\" width=19 height=19>").arg(pictureName(p.index));
        else if (p.kind == emoticons::Piece::Text)
            html += QString(p.text).remove(QLatin1String("\r\n")).toHtmlEscaped();
    }
    return html;
}

struct NaiveSubject {
    QTextEdit view;

    NaiveSubject() {
        view.setReadOnly(true);
        view.setFont(viewFont());
        view.resize(kViewSize);
        view.show();
        for (int i = 0; i < emoticons::Count; ++i)
            view.document()->addResource(QTextDocument::ImageResource, QUrl(pictureName(i)),
                                         picture(i));
    }

    void append(int n) { view.append(sampleHtml(n)); }
    QWidget* viewport() { return view.viewport(); }
    int displayLines() const {
        int lines = 0;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            lines += b.layout() ? qMax(1, b.layout()->lineCount()) : 1;
        return lines;
    }
};

// Lets the view lay out, scroll and paint what the append changed, as the event loop would.
template <typename Subject> void settle(Subject&) {
    QApplication::processEvents();
}

// Milliseconds per append, painting included: the best of three batches.
template <typename Subject> double timed(Subject& subject, int& serial) {
    double best = 1e9;
    for (int batch = 0; batch < 3; ++batch) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kMeasured; ++i) {
            subject.append(serial++);
            settle(subject);
        }
        best = qMin(best, double(clock.nsecsElapsed()) / 1e6 / kMeasured);
    }
    return best;
}

// Milliseconds per append for the edit alone, painting left until after the batch.
template <typename Subject> double timedEditOnly(Subject& subject, int& serial) {
    double best = 1e9;
    for (int batch = 0; batch < 3; ++batch) {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kMeasured; ++i)
            subject.append(serial++);
        best = qMin(best, double(clock.nsecsElapsed()) / 1e6 / kMeasured);
        settle(subject);
    }
    return best;
}

struct Figures {
    double total = 0; // painting included
    double edit = 0;  // the edit alone
};

// A RichView filled to held display lines, then timed at that limit.
Figures richAt(int held, bool onePerLine) {
    RichSubject subject;
    subject.onePerLine = onePerLine;
    if (!QTest::qWaitForWindowExposed(&subject.view))
        std::printf("  (the window was not shown)\n");
    int serial = 0;
    while (subject.displayLines() < held)
        subject.append(serial++);
    subject.limit = subject.displayLines();
    settle(subject);
    Figures figures;
    figures.total = timed(subject, serial);
    figures.edit = timedEditOnly(subject, serial);
    if (subject.displayLines() > subject.limit)
        std::printf("  (the view grew past its limit: %d)\n", subject.displayLines());
    return figures;
}

// A naive QTextEdit holding as many chat lines as the RichView held display lines.
Figures naiveAt(int held) {
    NaiveSubject subject;
    if (!QTest::qWaitForWindowExposed(&subject.view))
        std::printf("  (the window was not shown)\n");
    QString html;
    int serial = 0;
    // Each sample line wraps into two display lines at this width.
    for (; serial < held / 2; ++serial)
        html += QStringLiteral("<p>") + sampleHtml(serial) + QStringLiteral("</p>");
    subject.view.setHtml(html);
    subject.view.verticalScrollBar()->setValue(subject.view.verticalScrollBar()->maximum());
    settle(subject);
    Figures figures;
    figures.total = timed(subject, serial);
    figures.edit = timedEditOnly(subject, serial);
    std::printf("  (naive view: %d display lines)\n", subject.displayLines());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("platform: %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf(
        "ms per appended line, painting included (line: 5 text runs, 4 pictures, 1 link)\n");

    const Figures oneEdit20 = richAt(20, true);
    const Figures oneEdit5000 = richAt(5000, true);
    const Figures perPiece20 = richAt(20, false);
    const Figures perPiece5000 = richAt(5000, false);
    const Figures naive5000 = naiveAt(5000);

    std::printf("%-30s %12s %12s %12s %12s\n", "", "20 lines", "5000 lines", "20, edit",
                "5000, edit");
    auto row = [](const char* name, const Figures* at20, const Figures& at5000) {
        if (at20)
            std::printf("%-30s %12.3f %12.3f %12.3f %12.3f\n", name, at20->total, at5000.total,
                        at20->edit, at5000.edit);
        else
            std::printf("%-30s %12s %12.3f %12s %12.3f\n", name, "", at5000.total, "", at5000.edit);
    };
    row("RichView, one edit per line", &oneEdit20, oneEdit5000);
    row("RichView, one edit per piece", &perPiece20, perPiece5000);
    row("QTextEdit::append of HTML", nullptr, naive5000);
    std::printf("edit alone at 5000: one edit %.1fx, per piece %.1fx faster than naive\n",
                naive5000.edit / oneEdit5000.edit, naive5000.edit / perPiece5000.edit);
    std::printf(
        "per piece at 5000, painting included: %.1fx faster than naive; %.2fx at 5000 vs 20\n",
        naive5000.total / perPiece5000.total, perPiece5000.total / perPiece20.total);
    std::printf("one edit at 5000 vs naive, painting included: %.1fx faster (target >= 25x)\n",
                naive5000.total / oneEdit5000.total);
    std::printf("one edit at 5000 vs 20 lines, painting included: %.2fx (target <= 1.2x)\n",
                oneEdit5000.total / oneEdit20.total);
    return 0;
}
