// The conversation view on its own: where text and pictures go, how links are marked and
// which of them may be opened, how display lines are counted and trimmed, and how pictures
// are painted.
#include "platform/richview.h"

#include "platform/finddialog.h"
#include "platform/skinmanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>

namespace {

// The marked links of the view, in order, as their hrefs.
QStringList anchors(const QTextDocument* doc) {
    QStringList out;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                out << it.fragment().charFormat().anchorHref();
    return out;
}

int imageCount(const QTextDocument* doc) {
    int n = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                ++n;
    return n;
}

// 38 × 38 device pixels at ratio 2: one-pixel red and blue squares, so any scaling or
// blurring when painted shows as mixed colours.
QImage checkerboard() {
    QImage image(38, 38, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 38; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    image.setDevicePixelRatio(2);
    return image;
}

// The view painted at twice the density, as a high-density screen would show it.
QImage paintedAtDensity2(RichView& view) {
    QImage shot(view.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(2);
    shot.fill(Qt::white);
    view.viewport()->render(&shot);
    return shot;
}

QPair<int, int> redAndBlue(const QImage& shot) {
    int red = 0, blue = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb p = shot.pixel(x, y);
            red += p == qRgb(255, 0, 0);
            blue += p == qRgb(0, 0, 255);
        }
    return {red, blue};
}

// Text of each display line of the view, top to bottom.
QStringList displayLines(const RichView& view) {
    QStringList out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        view.document()->documentLayout()->blockBoundingRect(b);
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            out << b.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    return out;
}

// The last paragraph that holds text: its first display line's top and its last display
// line's bottom both lie within the viewport.
bool lastLineInView(const RichView& view) {
    QTextBlock last = view.document()->lastBlock();
    while (last.isValid() && last.length() <= 1)
        last = last.previous();
    if (!last.isValid())
        return true;
    QTextCursor start(last), end(last);
    end.movePosition(QTextCursor::EndOfBlock);
    const int height = view.viewport()->height();
    return view.cursorRect(start).top() >= 0 && view.cursorRect(end).bottom() < height;
}

// A chat line of text runs, pictures and a link, ending with a line break.
QList<RichView::LinePiece> chatLine(int n) {
    using Piece = RichView::LinePiece;
    QTextCharFormat format;
    return {
        Piece::run(QStringLiteral("alice> номер %1 ").arg(n), format),
        Piece::picture(QStringLiteral("p"), checkerboard(), QSize(19, 19), QStringLiteral(":-)")),
        Piece::run(QStringLiteral(" и "), format),
        Piece::picture(QStringLiteral("p"), checkerboard(), QSize(19, 19), QStringLiteral(";-)")),
        Piece::run(QStringLiteral(" www.example.com/%1\r\n").arg(n), format)};
}

} // namespace

class tst_RichView : public QObject {
    Q_OBJECT
private slots:
    void insertsAtSelectionStartWithoutReplacing();
    void insertingDoesNotScroll();
    void serverMarkupStaysText();
    void marksWebLinks_data();
    void marksWebLinks();
    void linkToOpen_data();
    void linkToOpen();
    void clickOnLinkReportsIt();
    void countsDisplayLines();
    void deletesFirstDisplayLineOfWrappedParagraph();
    void recountsAfterWidthChange();
    void picturesArePaintedCrisp();
    void insertsALineInOneEdit();
    void textAsReceivedKeepsCodesAndCharacters();
    void newTextComesIntoView_data();
    void newTextComesIntoView();
    void readerWhoScrolledUpStays();
    void viewOnHiddenPageShowsItsEnd();
    void shownPixelsMatchAFreshPainting_data();
    void shownPixelsMatchAFreshPainting();
    void trimmingAfterAHugeParagraph();
    void relayableLineStaysOneParagraph();
    void findAcrossSplitPieces_data();
    void findAcrossSplitPieces();
};

void tst_RichView::insertsAtSelectionStartWithoutReplacing() {
    RichView view;
    view.insertRun(QStringLiteral("abcd"), QTextCharFormat());
    QTextCursor selection(view.document());
    selection.setPosition(1);
    selection.setPosition(3, QTextCursor::KeepAnchor); // "bc"
    view.setTextCursor(selection);

    view.insertRun(QStringLiteral("X"), QTextCharFormat());
    QCOMPARE(view.toPlainText(), QStringLiteral("aXbcd"));
    QVERIFY(!view.textCursor().hasSelection());
    QCOMPARE(view.textCursor().position(), 2);

    view.insertPicture(QStringLiteral("p"), checkerboard(), 19, 19);
    QCOMPARE(view.toPlainText(),
             QStringLiteral("aX") + QChar::ObjectReplacementCharacter + QStringLiteral("bcd"));
    QCOMPARE(view.textCursor().position(), 3);
    QTextCursor at(view.document());
    at.setPosition(3); // the format of the character before position 3
    const QTextImageFormat picture = at.charFormat().toImageFormat();
    QVERIFY(picture.isValid());
    QCOMPARE(picture.name(), QStringLiteral("p"));
    QCOMPARE(QSizeF(picture.width(), picture.height()), QSizeF(19, 19));

    // Line breaks as CR LF or a lone CR become one paragraph break each.
    view.insertRun(QStringLiteral("1\r\n2\r3"), QTextCharFormat());
    QCOMPARE(view.textAsReceived(), QStringLiteral("aX1\n2\n3bcd"));
    QCOMPARE(view.textCursor().position(), 8);
}

void tst_RichView::insertingDoesNotScroll() {
    RichView view;
    view.resize(300, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 50; ++i)
        view.insertRun(QStringLiteral("line %1\n").arg(i), QTextCharFormat());
    view.verticalScrollBar()->setValue(0);
    view.scrollToEnd();
    QVERIFY(view.verticalScrollBar()->value() > 0);
    view.verticalScrollBar()->setValue(3);

    // The caret is at the end, out of sight; the new text goes there and the view stays.
    view.insertRun(QStringLiteral("more\n"), QTextCharFormat());
    view.insertPicture(QStringLiteral("p"), checkerboard(), 19, 19);
    QCOMPARE(view.verticalScrollBar()->value(), 3);

    // Also when the caret has to be moved because something was selected.
    QTextCursor selection(view.document());
    selection.movePosition(QTextCursor::End);
    selection.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    view.verticalScrollBar()->setValue(3);
    view.insertRun(QStringLiteral("x"), QTextCharFormat());
    QCOMPARE(view.verticalScrollBar()->value(), 3);
    QVERIFY(!view.textCursor().hasSelection());
}

void tst_RichView::serverMarkupStaysText() {
    RichView view;
    const QString markup = QStringLiteral(
        "<b>x</b><img src=\"file:///etc/passwd\"><a href=\"javascript:alert(1)\">y</a>&amp;");
    view.insertRun(markup, QTextCharFormat());
    QCOMPARE(view.toPlainText(), markup);
    QCOMPARE(imageCount(view.document()), 0);
    QVERIFY(anchors(view.document()).isEmpty());
}

void tst_RichView::marksWebLinks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("http") << "see http://example.com/a?b=1 now"
                          << QStringList{"http://example.com/a?b=1"};
    QTest::newRow("https, upper case")
        << "HTTPS://EXAMPLE.COM" << QStringList{"HTTPS://EXAMPLE.COM"};
    QTest::newRow("ftp") << "ftp://files.example.org/x.zip"
                         << QStringList{"ftp://files.example.org/x.zip"};
    QTest::newRow("www") << "на www.example.ru/путь!" << QStringList{"www.example.ru/путь"};
    QTest::newRow("sentence end") << "go to http://a.example.com."
                                  << QStringList{"http://a.example.com"};
    QTest::newRow("two") << "http://a.com и www.b.com" << QStringList{"http://a.com", "www.b.com"};
    QTest::newRow("file") << "file:///etc/passwd" << QStringList{};
    QTest::newRow("javascript") << "javascript:alert(1)" << QStringList{};
    QTest::newRow("mailto") << "mailto:a@example.com" << QStringList{};
    QTest::newRow("no host") << "http:///etc/passwd" << QStringList{};
    QTest::newRow("plain words") << "just www and http" << QStringList{};
}

void tst_RichView::marksWebLinks() {
    QFETCH(QString, text);
    QFETCH(QStringList, links);
    RichView view;
    view.insertRun(text, QTextCharFormat());
    QCOMPARE(view.toPlainText(), text);
    QCOMPARE(anchors(view.document()), links);
}

void tst_RichView::linkToOpen_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");
    QTest::newRow("http") << "http://example.com/x"
                          << "http://example.com/x";
    QTest::newRow("https") << "https://example.com"
                           << "https://example.com";
    QTest::newRow("ftp") << "ftp://example.org/f"
                         << "ftp://example.org/f";
    QTest::newRow("www") << "www.example.com/a"
                         << "http://www.example.com/a";
    QTest::newRow("WWW") << "WWW.EXAMPLE.COM"
                         << "http://www.example.com";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>"
                          << "";
    QTest::newRow("mailto") << "mailto:a@example.com"
                            << "";
    QTest::newRow("no host") << "http:///etc/passwd"
                             << "";
    QTest::newRow("relative") << "etc/passwd"
                              << "";
    QTest::newRow("program") << "/usr/bin/xterm"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_RichView::linkToOpen() {
    QFETCH(QString, link);
    QFETCH(QString, opened);
    const QUrl url = webLinkToOpen(link);
    QCOMPARE(url.isEmpty() ? QString() : url.toString(), opened);
}

void tst_RichView::clickOnLinkReportsIt() {
    RichView view;
    view.resize(400, 100);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy clicks(&view, &RichView::urlClick);
    view.insertRun(QStringLiteral("go www.example.com now"), QTextCharFormat());

    QTextCursor onLink(view.document());
    onLink.setPosition(8);
    const QPoint link = view.cursorRect(onLink).center();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, link);
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).toString(), QStringLiteral("www.example.com"));

    QTextCursor onText(view.document());
    onText.setPosition(1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(onText).center());
    QCOMPARE(clicks.count(), 1);

    // Dragging across the link to select it is no click.
    QTextCursor linkStart(view.document()), linkEnd(view.document());
    linkStart.setPosition(4);
    linkEnd.setPosition(17);
    const QPoint from = view.cursorRect(linkStart).center() + QPoint(2, 0);
    const QPoint to = view.cursorRect(linkEnd).center() - QPoint(2, 0);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, view.viewport()->mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(clicks.count(), 1);
    QVERIFY(view.textCursor().hasSelection());
}

void tst_RichView::countsDisplayLines() {
    RichView view;
    view.resize(200, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.displayLineCount(), 0);
    view.insertRun(QStringLiteral("a\r\n"), QTextCharFormat());
    QCOMPARE(view.displayLineCount(), 1); // the empty last line does not count
    view.insertRun(QStringLiteral("b"), QTextCharFormat());
    QCOMPARE(view.displayLineCount(), 2);

    // A paragraph that wraps counts with all of its lines.
    view.insertRun(QStringLiteral("\n") + QStringLiteral("word ").repeated(60), QTextCharFormat());
    const int lines = displayLines(view).size();
    QVERIFY(lines > 4);
    QCOMPARE(view.displayLineCount(), lines);

    // Loading text whole (as the history does) counts too; clearing gives nothing.
    view.setPlainText(QStringLiteral("1\n2\n3\n"));
    QCOMPARE(view.displayLineCount(), 3);
    view.clear();
    QCOMPARE(view.displayLineCount(), 0);
    view.insertRun(QStringLiteral("x"), QTextCharFormat());
    QCOMPARE(view.displayLineCount(), 1);
}

void tst_RichView::deletesFirstDisplayLineOfWrappedParagraph() {
    RichView view;
    view.resize(200, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.insertRun(QStringLiteral("word ").repeated(30) + QStringLiteral("\nlast"),
                   QTextCharFormat());
    const QStringList before = displayLines(view);
    QVERIFY(before.size() > 3);
    QCOMPARE(view.displayLineCount(), before.size());

    view.deleteFirstLine();
    QCOMPARE(displayLines(view), before.mid(1));
    QCOMPARE(view.displayLineCount(), before.size() - 1);

    while (view.displayLineCount() > 1)
        view.deleteFirstLine();
    QCOMPARE(view.toPlainText(), QStringLiteral("last"));
    view.deleteFirstLine();
    QCOMPARE(view.toPlainText(), QString());
    QCOMPARE(view.displayLineCount(), 0);
}

void tst_RichView::recountsAfterWidthChange() {
    RichView view;
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.insertRun(QStringLiteral("word ").repeated(40), QTextCharFormat());
    const int wide = view.displayLineCount();
    view.resize(200, 300);
    QApplication::processEvents();
    QVERIFY(view.displayLineCount() > wide);
    QCOMPARE(view.displayLineCount(), displayLines(view).size());
}

void tst_RichView::picturesArePaintedCrisp() {
    RichView view;
    view.resize(200, 80);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.insertRun(QStringLiteral("Привет "), QTextCharFormat());
    view.insertPicture(QStringLiteral("picture:test/0"), checkerboard(), 19, 19);
    view.insertRun(QStringLiteral(" и ещё"), QTextCharFormat());

    // Every device pixel of the picture arrives unchanged: 38 × 38 of them, half red, half
    // blue.
    QCOMPARE(redAndBlue(paintedAtDensity2(view)), qMakePair(38 * 38 / 2, 38 * 38 / 2));

    // Clearing drops nothing the view needs: a picture inserted afterwards is painted too.
    view.clear();
    QCOMPARE(redAndBlue(paintedAtDensity2(view)), qMakePair(0, 0));
    view.insertPicture(QStringLiteral("picture:test/0"), checkerboard(), 19, 19);
    QCOMPARE(redAndBlue(paintedAtDensity2(view)), qMakePair(38 * 38 / 2, 38 * 38 / 2));
}

void tst_RichView::insertsALineInOneEdit() {
    RichView view;
    view.resize(600, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.insertRun(QStringLiteral("ab"), QTextCharFormat());
    QTextCursor selection(view.document());
    selection.setPosition(1);
    selection.setPosition(2, QTextCursor::KeepAnchor); // "b"
    view.setTextCursor(selection);

    QSignalSpy changes(view.document(), &QTextDocument::contentsChanged);
    int linesWhenNotified = -1;
    connect(view.document(), &QTextDocument::contentsChanged, &view,
            [&] { linesWhenNotified = view.displayLineCount(); });
    view.insertLine(chatLine(1));

    // One notification for the whole line, with the line already counted.
    QCOMPARE(changes.count(), 1);
    QCOMPARE(linesWhenNotified, 2);
    QCOMPARE(view.toPlainText(), QStringLiteral("aalice> номер 1 ") +
                                     QChar::ObjectReplacementCharacter + QStringLiteral(" и ") +
                                     QChar::ObjectReplacementCharacter +
                                     QStringLiteral(" www.example.com/1\nb"));
    QCOMPARE(imageCount(view.document()), 2);
    QCOMPARE(anchors(view.document()), QStringList{"www.example.com/1"});
    QVERIFY(!view.textCursor().hasSelection());
    QCOMPARE(view.textCursor().position(), view.toPlainText().size() - 1); // before the "b"

    // An empty line changes nothing.
    view.insertLine({});
    QCOMPARE(changes.count(), 1);
}

void tst_RichView::textAsReceivedKeepsCodesAndCharacters() {
    using Piece = RichView::LinePiece;
    RichView view;
    view.resize(300, 200);
    const QString nbsp(QChar::Nbsp);
    const QString endless(500, QLatin1Char('x')); // gets break chances inside the view
    view.setPlainText(QStringLiteral("из истории:)\n"));
    view.scrollToEnd();
    view.insertLine({Piece::run(QStringLiteral("привет") + nbsp, QTextCharFormat()),
                     Piece::picture("a", checkerboard(), QSize(19, 19), ":)"),
                     Piece::picture("a", checkerboard(), QSize(19, 19), ":)"),
                     Piece::picture("b", checkerboard(), QSize(19, 19), "LOL"),
                     Piece::run(" " + endless + "\r\n", QTextCharFormat())});
    view.appendLine(QStringLiteral("Server> ") + nbsp + endless);
    view.insertPicture("c", checkerboard(), 19, 19, ":-(");
    view.insertPicture("d", checkerboard(), 19, 19); // no code: nothing to keep

    QCOMPARE(view.textAsReceived(), QStringLiteral("из истории:)\nпривет") + nbsp + ":):)LOL " +
                                        endless + "\nServer> " + nbsp + endless + "\n:-(");

    // Trimmed from the top, the remaining pictures keep their codes.
    view.deleteFirstLines(1);
    QVERIFY(view.textAsReceived().startsWith(QStringLiteral("привет") + nbsp + ":):)LOL "));
}

void tst_RichView::newTextComesIntoView_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("limit"); // display lines kept, trimmed from the top; 0: no limit
    QTest::newRow("notices") << "notice" << 0;
    QTest::newRow("lines with pictures") << "line" << 0;
    QTest::newRow("lines with pictures at the limit") << "line" << 30;
    QTest::newRow("piece by piece") << "pieces" << 0;
    QTest::newRow("long wrapped lines") << "long" << 0;
    QTest::newRow("history load") << "history" << 0;
}

// A view whose end is in sight shows all of each new line at its end, after layout.
void tst_RichView::newTextComesIntoView() {
    QFETCH(QString, kind);
    QFETCH(int, limit);
    RichView view;
    view.resize(260, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    bool trimming = false;
    connect(view.document(), &QTextDocument::contentsChanged, &view, [&] {
        if (limit == 0 || trimming)
            return;
        trimming = true;
        view.deleteFirstLines(view.displayLineCount() - limit);
        trimming = false;
    });

    for (int i = 0; i < 60; ++i) {
        if (kind == "notice") {
            view.appendLine(QStringLiteral("Server> пользователь %1 вошёл").arg(i));
        } else if (kind == "line") {
            view.insertLine(chatLine(i));
        } else if (kind == "pieces") {
            for (const RichView::LinePiece& p : chatLine(i))
                if (p.kind == RichView::LinePiece::Picture)
                    view.insertPicture(p.name, p.image, p.size.width(), p.size.height());
                else
                    view.insertRun(p.text, p.format);
        } else if (kind == "long") {
            view.insertRun(QStringLiteral("слово ").repeated(30) + "\r\n", QTextCharFormat());
        } else if (kind == "history") {
            view.clear();
            view.setPlainText(QStringLiteral("строка истории\n").repeated(200 + i));
        }
        QApplication::processEvents();
        QVERIFY2(lastLineInView(view), qPrintable(QStringLiteral("after line %1").arg(i)));
    }
    QVERIFY(view.verticalScrollBar()->value() > 0);
    if (limit > 0)
        QVERIFY(view.displayLineCount() <= limit);
}

// Someone reading further up is not pulled down by new lines, whichever way they come.
void tst_RichView::readerWhoScrolledUpStays() {
    RichView view;
    view.resize(260, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int i = 0; i < 40; ++i)
        view.insertLine(chatLine(i));
    view.verticalScrollBar()->setValue(5);

    view.insertLine(chatLine(40));
    view.appendLine(QStringLiteral("Server> уведомление"));
    view.insertRun(QStringLiteral("ещё\r\n"), QTextCharFormat());
    QApplication::processEvents();
    QCOMPARE(view.verticalScrollBar()->value(), 5);

    // Back at the end, the view follows again.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    view.insertLine(chatLine(41));
    QApplication::processEvents();
    QVERIFY(lastLineInView(view));
}

// Lines that arrive while the view's page is not shown are in view when it is shown.
void tst_RichView::viewOnHiddenPageShowsItsEnd() {
    QTabWidget pages;
    pages.resize(260, 170);
    auto* shown = new RichView;
    auto* hidden = new RichView;
    pages.addTab(shown, QStringLiteral("Общий чат"));
    pages.addTab(hidden, QStringLiteral("Личный чат"));
    pages.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pages));
    for (int i = 0; i < 40; ++i) {
        hidden->insertLine(chatLine(i));
        hidden->appendLine(QStringLiteral("Server> уведомление %1").arg(i));
    }
    pages.setCurrentWidget(hidden);
    QApplication::processEvents();
    QVERIFY(lastLineInView(*hidden));
    hidden->insertLine(chatLine(40));
    QApplication::processEvents();
    QVERIFY(lastLineInView(*hidden));
}

void tst_RichView::shownPixelsMatchAFreshPainting_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("limit"); // display lines kept; 0: no trimming
    QTest::addColumn<bool>("select");
    QTest::addColumn<QString>("skin"); // "": no style sheet
    QTest::newRow("growing, one edit per line") << "line" << 0 << false << QString();
    QTest::newRow("trimmed far above") << "line" << 40 << false << QString();
    QTest::newRow("one edit per piece, trimmed") << "pieces" << 40 << false << QString();
    QTest::newRow("trimmed within sight") << "line" << 3 << false << QString();
    QTest::newRow("with a selection") << "line" << 40 << true << QString();
    // Under a skin's style sheet the text area paints its field colour itself.
    for (const QString& skin : SkinManager::internalSkinNames())
        QTest::addRow("skin %s, trimmed far above", qPrintable(skin))
            << "line" << 40 << false << skin;
    QTest::newRow("skin, trimmed within sight")
        << "line" << 3 << false << SkinManager::internalSkinNames().first();
}

// Lines that scroll up as new ones arrive may be moved on the screen rather than painted
// again; what the screen shows must be what a full painting of the view gives.
void tst_RichView::shownPixelsMatchAFreshPainting() {
    QFETCH(QString, kind);
    QFETCH(int, limit);
    QFETCH(bool, select);
    QFETCH(QString, skin);
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    if (!skin.isEmpty())
        qApp->setStyleSheet(SkinManager::styleSheet(skin));
    RichView view;
    view.resize(260, 150);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    bool trimming = false;
    connect(view.document(), &QTextDocument::contentsChanged, &view, [&] {
        if (limit == 0 || trimming)
            return;
        trimming = true;
        view.deleteFirstLines(view.displayLineCount() - limit);
        trimming = false;
    });
    auto add = [&](int i) {
        if (kind == "line") {
            view.insertLine(chatLine(i));
        } else {
            for (const RichView::LinePiece& p : chatLine(i))
                if (p.kind == RichView::LinePiece::Picture)
                    view.insertPicture(p.name, p.image, p.size.width(), p.size.height());
                else
                    view.insertRun(p.text, p.format);
        }
    };
    for (int i = 0; i < 30; ++i)
        add(i);
    QApplication::processEvents();
    if (select) {
        QTextCursor selection(view.document());
        selection.movePosition(QTextCursor::End);
        selection.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor, 3);
        view.setTextCursor(selection);
        QApplication::processEvents();
    }
    for (int i = 30; i < 45; ++i) {
        add(i);
        QApplication::processEvents();
        const QRect area(view.viewport()->mapTo(&view, QPoint(0, 0)), view.viewport()->size());
        const QImage shown = view.screen()
                                 ->grabWindow(view.winId())
                                 .toImage()
                                 .copy(area)
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage painted =
            view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), painted.size());
        QVERIFY2(shown == painted, qPrintable(QStringLiteral("after line %1").arg(i)));
    }
    if (!skin.isEmpty()) {
        // Past the end of the text the view shows the field as the style sheet paints it
        // where the text area leaves its background to the view (the reference painting).
        const QPoint emptyCorner = view.viewport()->mapTo(
            &view, QPoint(view.viewport()->width() - 3, view.viewport()->height() - 3));
        const QColor shown =
            view.screen()->grabWindow(view.winId()).toImage().pixelColor(emptyCorner);
        QVERIFY(view.viewport()->testAttribute(Qt::WA_OpaquePaintEvent));
        view.viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
        QCOMPARE(shown, view.grab().toImage().pixelColor(emptyCorner));
    }
    // The scroll bar spans the document as it now is: a new size of the view sets the range
    // afresh from the layout, and going back to the old size must give the range shown.
    QScrollBar* bar = view.verticalScrollBar();
    const int maximum = bar->maximum();
    view.resize(view.width(), view.height() + 7);
    QApplication::processEvents();
    view.resize(view.width(), view.height() - 7);
    QApplication::processEvents();
    QCOMPARE(bar->maximum(), maximum);
}

namespace {
// The display lines of a view from the top, as the text each holds.
QStringList shownLines(const RichView& view) {
    QStringList lines;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
        const QTextLayout* layout = b.layout();
        view.document()->documentLayout()->blockBoundingRect(b);
        for (int i = 0; i < layout->lineCount(); ++i)
            lines << b.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    if (!lines.isEmpty() && view.document()->lastBlock().length() <= 1)
        lines.removeLast(); // the empty last line
    return lines;
}

// Trims the view from the top to at most limit display lines after every change, as the
// conversation views do.
void keepAtMost(RichView& view, int limit) {
    auto trimming = std::make_shared<bool>(false);
    QObject::connect(view.document(), &QTextDocument::contentsChanged, &view,
                     [&view, limit, trimming] {
                         if (*trimming)
                             return;
                         *trimming = true;
                         while (view.displayLineCount() > limit)
                             view.deleteFirstLines(view.displayLineCount() - limit);
                         *trimming = false;
                     });
}

// Two views of the same size on the screen, the first trimmed to limit display lines.
bool showTrimmedAndWhole(RichView& trimmed, RichView& whole, int limit) {
    for (RichView* v : {&trimmed, &whole}) {
        v->resize(320, 200);
        v->show();
        if (!QTest::qWaitForWindowExposed(v))
            return false;
    }
    keepAtMost(trimmed, limit);
    return true;
}

// A paragraph far longer than a view of 1000 lines holds: numbered words, then one long
// word and an end.
QString hugeParagraph() {
    QString huge;
    for (int i = 0; huge.size() < 200000; ++i)
        huge += QStringLiteral("слово%1 ").arg(i);
    return huge + QString(700, QLatin1Char('x')) + QStringLiteral(" конец");
}
} // namespace

// A paragraph far longer than the view's limit, then short lines: at each step the trimmed
// view shows exactly the last display lines of everything said, as an untrimmed view of the
// same width lays them out; the text, the copy and a change of width agree with it.
// The longest line the chat server relays wraps as one paragraph: no display line of it ends
// early where a piece would.
void tst_RichView::relayableLineStaysOneParagraph() {
    QString line;
    for (int i = 0; line.size() < 32 * 1024 - 100; ++i)
        line += QStringLiteral("слово%1 ").arg(i);
    RichView view;
    view.insertRun(QStringLiteral("первая\r\n") + line, QTextCharFormat());
    QCOMPARE(view.document()->blockCount(), 2);
    QCOMPARE(view.textAsReceived(), QStringLiteral("первая\n") + line);
}

void tst_RichView::trimmingAfterAHugeParagraph() {
    const int limit = 1000;
    RichView trimmed;
    RichView whole;
    QVERIFY(showTrimmedAndWhole(trimmed, whole, limit));
    const QString huge = hugeParagraph();
    const auto say = [&](const QString& line) {
        for (RichView* v : {&trimmed, &whole}) {
            v->scrollToEnd();
            v->insertRun(line + QStringLiteral("\r\n"), QTextCharFormat());
        }
    };
    const auto expectSame = [&](const char* when) {
        const QStringList all = shownLines(whole);
        const QStringList kept = shownLines(trimmed);
        QVERIFY2(kept.size() == qMin(limit, int(all.size())), when);
        QVERIFY2(kept == all.mid(all.size() - kept.size()), when);
        QCOMPARE(trimmed.displayLineCount(), int(kept.size()));
        // The text as received is the end of the whole text, starting where the first shown
        // line starts.
        const QString text = trimmed.textAsReceived();
        QVERIFY2(whole.textAsReceived().endsWith(text), when);
        QVERIFY2(!text.isEmpty(), when);
    };
    say(QStringLiteral("первая строка"));
    say(huge);
    expectSame("after the long paragraph");
    // The long paragraph is held as short paragraphs (which is what keeps its layout and the
    // cuts into it cheap), and is still one line of the text: the comparisons below see
    // that form.
    QVERIFY(trimmed.document()->blockCount() > 20);
    for (QTextBlock b = whole.document()->begin(); b.isValid(); b = b.next())
        QVERIFY2(b.length() < 2000, qPrintable(QString::number(b.length())));
    QVERIFY(whole.textAsReceived().split(QLatin1Char('\n')).contains(huge));
    for (int i = 0; i < 60; ++i) {
        say(QStringLiteral("короткая строка %1").arg(i));
        if (i % 20 == 0)
            expectSame("after short lines");
    }
    expectSame("after 60 short lines");

    // Copying all gives the text, the long paragraph still one line of it.
    trimmed.selectAll();
    trimmed.copy();
    QCOMPARE(QApplication::clipboard()->text(), trimmed.textAsReceived());

    // Narrower, the rest of the long paragraph wraps again as one paragraph.
    for (RichView* v : {&trimmed, &whole})
        v->resize(250, 200);
    QTRY_COMPARE(trimmed.viewport()->width(), whole.viewport()->width());
    say(QStringLiteral("после сужения"));
    expectSame("after the width changed");
}

// After the long paragraph has been cut and split into pieces, the find dialog finds across
// the pieces exactly as in a view that holds the paragraph whole: every two-word phrase left
// is found, and around the pieces' boundaries the whole view and the split one agree in
// either direction, for whole words and for the letter case.
void tst_RichView::findAcrossSplitPieces_data() {
    QTest::addColumn<bool>("up");
    QTest::addColumn<bool>("wholeWords");
    QTest::addColumn<bool>("matchCase");
    QTest::newRow("down") << false << false << false;
    QTest::newRow("up") << true << false << false;
    QTest::newRow("whole words") << false << true << false;
    QTest::newRow("whole words, up") << true << true << false;
    QTest::newRow("match case") << false << false << true;
}

void tst_RichView::findAcrossSplitPieces() {
    QFETCH(bool, up);
    QFETCH(bool, wholeWords);
    QFETCH(bool, matchCase);
    RichView trimmed;
    RichView whole;
    QVERIFY(showTrimmedAndWhole(trimmed, whole, 1000));
    for (RichView* v : {&trimmed, &whole}) {
        v->insertRun(QStringLiteral("первая строка\r\n") + hugeParagraph() +
                         QStringLiteral("\r\nпоследняя строка\r\n"),
                     QTextCharFormat());
    }
    QVERIFY(trimmed.document()->blockCount() > 20); // held in pieces

    // The words left in the trimmed view, and which phrases of two straddle two pieces.
    const QString kept = trimmed.textAsReceived();
    QStringList words = kept.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    words = words.filter(QRegularExpression(QStringLiteral("^слово\\d+$")));
    words.removeFirst(); // maybe cut in the middle
    QVERIFY(words.size() > 1000);
    QStringList phrases;
    QStringList straddling;
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        const QString phrase = words[i] + QLatin1Char(' ') + words[i + 1];
        phrases << phrase;
        bool inOnePiece = false;
        for (QTextBlock b = trimmed.document()->begin(); b.isValid() && !inOnePiece; b = b.next())
            inOnePiece = b.text().contains(phrase);
        if (!inOnePiece)
            straddling << phrase;
    }
    QVERIFY(straddling.size() > 10);

    FindDialog* dialogs[2] = {new FindDialog(&trimmed, &trimmed), new FindDialog(&whole, &whole)};
    for (FindDialog* dialog : dialogs) {
        for (QAbstractButton* box : dialog->findChildren<QAbstractButton*>()) {
            if (box->text() == QStringLiteral("Вверх"))
                box->setChecked(up);
            else if (box->text() == QStringLiteral("Только слово целиком"))
                box->setChecked(wholeWords);
            else if (box->text() == QStringLiteral("С учетом регистра"))
                box->setChecked(matchCase);
        }
    }
    // The text a find selects, as the user reads it ("" when nothing is found), and the
    // text behind it, which tells where it was found.
    const auto find = [&](int view, const QString& text) {
        RichView* v = view == 0 ? &trimmed : &whole;
        QTextCursor caret(v->document());
        caret.movePosition(up ? QTextCursor::End : QTextCursor::Start);
        v->setTextCursor(caret);
        dialogs[view]->setFindText(text);
        if (!dialogs[view]->findNext())
            return QString();
        QTextCursor after = v->textCursor();
        after.setPosition(after.selectionEnd());
        after.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 40);
        const auto readable = [](QString text) {
            text.remove(QChar::ParagraphSeparator);
            return text.remove(QChar(0x200B));
        };
        return readable(v->textCursor().selectedText()) + QLatin1Char('|') +
               readable(after.selectedText()).left(20);
    };
    if (!up && !wholeWords && !matchCase) {
        for (const QString& phrase : std::as_const(phrases)) {
            const QString found = find(0, phrase);
            QVERIFY2(found.startsWith(phrase + QLatin1Char('|')), qPrintable(phrase));
        }
    }
    for (const QString& phrase : std::as_const(straddling)) {
        // The phrase, a part of it that ends and starts inside words, and in other letters.
        const QString part = phrase.mid(2, phrase.size() - 4);
        for (const QString& probe : {phrase, part, phrase.toUpper()}) {
            const QString inWhole = find(1, probe);
            QCOMPARE(find(0, probe), inWhole);
            if (probe == phrase)
                QVERIFY(!inWhole.isEmpty());
        }
    }
}

QTEST_MAIN(tst_RichView)
#include "tst_richview.moc"
