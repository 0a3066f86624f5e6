// The two conversation views in the running program: how a chat line is rendered, which
// view it goes to, the read-only phrases, trimming, the view commands, search, the keyboard
// rule of the public view and which links are opened.
#include "testsupport.h"

#include "app/application.h"
#include "platform/finddialog.h"
#include "platform/imagelist.h"
#include "platform/richview.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// The content of a view as pieces: «text» for a text run, [i] for picture i of the current
// emoticon set ([name] for any other picture), ¶ for a line break.
QStringList pieces(const RichView* view) {
    // Walks the blocks of the document and, in each, the fragments of equal format. Neighbouring
    // text fragments are joined into one run, so a mere change of format does not split a piece;
    // formatProblem() looks at the formats.
    QStringList out;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        // The mark stands before every block except the first. A line that ends with a break
        // leaves an empty last block, which adds the mark and nothing more: "a\r\n" gives «a», ¶.
        if (b != view->document()->begin())
            out << QStringLiteral("¶");
        QString run;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat()) {
                // The text collected so far has to be put out before the picture, or the pieces
                // would come in the wrong order.
                if (!run.isEmpty())
                    out << QStringLiteral("«%1»").arg(run);
                run.clear();
                const QString name = f.charFormat().toImageFormat().name();
                QString piece = QStringLiteral("[%1]").arg(name);
                // The name is looked up among the 16 pictures of the set in use now. A picture
                // drawn from another set earlier finds no match and keeps its name in the
                // brackets.
                for (int i = 0; i < 16; ++i)
                    if (mainWindow()->views().emoticonSet()->pictureName(i) == name)
                        piece = QStringLiteral("[%1]").arg(i);
                // Equal pictures side by side can share one fragment, whose length is then their
                // number. Two of picture 11 would give the single piece "[11][11]".
                out << piece.repeated(f.length());
            } else {
                run += f.text();
            }
        }
        if (!run.isEmpty())
            out << QStringLiteral("«%1»").arg(run);
    }
    return out;
}

// Every text run is drawn in the message font as it is now, and every picture has the fixed
// size of the emoticon pictures. Returns a description of the first mismatch.
QString formatProblem(const RichView* view) {
    // The font is the one in use at the time of the call, while rendered lines keep the style they
    // were drawn with. The check therefore suits a view whose whole text came after the last
    // change of font. An empty result means no mismatch.
    const QFont& font = mainWindow()->views().messageFont();
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat()) {
                const QTextImageFormat picture = f.toImageFormat();
                if (picture.width() != 19 || picture.height() != 19)
                    return QStringLiteral("picture of %1 × %2")
                        .arg(picture.width())
                        .arg(picture.height());
                continue;
            }
            const QFont run = f.font();
            if (run.family() != font.family() || run.pointSizeF() != font.pointSizeF() ||
                run.bold() != font.bold() || run.italic() != font.italic() ||
                run.underline() != font.underline())
                return QStringLiteral("run «%1» in %2").arg(it.fragment().text(), run.toString());
            // A run without a brush of its own takes the view's text colour, and so would follow a
            // change of the palette.
            if (f.hasProperty(QTextFormat::ForegroundBrush))
                return QStringLiteral("run «%1» has a colour of its own").arg(it.fragment().text());
        }
    }
    return QString();
}

// Feeds one line to the program the way a chat line comes in. No line break is added: a caller
// that wants the next line to start afresh puts "\r\n" into the text, and one that leaves it out
// keeps the line open.
void render(const QString& line) {
    mainWindow()->views().scrollPublicToEnd();
    mainWindow()->views().appendChatLine(line);
}

// Text of every display line of a view, top to bottom.
QStringList displayLines(const RichView* view) {
    QStringList out;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        // Called for its side effect: the document is laid out lazily, and asking for the block's
        // rectangle makes sure its lines exist. Without it lineCount() could be out of date or
        // zero.
        view->document()->documentLayout()->blockBoundingRect(b);
        const QTextLayout* layout = b.layout();
        for (int i = 0; i < layout->lineCount(); ++i)
            out << b.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    // A final line break leaves an empty block, which is not a line of the conversation. Thirty
    // lines that each end in a break thus count as 30 and not as 31.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// The view painted at twice the density, as a high-density screen shows it.
QImage paintedAtDensity2(RichView* view) {
    // The image has twice the viewport's width and height in pixels and a ratio of 2, so painting
    // in the viewport's own coordinates fills it exactly.
    QImage shot(view->viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    shot.setDevicePixelRatio(2);
    shot.fill(Qt::white);
    view->viewport()->render(&shot);
    return shot;
}

// Whether the picture at position of the view is painted pixel for pixel from the 38 × 38
// image: found unchanged (composed over the view's background) near the picture's place.
bool paintedPixelForPixel(RichView* view, int position, const QImage& image) {
    const QImage shot = paintedAtDensity2(view);
    QImage expected(image.size(), QImage::Format_ARGB32_Premultiplied);
    // The background colour is taken 30 device pixels from the lower right corner, so the
    // conversation must be short enough to leave that corner empty.
    expected.fill(shot.pixel(shot.width() - 30, shot.height() - 30)); // empty background
    QImage flat = image;
    // With its own ratio of 2 the 38 × 38 image would be drawn as 19 × 19. At ratio 1 each of its
    // pixels lands on one pixel of the expected image.
    flat.setDevicePixelRatio(1);
    QPainter painter(&expected);
    painter.drawImage(0, 0, flat);
    painter.end();

    QTextCursor at(view->document());
    at.setPosition(position);
    // The caret's rectangle is in the viewport's coordinates and has to be doubled to get device
    // pixels: a corner at (10, 20) becomes (20, 40) in the shot.
    const QRect place = view->cursorRect(at);
    // The caret's top need not be the picture's top, since the picture stands on the baseline.
    // Hence the search covers 40 device pixels up and down but just 4 to either side. One exact
    // match is enough, and scaled or smoothed pixels match nowhere.
    for (int dy = -40; dy <= 40; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
            const QPoint corner = place.topLeft() * 2 + QPoint(dx, dy);
            if (shot.copy(QRect(corner, expected.size())) == expected)
                return true;
        }
    return false;
}

// Receives what the desktop would be asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Takes over the web schemes and also those that must not be opened, so that a link let
    // through by mistake is recorded here and not handed to the desktop. The slot is found by its
    // name, "open", which must stay in step with the string.
    OpenedUrls() {
        for (const char* scheme : {"http", "https", "ftp", "file", "javascript", "mailto", "data"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // Handlers are global to the process and would outlast the test. This list has to name the
    // same schemes as the one in the constructor.
    ~OpenedUrls() override {
        for (const char* scheme : {"http", "https", "ftp", "file", "javascript", "mailto", "data"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // The addresses in the order in which they were opened, as complete text.
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

// Brings the private view to the front. The option comes first because private lines need it as
// well as CheckBox1; a caller that wants lines there still has to check that box. Events are
// processed so that the page is in place before it is used.
void showPrivateTab() {
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(true);
    control<QTabWidget>("PageControl1")->setCurrentWidget(control<QWidget>("TabSheetPrivate"));
    QApplication::processEvents();
}

} // namespace

class tst_Conversation : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }
    void rendersLine_data();
    void rendersLine();
    void formatAndSetAtTheMomentOfRendering();
    void picturesAreCrispAtDensity2();
    void choosesView_data();
    void choosesView();
    void viewIsChosenForEachPiece();
    void serverTextIsShownAsText();
    void readOnlyPhrases_data();
    void readOnlyPhrases();
    void trimsToLimit();
    void wrappedLinesCountAsSeveral();
    void privateViewIsTrimmedToo();
    void menuCommandsActOnPublicView();
    void findInPublicView();
    void findDialogKeepsClearOfHit_data();
    void findDialogKeepsClearOfHit();
    void keysInPublicView_data();
    void keysInPublicView();
    void opensOnlyWebLinks();
    void keysAUserExpects();
    void oneFontSizeForEveryLine();
    void emoticonsSitOnTheBaseline();
};

// The numbers in brackets are picture indexes in the emoticon set. The rows fix how codes are
// found: from left to right, with the characters of a match used up before the search goes on.
void tst_Conversation::rendersLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("greeting") << QStringLiteral("Привет :-)\r\n")
                              << QStringList{"«Привет »", "[11]", "¶"};
    QTest::newRow("two pictures") << ":-):-(" << QStringList{"[11]", "[5]"};
    QTest::newRow("innocent") << "O :-)" << QStringList{"[6]"};
    // The code for picture 6 needs the long smile. With the short one the "O " stays text and just
    // ":)" becomes a picture, the same one as for ":-)".
    QTest::newRow("O and short smile") << "O :)" << QStringList{"«O »", "[11]"};
    // Nothing matches at the "L", so it stays text; the search then finds "O :-)" from the next
    // character on.
    QTest::newRow("L and innocent") << "LO :-)" << QStringList{"«L»", "[6]"};
    QTest::newRow("cry variant") << ":,-(" << QStringList{"[2]"};
    // The frown is found first and uses up the bracket, so "(blush)" is no longer there to be
    // matched and its rest stays text.
    QTest::newRow("frown then text") << ":-(blush)" << QStringList{"[5]", "«blush)»"};
    QTest::newRow("blush") << "a(blush)b" << QStringList{"«a»", "[3]", "«b»"};
    QTest::newRow("no code") << QStringLiteral(":A) Да:нет)")
                             << QStringList{QStringLiteral("«:A) Да:нет)»")};
    // Letter case counts in codes: none of these three is one, so the whole line is a single run.
    QTest::newRow("upper O, P, lower d") << ":-O :-P :d" << QStringList{"«:-O :-P :d»"};
    // The first three letters are the code. The remaining "OL" cannot borrow the "L" already used.
    QTest::newRow("LOLOL") << "LOLOL" << QStringList{"[8]", "«OL»"};
    QTest::newRow("backslash") << ":-\\ x" << QStringList{"[14]", "« x»"};
    QTest::newRow("leading blanks kept") << "  a  :-)  " << QStringList{"«  a  »", "[11]", "«  »"};
    // The length 11 is passed so that the string really holds the NUL and the six... characters
    // after it: five before, the NUL, five after. Rendering has to stop at the NUL, and ":-("
    // yields no picture.
    QTest::newRow("NUL ends the line")
        << QString::fromUtf16(u"ab:-)\0cd:-(", 11) << QStringList{"«ab»", "[11]"};
    // The pair "\r\n" makes one line break, not two.
    QTest::newRow("two lines") << QStringLiteral("a\r\nb :*\r\n")
                               << QStringList{"«a»", "¶", "«b »", "[7]", "¶"};
    // An empty document still has one block, but it adds neither text nor a mark, so the list is
    // empty.
    QTest::newRow("empty") << "" << QStringList{};
}

void tst_Conversation::rendersLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    program_->start();
    render(line);
    QCOMPARE(pieces(control<RichView>("Memo1")), expected);
    QCOMPARE(formatProblem(control<RichView>("Memo1")), QString());
    QVERIFY(control<RichView>("MemoPrivate")->document()->isEmpty());
}

void tst_Conversation::formatAndSetAtTheMomentOfRendering() {
    program_->start();
    render(QStringLiteral("a :-)\r\n"));
    // Taken while the modern set is in use. Once the classic set is chosen, pieces() can no longer
    // give this picture a number and shows it by name.
    const QString first = mainWindow()->modernEmoticons()->pictureName(11);

    // Later lines use the set and the style chosen by then; earlier ones keep theirs.
    control<QComboBox>(optionsDialog(), "ComboBoxSmiles")
        ->setCurrentText(QStringLiteral("Классические"));
    control<QAction>("actBold")->trigger();
    control<QAction>("actItalic")->trigger();
    render(QStringLiteral("b :-)\r\n"));
    QVERIFY(mainWindow()->views().messageFont().bold());
    QCOMPARE(pieces(control<RichView>("Memo1")),
             (QStringList{"«a »", QStringLiteral("[%1]").arg(first), "¶", "«b »", "[11]", "¶"}));
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->classicEmoticons());

    // Block numbers start at 0, so this is the second line, the one rendered after the style was
    // changed.
    const QTextBlock second = control<RichView>("Memo1")->document()->findBlockByNumber(1);
    QVERIFY(second.begin().fragment().charFormat().font().bold());
    QVERIFY(second.begin().fragment().charFormat().font().italic());
    QVERIFY(!control<RichView>("Memo1")
                 ->document()
                 ->firstBlock()
                 .begin()
                 .fragment()
                 .charFormat()
                 .font()
                 .bold());

    // "Не использовать" hides the bar but keeps drawing codes from the set in use.
    control<QComboBox>(optionsDialog(), "ComboBoxSmiles")
        ->setCurrentText(QStringLiteral("Не использовать"));
    mainWindow()->views().clearPublic();
    render(QStringLiteral(";-)"));
    QCOMPARE(pieces(control<RichView>("Memo1")), QStringList{"[15]"});
    QCOMPARE(mainWindow()->views().emoticonSet(), mainWindow()->classicEmoticons());
}

void tst_Conversation::picturesAreCrispAtDensity2() {
    program_->start();
    // A code becomes a single character of the document. "Привет " fills positions 0 to 6, the
    // smile is at 7, " и " takes 8 to 10 and the second picture is at 11.
    render(QStringLiteral("Привет :-) и 8-)"));
    QVERIFY(paintedPixelForPixel(control<RichView>("Memo1"), 7,
                                 mainWindow()->modernEmoticons()->image(11, 2)));
    QVERIFY(paintedPixelForPixel(control<RichView>("Memo1"), 11,
                                 mainWindow()->modernEmoticons()->image(1, 2)));

    control<QComboBox>(optionsDialog(), "ComboBoxSmiles")
        ->setCurrentText(QStringLiteral("Классические"));
    mainWindow()->views().clearPublic();
    render(QStringLiteral("Привет :-)"));
    QVERIFY(paintedPixelForPixel(control<RichView>("Memo1"), 7,
                                 mainWindow()->classicEmoticons()->image(11, 2)));
    // The counter-check: the modern picture must not be found in the same place. It shows that the
    // comparison can tell the two sets apart.
    QVERIFY(!paintedPixelForPixel(control<RichView>("Memo1"), 7,
                                  mainWindow()->modernEmoticons()->image(11, 2)));
}

// Both switches are needed for the private view. Each of them alone leaves the line in the public
// view, which the two middle rows pin down.
void tst_Conversation::choosesView_data() {
    QTest::addColumn<bool>("privateChat");
    QTest::addColumn<bool>("privateBox");
    QTest::addColumn<bool>("inPrivateView");
    QTest::newRow("both off") << false << false << false;
    QTest::newRow("only the box") << false << true << false;
    QTest::newRow("only the option") << true << false << false;
    QTest::newRow("both on") << true << true << true;
}

void tst_Conversation::choosesView() {
    QFETCH(bool, privateChat);
    QFETCH(bool, privateBox);
    QFETCH(bool, inPrivateView);
    program_->start();
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(privateChat);
    control<QCheckBox>("CheckBox1")->setChecked(privateBox);
    render(QStringLiteral("bob > hi :-)\r\n"));
    RichView* chosen =
        inPrivateView ? control<RichView>("MemoPrivate") : control<RichView>("Memo1");
    RichView* other = inPrivateView ? control<RichView>("Memo1") : control<RichView>("MemoPrivate");
    QCOMPARE(pieces(chosen), (QStringList{"«bob > hi »", "[11]", "¶"}));
    QVERIFY(other->document()->isEmpty());
}

// The switches are read for every piece: when they change while the read-only flash lets
// events through, the rest of the line goes to the other view.
void tst_Conversation::viewIsChosenForEachPiece() {
    program_->start();
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(true);
    // A timer of zero fires as soon as events are processed. Here that happens during the flash,
    // in the middle of render(). The public view starts read-only, so "read-only off" is a real
    // change and does flash.
    QTimer::singleShot(0, mainWindow(), [] { control<QCheckBox>("CheckBox1")->setChecked(true); });
    render(QStringLiteral("x :-) read-only off :-("));
    // The text and the picture before the phrase were placed with the box off. The run that holds
    // the phrase already goes to the private view, so its view is chosen after the flash.
    QCOMPARE(pieces(control<RichView>("Memo1")), (QStringList{"«x »", "[11]"}));
    QCOMPARE(pieces(control<RichView>("MemoPrivate")), (QStringList{"« read-only off »", "[5]"}));
}

void tst_Conversation::serverTextIsShownAsText() {
    program_->start();
    // Without the time the line on screen is fully known and can be compared as a whole.
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    FakeServer server;
    QVERIFY(connectTo(server, QStringLiteral("eve")));
    const QString markup = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\"> &lt; :-)");
    server.sendText(QStringLiteral("#Malice;") + markup);
    QTRY_VERIFY(!control<RichView>("Memo1")->document()->isEmpty());
    // The tags and "&lt;" appear letter for letter, and the image tag yields no picture of its
    // own. The emoticon code in the same text is still replaced.
    QCOMPARE(pieces(control<RichView>("Memo1")),
             (QStringList{QStringLiteral("«alice> <b>x</b><img src=\"file:///etc/passwd\"> &lt; »"),
                          "[11]", "¶"}));
    QCOMPARE(formatProblem(control<RichView>("Memo1")), QString());
}

void tst_Conversation::readOnlyPhrases_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("readOnlyBefore");
    QTest::addColumn<bool>("toPrivateView");
    QTest::addColumn<bool>("readOnlyAfter");
    QTest::addColumn<QString>("flash"); // colour name, or empty for none
    // Yellow goes with the change to editable and red with the change to read-only. When the view
    // is already in the wanted state there is no flash.
    QTest::newRow("off makes editable")
        << "please read-only off" << true << false << false << "#ffff00";
    QTest::newRow("off when editable") << "read-only off" << false << false << false << "";
    QTest::newRow("on makes read-only") << "read-only on!" << false << false << true << "#ff0000";
    QTest::newRow("on when read-only") << "read-only on" << true << false << true << "";
    // Inside quotation marks the phrase is plain text: the view stays read-only and nothing
    // flashes.
    QTest::newRow("quoted") << "say \"read-only off\"" << true << false << true << "";
    // The phrase acts on the public view even when its line is shown in the private one, which
    // itself stays read-only.
    QTest::newRow("line in private view") << "read-only off" << true << true << false << "#ffff00";
}

void tst_Conversation::readOnlyPhrases() {
    QFETCH(QString, line);
    QFETCH(bool, readOnlyBefore);
    QFETCH(bool, toPrivateView);
    QFETCH(bool, readOnlyAfter);
    QFETCH(QString, flash);
    program_->start();
    // The program starts with a read-only view, so the editable state is reached through the
    // phrase itself. The view is then cleared, as the test later compares its whole text with the
    // line.
    if (!readOnlyBefore) {
        render(QStringLiteral("read-only off"));
        mainWindow()->views().clearPublic();
    }
    QCOMPARE(control<RichView>("Memo1")->isReadOnly(), readOnlyBefore);
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(toPrivateView);
    control<QCheckBox>("CheckBox1")->setChecked(toPrivateView);

    // What the public view shows while the line is being rendered, if events get through.
    QString seen;
    bool rendering = true;
    // If render() lets events through, the timer fires inside it and records the colour. If not,
    // it fires in processEvents() below, sees that rendering is over and leaves the string empty,
    // which stands for no flash.
    QTimer::singleShot(0, mainWindow(), [&] {
        if (!rendering)
            return;
        const QImage shot = control<RichView>("Memo1")->viewport()->grab().toImage();
        seen = QColor(shot.pixel(shot.width() - 10, shot.height() - 10)).name();
    });
    QElapsedTimer clock;
    clock.start();
    render(line);
    const qint64 elapsed = clock.elapsed();
    rendering = false;
    // Also makes the timer fire while the local variables it refers to are still alive.
    QApplication::processEvents();

    QCOMPARE(seen, flash);
    // A flash has to be seen by a person, so render() must have taken at least 50 milliseconds.
    if (!flash.isEmpty())
        QVERIFY(elapsed >= 50);
    QCOMPARE(control<RichView>("Memo1")->isReadOnly(), readOnlyAfter);
    QVERIFY(control<RichView>("MemoPrivate")->isReadOnly());
    // The phrase stays in the text, in whichever view the line went to.
    RichView* view = toPrivateView ? control<RichView>("MemoPrivate") : control<RichView>("Memo1");
    QCOMPARE(view->toPlainText(), line);
    // Afterwards the public view has its normal background again.
    const QImage after = control<RichView>("Memo1")->viewport()->grab().toImage();
    QVERIFY(QColor(after.pixel(after.width() - 10, after.height() - 10)) != QColor(Qt::yellow));
    QVERIFY(QColor(after.pixel(after.width() - 10, after.height() - 10)) != QColor(Qt::red));
}

void tst_Conversation::trimsToLimit() {
    program_->start();
    QCOMPARE(control<QSpinBox>(optionsDialog(), "SpinEditCount")->value(), 30);
    for (int i = 1; i <= 30; ++i)
        render(QStringLiteral("line %1 :-)\r\n").arg(i));
    QCOMPARE(control<RichView>("Memo1")->displayLineCount(), 30);
    // A picture is one object replacement character in the plain text of a block.
    QCOMPARE(displayLines(control<RichView>("Memo1")).first(),
             QStringLiteral("line 1 ") + QChar::ObjectReplacementCharacter);

    render(QStringLiteral("line 31 :-)\r\n"));
    const QStringList lines = displayLines(control<RichView>("Memo1"));
    QCOMPARE(lines.size(), 30);
    QCOMPARE(lines.first(), QStringLiteral("line 2 ") + QChar::ObjectReplacementCharacter);
    QCOMPARE(lines.last(), QStringLiteral("line 31 ") + QChar::ObjectReplacementCharacter);
    QCOMPARE(control<RichView>("Memo1")->displayLineCount(), 30);
}

void tst_Conversation::wrappedLinesCountAsSeveral() {
    program_->start();
    // The limit counts lines as displayed, not messages. Five short lines fit into 6; the 150
    // characters added next do not.
    control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(6);
    for (int i = 1; i <= 5; ++i)
        render(QStringLiteral("line %1\r\n").arg(i));
    const QString words = QStringLiteral("слово ").repeated(25);
    render(words + QStringLiteral("\r\n"));

    // The long message fills several display lines; as many short lines as needed go.
    QStringList lines = displayLines(control<RichView>("Memo1"));
    QCOMPARE(lines.size(), 6);
    QCOMPARE(control<RichView>("Memo1")->displayLineCount(), 6);
    const int wrapped = int(lines.size() - lines.filter(QStringLiteral("line ")).size());
    QVERIFY(wrapped >= 3 && wrapped < 6);
    QCOMPARE(lines.first(), QStringLiteral("line %1").arg(wrapped)); // lines wrapped..5 are left

    // A message longer than the limit loses its own first display lines, not all of it.
    control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(2);
    render(QStringLiteral("x\r\n"));
    lines = displayLines(control<RichView>("Memo1"));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.last(), QStringLiteral("x"));
    // What is left of the long message is its end, which shows that the cut is made at the top and
    // goes through the middle of a message.
    QVERIFY(words.endsWith(lines.first()));
    QVERIFY(lines.first().contains(QStringLiteral("слово")));
}

void tst_Conversation::privateViewIsTrimmedToo() {
    program_->start();
    showPrivateTab();
    control<QCheckBox>("CheckBox1")->setChecked(true);
    control<QSpinBox>(optionsDialog(), "SpinEditCount")->setValue(3);
    for (int i = 1; i <= 4; ++i)
        render(QStringLiteral("p%1 ;-)\r\n").arg(i));
    // The text as received has the codes in place of the pictures and "\n" for each break. Of four
    // lines the limit of 3 keeps the last three.
    QCOMPARE(control<RichView>("MemoPrivate")->textAsReceived(),
             QStringLiteral("p2 ;-)\np3 ;-)\np4 ;-)\n"));
    QVERIFY(control<RichView>("Memo1")->document()->isEmpty());
}

// One menu serves both views, and every command acts on the public view.
void tst_Conversation::menuCommandsActOnPublicView() {
    program_->start();
    render(QStringLiteral("public :-)\r\n"));
    showPrivateTab();
    control<QCheckBox>("CheckBox1")->setChecked(true);
    render(QStringLiteral("private :-(\r\n"));
    const QStringList privateBefore = pieces(control<RichView>("MemoPrivate"));

    // Opens the menu over the private view and picks an item with a real click, so the command
    // gets its chance to act on the wrong view. A failed wait here leaves just the lambda: the
    // test counts as failed but runs on.
    auto choose = [](QAction* item) {
        const QPoint at(20, 20);
        QWidget* area = control<RichView>("MemoPrivate")->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, area->mapToGlobal(at));
        QApplication::sendEvent(area, &event);
        QTRY_VERIFY(control<QMenu>("PopupMenu2")->isVisible());
        QTest::mouseClick(control<QMenu>("PopupMenu2"), Qt::LeftButton, {},
                          control<QMenu>("PopupMenu2")->actionGeometry(item).center());
        QTRY_VERIFY(!control<QMenu>("PopupMenu2")->isVisible());
    };

    choose(control<QAction>("N8")); // copy all
    // The placeholder for the picture is removed first, so the comparison covers the text and the
    // line break alone.
    QCOMPARE(QApplication::clipboard()->text().remove(QChar::ObjectReplacementCharacter),
             QStringLiteral("public \n"));
    choose(control<QAction>("N6")); // select all
    QVERIFY(control<RichView>("Memo1")->textCursor().hasSelection());
    QVERIFY(!control<RichView>("MemoPrivate")->textCursor().hasSelection());

    choose(control<QAction>("N11")); // clear, pictures included, without asking
    QVERIFY(control<RichView>("Memo1")->document()->isEmpty());
    QCOMPARE(control<RichView>("Memo1")->displayLineCount(), 0);
    QCOMPARE(pieces(control<RichView>("MemoPrivate")), privateBefore);
    QVERIFY(program_->boxes.isEmpty());

    // The tool button does the same.
    control<QCheckBox>("CheckBox1")->setChecked(false);
    render(QStringLiteral("again :-)"));
    QTest::mouseClick(control<QToolButton>("ToolButton20"), Qt::LeftButton);
    QVERIFY(control<RichView>("Memo1")->document()->isEmpty());
}

void tst_Conversation::findInPublicView() {
    program_->start();
    render(QStringLiteral("hello :-) world\r\n"));
    showPrivateTab();
    control<QCheckBox>("CheckBox1")->setChecked(true);
    render(QStringLiteral("only private\r\n"));
    // The search is started with the public page in front, while the private view holds text that
    // must not be found.
    control<QTabWidget>("PageControl1")->setCurrentWidget(control<QWidget>("TabSheetPublic"));

    QTest::mouseClick(control<QToolButton>("ToolButton22"), Qt::LeftButton);
    auto* dialog = control<FindDialog>("FindDialog");
    QTRY_VERIFY(dialog->isVisible());
    auto* what = dialog->findChild<QLineEdit*>(QStringLiteral("FindWhat"));
    auto* next = dialog->findChild<QPushButton*>(QStringLiteral("FindNext"));
    QVERIFY(what && next);
    QCOMPARE(what->text(), QString());

    QTest::keyClicks(what, QStringLiteral("world"));
    QTest::mouseClick(next, Qt::LeftButton);
    // The search goes past the picture in the middle of the line, and a hit brings no message box.
    QCOMPARE(control<RichView>("Memo1")->textCursor().selectedText(), QStringLiteral("world"));
    QVERIFY(program_->boxes.isEmpty());

    // The first word is in neither view. The second is in the private view, so the message for it
    // shows that the search is limited to the public one.
    for (const QString& missing : {QStringLiteral("xyz"), QStringLiteral("private")}) {
        what->setText(missing);
        QTest::mouseClick(next, Qt::LeftButton);
        QTRY_COMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes.first().text,
                 QStringLiteral("Текст \"%1\" не найден.").arg(missing));
        QCOMPARE(program_->boxes.first().icon, msgbox::Icon::Warning);
        QVERIFY(dialog->isVisible()); // the message does not close the dialog
        // Emptied so that the next round can again wait for exactly one box.
        program_->boxes.clear();
    }

    // The dialog is kept: opened again from the menu it shows the last search text.
    dialog->hide();
    control<QAction>("N7")->trigger();
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(what->text(), QStringLiteral("private"));
}

void tst_Conversation::findDialogKeepsClearOfHit_data() {
    QTest::addColumn<QString>("word");
    QTest::newRow("first line") << "w01";
    QTest::newRow("last line") << "w20";
}

// Whether it opens over the hit or is moved over it, the dialog never hides the text found
// and stays on the screen.
void tst_Conversation::findDialogKeepsClearOfHit() {
    QFETCH(QString, word);
    program_->start();
    // The numbers are padded to two digits, "w01" to "w20", so that each word occurs once and
    // "w01" is not part of another.
    for (int i = 1; i <= 20; ++i)
        render(QStringLiteral("w%1 some words\r\n").arg(i, 2, 10, QLatin1Char('0')));
    auto* dialog = control<FindDialog>("FindDialog");
    auto* what = dialog->findChild<QLineEdit*>(QStringLiteral("FindWhat"));
    auto* next = dialog->findChild<QPushButton*>(QStringLiteral("FindNext"));
    const QRect area = mainWindow()->screen()->availableGeometry();
    // Puts the dialog's corner 20 pixels above and to the left of the hit's centre, so its frame
    // covers the hit. The last check makes sure of this; without it the test could pass with the
    // dialog never in the way.
    const auto coverHit = [&] {
        const QRect hit = dialog->selectionOnScreen();
        QVERIFY(!hit.isEmpty());
        dialog->move(hit.center() - QPoint(20, 20));
        QVERIFY(dialog->frameGeometry().intersects(hit));
    };

    control<QAction>("N7")->trigger();
    QTRY_VERIFY(dialog->isVisible());
    what->setText(word);
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(control<RichView>("Memo1")->textCursor().selectedText(), word);
    QVERIFY(!dialog->frameGeometry().intersects(dialog->selectionOnScreen()));

    // Moved over the hit, the next hit (the same, round the text) moves it off again.
    coverHit();
    // The word occurs once, so the search runs round the end of the text and comes back to the
    // same place. The dialog has to move although the selection is unchanged.
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(control<RichView>("Memo1")->textCursor().selectedText(), word);
    QVERIFY(!dialog->frameGeometry().intersects(dialog->selectionOnScreen()));
    QVERIFY(area.contains(dialog->frameGeometry()));

    // Opened again over the selection, it moves off at once.
    dialog->hide();
    // Moved while hidden, so it is the opening that has to notice the overlap, with no new search
    // to trigger it.
    coverHit();
    control<QAction>("N7")->trigger();
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(!dialog->frameGeometry().intersects(dialog->selectionOnScreen()));
    QVERIFY(area.contains(dialog->frameGeometry()));
}

// In the public view a letter, the space bar and Page Down send the focus to the input field. The
// arrow keys leave it in the view, and the private view does not follow the rule.
void tst_Conversation::keysInPublicView_data() {
    QTest::addColumn<bool>("publicView");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("toInput");
    QTest::newRow("A") << true << int(Qt::Key_A) << true;
    QTest::newRow("space") << true << int(Qt::Key_Space) << true;
    QTest::newRow("page down") << true << int(Qt::Key_PageDown) << true;
    QTest::newRow("down") << true << int(Qt::Key_Down) << false;
    QTest::newRow("up") << true << int(Qt::Key_Up) << false;
    QTest::newRow("left") << true << int(Qt::Key_Left) << false;
    QTest::newRow("right") << true << int(Qt::Key_Right) << false;
    QTest::newRow("A in private view") << false << int(Qt::Key_A) << false;
}

void tst_Conversation::keysInPublicView() {
    QFETCH(bool, publicView);
    QFETCH(int, key);
    QFETCH(bool, toInput);
    program_->start();
    render(QStringLiteral("some\r\ntext\r\n"));
    if (!publicView)
        showPrivateTab();
    RichView* view = publicView ? control<RichView>("Memo1") : control<RichView>("MemoPrivate");
    // Keyboard focus needs an active window; without this wait the checks of the focus widget
    // would depend on the desktop.
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(),
             toInput ? static_cast<QWidget*>(control<QPlainTextEdit>("Edit1")) : view);
    // The key that moves the focus is used up by that: even "A" leaves no letter in the input
    // field.
    QVERIFY(control<QPlainTextEdit>("Edit1")->toPlainText().isEmpty());
}

// Ctrl+F opens the find dialog from the main window and Esc closes it; Ctrl+C in the
// conversation copies the selection and leaves the focus where it is.
void tst_Conversation::keysAUserExpects() {
    program_->start();
    render(QStringLiteral("some text to copy\r\n"));
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    control<QPlainTextEdit>("Edit1")->setFocus();
    QTRY_VERIFY(control<QPlainTextEdit>("Edit1")->hasFocus());

    auto* dialog = control<FindDialog>("FindDialog");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(dialog->isVisible());
    // The dialog must have become the active window, or Esc would go to a widget of the main
    // window.
    QTRY_VERIFY(QApplication::activeWindow() == dialog);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());

    RichView* view = control<RichView>("Memo1");
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTextCursor cursor(view->document());
    // Positions 5 to 9 of "some text to copy" enclose the word "text".
    cursor.setPosition(5);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    QApplication::clipboard()->clear();
    // A real Ctrl+C begins with the Ctrl key alone. That press must not send the focus to the
    // input field, or the copy would miss the selection.
    QTest::keyClick(view, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("text"));
    QCOMPARE(QApplication::focusWidget(), view);
}

// A history line, a "Server>" line and a live line are drawn in one size in one view.
void tst_Conversation::oneFontSizeForEveryLine() {
    program_->start();
    // The three calls take three ways into the same view: history, a plain line and a live chat
    // line. Each could bring its own font.
    mainWindow()->views().showHistory(QStringLiteral("bob [12:00]: from the history\n"));
    mainWindow()->views().appendPlainLine(QStringLiteral("Server> a notice"));
    render(QStringLiteral("ann [12:01]: live :-)\r\n"));
    RichView* view = control<RichView>("Memo1");
    QSet<int> heights;
    QStringList seen;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Pictures have no font size that matters here, and a blank run shows none.
            if (f.charFormat().isImageFormat() || f.text().trimmed().isEmpty())
                continue;
            // Compares the size of the font really used, in pixels, so it does not matter whether
            // a format gives its size in points or in pixels.
            const QFontInfo info(f.charFormat().font());
            heights.insert(info.pixelSize());
            seen << QStringLiteral("%1: %2px").arg(f.text()).arg(info.pixelSize());
        }
    QVERIFY2(heights.size() == 1, qPrintable(seen.join(QStringLiteral(", "))));
}

// An emoticon sits on the text's baseline as a letter does: the line with it reaches no
// further below the baseline than the text's own descent.
void tst_Conversation::emoticonsSitOnTheBaseline() {
    program_->start();
    render(QStringLiteral("ann: text :-) text\r\n"));
    RichView* view = control<RichView>("Memo1");
    // Forces the layout of the block; the lines read below exist only after that.
    view->document()->documentLayout()->blockBoundingRect(view->document()->begin());
    const QTextLayout* layout = view->document()->begin().layout();
    QVERIFY(layout && layout->lineCount() == 1);
    QTextCharFormat textFormat;
    for (auto it = view->document()->begin().begin(); !it.atEnd(); ++it)
        if (!it.fragment().charFormat().isImageFormat())
            textFormat = it.fragment().charFormat();
    const qreal descent = QFontMetricsF(textFormat.font()).descent();
    // One pixel is allowed for rounding. A picture hanging below the baseline would enlarge the
    // line's descent beyond that of the font.
    QVERIFY2(layout->lineAt(0).descent() <= descent + 1,
             qPrintable(QStringLiteral("%1 > %2").arg(layout->lineAt(0).descent()).arg(descent)));
    // The picture is 19 high, so the line must reach at least 18 above the baseline, again with
    // one pixel to spare.
    QVERIFY(layout->lineAt(0).ascent() >= 19 - 1); // the picture stands above the baseline
}

void tst_Conversation::opensOnlyWebLinks() {
    program_->start();
    OpenedUrls opened;
    render(QStringLiteral("см. www.example.com/a и file:///etc/passwd javascript:alert(1)\r\n"));
    RichView* view = control<RichView>("Memo1");

    // Clicks at the caret's place before the given character. The tests pick positions inside a
    // link and not at its edge, so the click hits the link itself.
    auto clickAt = [view](int position) {
        QTextCursor at(view->document());
        at.setPosition(position);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(at).center());
    };
    // The line has no emoticon codes, so an index in this text is also a position in the document.
    const QString text = view->toPlainText();
    clickAt(int(text.indexOf(QStringLiteral("example"))));
    QCOMPARE(opened.urls, QStringList{QStringLiteral("http://www.example.com/a")});
    clickAt(int(text.indexOf(QStringLiteral("etc/passwd"))));
    clickAt(int(text.indexOf(QStringLiteral("alert"))));
    QCOMPARE(opened.urls.size(), 1);

    // Whatever reaches the click handlers, only web addresses are handed on.
    opened.urls.clear();
    for (const QString& link :
         {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
          QStringLiteral("mailto:a@example.com"), QStringLiteral("/bin/sh"),
          QStringLiteral("data:text/html,x")}) {
        emit control<RichView>("Memo1")->urlClick(link);
        emit control<RichView>("MemoPrivate")->urlClick(link);
    }
    QVERIFY(opened.urls.isEmpty());
    // Both views hand on allowed links, here https from one and ftp from the other, so the empty
    // list above is not due to handlers that do nothing.
    emit control<RichView>("Memo1")->urlClick(QStringLiteral("https://example.org/x"));
    emit control<RichView>("MemoPrivate")->urlClick(QStringLiteral("ftp://example.org/f"));
    QCOMPARE(opened.urls, (QStringList{"https://example.org/x", "ftp://example.org/f"}));
}

QTEST_MAIN(tst_Conversation)
#include "tst_conversation.moc"
