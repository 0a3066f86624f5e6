// The marks of conversation pages that got lines while not shown, and the text size of the
// conversation and the input box (Ctrl+plus, Ctrl+minus, Ctrl+0), in the running program.
#include "testsupport.h"

#include "app/application.h"
#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>

namespace {

QTabWidget* pages() {
    return control<QTabWidget>("PageControl1");
}
RichView* view(const char* name) {
    return control<RichView>(name);
}

// Every text run of a view, and the view's own font, in this pixel size.
bool drawnAt(const RichView* v, int pixels) {
    // The view's own font is compared by itself because a view without text has no runs for the
    // loop below to look at.
    if (v->font().pixelSize() != pixels)
        return false;
    // Pictures among the text have no text size and are skipped. QFontInfo gives the size of the
    // font really in use, in pixels even where the format asks in points and QFont::pixelSize()
    // would answer -1.
    for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (!it.fragment().charFormat().isImageFormat() &&
                QFontInfo(it.fragment().charFormat().font()).pixelSize() != pixels)
                return false;
    return true;
}

// The block at the top of a view's visible text.
int topBlock(const RichView* v) {
    // The point is in viewport coordinates, so (0, 0) is the corner of what is shown now. Blocks
    // are whole paragraphs, so the number stays comparable when a new text size wraps them
    // differently.
    return v->cursorForPosition(QPoint(0, 0)).block().blockNumber();
}

} // namespace

// QTest calls init() and cleanup() around each data row too, so every row runs against a
// ProgramFixture of its own. A case presets its settings before starting the program.
class tst_UnreadAndZoom : public QObject {
    Q_OBJECT

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }

    void hiddenPageIsMarkedUntilShown_data();
    void hiddenPageIsMarkedUntilShown();
    void zoomShortcuts_data();
    void zoomShortcuts();
    void zoomKeepsTheViewsPlace_data();
    void zoomKeepsTheViewsPlace();
    void zoomKeepsTheLineLimit();

private:
    // Waits for the window to be active because Qt runs a window's shortcuts only then; without
    // the wait the first key presses could be lost.
    void startActive() {
        program_->start();
        mainWindowWidget()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(mainWindowWidget()));
    }

    std::unique_ptr<ProgramFixture> program_;
};

void tst_UnreadAndZoom::hiddenPageIsMarkedUntilShown_data() {
    QTest::addColumn<int>("shownPage");
    QTest::addColumn<bool>("privateMode"); // "Личное сообщение": lines go to the private view
    QTest::addColumn<int>("markedPage"); // -1: none
    QTest::newRow("private line, public page shown") << 0 << true << 1;
    QTest::newRow("public line, private page shown") << 1 << false << 0;
    QTest::newRow("line into the page shown") << 0 << false << -1;
}

void tst_UnreadAndZoom::hiddenPageIsMarkedUntilShown() {
    QFETCH(int, shownPage);
    QFETCH(bool, privateMode);
    QFETCH(int, markedPage);
    program_->start();
    options().setPrivateChat(true);
    control<QCheckBox>("CheckBox1")->setChecked(privateMode);
    pages()->setCurrentIndex(shownPage);
    mainWindow()->views().appendChatLine(QStringLiteral("ann > привет :-)\r\n"));
    mainWindow()->views().appendPlainLine(QStringLiteral("Server> и ещё"));
    // Both pages are checked, the shown one as well. With markedPage -1 the comparison is false
    // for either page, so that row expects no mark at all.
    for (int page = 0; page < 2; ++page)
        QCOMPARE(mainWindow()->views().pageMarked(page), page == markedPage);
    // The titles stay as they are.
    QCOMPARE(pages()->tabText(0), QStringLiteral("Общий чат"));
    QCOMPARE(pages()->tabText(1), QStringLiteral("Личный чат"));
    if (markedPage < 0)
        return;
    // Showing the page has to take its mark away at once, without another line arriving.
    pages()->setCurrentIndex(markedPage);
    QVERIFY(!mainWindow()->views().pageMarked(markedPage));
    // Once seen, emptying and trimming bring nothing to mark.
    pages()->setCurrentIndex(1 - markedPage);
    // With markedPage 0 the other page is in front by now and the public view is emptied while
    // hidden, the case that could bring a false mark. With markedPage 1 the emptied view is the
    // one shown.
    mainWindow()->views().clearPublic();
    QVERIFY(!mainWindow()->views().pageMarked(0));
    QVERIFY(!mainWindow()->views().pageMarked(1));
}

void tst_UnreadAndZoom::zoomShortcuts_data() {
    QTest::addColumn<QString>("stored"); // Zoom in the store; empty: absent
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<int>("zoom");
    QTest::newRow("Ctrl+plus") << "" << int(Qt::Key_Plus) << 1 << 110;
    QTest::newRow("Ctrl+= (plus unshifted)") << "" << int(Qt::Key_Equal) << 2 << 120;
    QTest::newRow("Ctrl+minus") << "" << int(Qt::Key_Minus) << 1 << 90;
    // Starts away from 100, or a key that did nothing would pass as well.
    QTest::newRow("Ctrl+0") << "150" << int(Qt::Key_0) << 1 << 100;
    // Two presses give 290 and 300; the other three run against the limit and must change nothing.
    QTest::newRow("not above 300 %") << "280" << int(Qt::Key_Plus) << 5 << 300;
    QTest::newRow("not below 50 %") << "70" << int(Qt::Key_Minus) << 5 << 50;
    // The next multiple of ten is expected, not 55 + 10 = 65.
    QTest::newRow("from between two steps to the next") << "55" << int(Qt::Key_Plus) << 1 << 60;
    // With no presses the key is unused: this row and the next check what loading makes of a bad
    // value, and that stopping writes the corrected one back.
    QTest::newRow("a stored 900 loads as 300") << "900" << int(Qt::Key_Minus) << 0 << 300;
    QTest::newRow("a stored abc loads as 100") << "abc" << int(Qt::Key_Plus) << 0 << 100;
}

void tst_UnreadAndZoom::zoomShortcuts() {
    QFETCH(QString, stored);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(int, zoom);
    // Has to be in the store before the program starts. An empty column leaves the setting absent,
    // so the program begins at its default of 100.
    if (!stored.isEmpty())
        program_->presetSetting(QStringLiteral("Zoom"), stored);
    startActive();
    mainWindow()->views().appendChatLine(QStringLiteral("ann > до :-)\r\n"));
    // The keys go to the input box here and to the conversation in the zoom cases below, so the
    // shortcuts are tried with either as the target.
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key(key), Qt::ControlModifier);
    // Text already in the view has to be resized in place, while this line has to arrive in the
    // new size; drawnAt() fails if either is missed.
    mainWindow()->views().appendChatLine(QStringLiteral("ann > после\r\n"));
    QCOMPARE(options().zoom(), zoom);
    // The lines before and after, both views and the input box.
    const int conversation = qRound(13 * zoom / 100.0);
    QVERIFY(drawnAt(view("Memo1"), conversation));
    QVERIFY(drawnAt(view("MemoPrivate"), conversation));
    QCOMPARE(mainWindow()->views().messageFont().pixelSize(), conversation);
    // The input box starts from 11 pixels, the conversation from 13. At 110 % that is 12.1 and
    // 14.3, rounded to 12 and 14; at 50 % the halves 5.5 and 6.5 round up to 6 and 7.
    QCOMPARE(control<QPlainTextEdit>("Edit1")->font().pixelSize(), qRound(11 * zoom / 100.0));
    // The store is read after the stop, so the value compared is the one the program leaves for
    // its next start.
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Zoom")), QString::number(zoom));
}

void tst_UnreadAndZoom::zoomKeepsTheViewsPlace_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("wrapping"); // lines that wrap, more so as the text grows
    QTest::newRow("at the top") << "top" << true;
    QTest::newRow("in the middle") << "middle" << true;
    QTest::newRow("at the end, wrapping lines") << "end" << true;
    QTest::newRow("at the end, short lines") << "end" << false;
}

void tst_UnreadAndZoom::zoomKeepsTheViewsPlace() {
    QFETCH(QString, place);
    QFETCH(bool, wrapping);
    // Sixty lines would not fit the default limit of 30, and lines trimmed from the top would
    // shift the block numbers compared below.
    program_->presetSetting(QStringLiteral("CountMessages"), QStringLiteral("200"));
    startActive();
    RichView* memo = view("Memo1");
    // With wrapping lines the same scroll value would show other lines.
    const QString words = wrapping ? QStringLiteral("слово ").repeated(25) : QString();
    for (int i = 0; i < 60; ++i)
        mainWindow()->views().appendPlainLine(QStringLiteral("строка %1 %2").arg(i).arg(words));
    QScrollBar* bar = memo->verticalScrollBar();
    // Until the text is taller than the view the maximum is 0, and top, middle and end would all
    // be the same place.
    QTRY_VERIFY(bar->maximum() > 0);
    if (place == QLatin1String("top"))
        bar->setValue(0);
    else if (place == QLatin1String("middle"))
        bar->setValue(bar->maximum() / 2);
    else
        bar->setValue(bar->maximum());
    const int before = topBlock(memo);
    // Checked after each step, so that a jump made good by a later step still fails. At the end
    // the maximum itself moves as the text grows and the bar has to follow it; elsewhere the block
    // at the top counts, not the scroll value.
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(memo, Qt::Key_Plus, Qt::ControlModifier);
        if (place == QLatin1String("end"))
            QCOMPARE(bar->value(), bar->maximum());
        else
            QCOMPARE(topBlock(memo), before);
    }
    // Three steps from 100. Without this, keys that never arrived would leave the place unchanged
    // and the case would pass.
    QCOMPARE(options().zoom(), 130);
}

void tst_UnreadAndZoom::zoomKeepsTheLineLimit() {
    program_->presetSetting(QStringLiteral("CountMessages"), QStringLiteral("30"));
    startActive();
    RichView* memo = view("Memo1");
    // Long lines that wrap more when the text grows.
    const QString words = QStringLiteral("слово ").repeated(30);
    for (int i = 0; i < 40; ++i)
        mainWindow()->views().appendChatLine(QStringLiteral("ann > %1 %2\r\n").arg(i).arg(words));
    // The limit counts lines as displayed, after wrapping, not messages; forty messages are over
    // it before any zooming.
    QVERIFY(memo->displayLineCount() <= 30);
    // Ten steps double the text size, so lines that fitted the limit before wrap into more and the
    // oldest have to go.
    for (int step = 0; step < 10; ++step)
        QTest::keyClick(memo, Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(options().zoom(), 200);
    QVERIFY2(memo->displayLineCount() <= 30, qPrintable(QString::number(memo->displayLineCount())));
    // The latest line is still there.
    QVERIFY(memo->toPlainText().contains(QStringLiteral("ann > 39 ")));
}

QTEST_MAIN(tst_UnreadAndZoom)
#include "tst_unreadandzoom.moc"
