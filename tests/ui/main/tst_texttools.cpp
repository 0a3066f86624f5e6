// The text tools on the real input box and the language buttons under the offscreen
// platform, where the program keeps its own choice of layout.
#include "testsupport.h"

#include "ui/main/composer.h"
#include "ui/main/mainwindow.h"
#include "ui/main/texttools.h"

#include <QAccessible>
#include <QAction>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>

namespace {

// Each call looks the control up again instead of keeping a pointer, because init() starts a new
// program for each test and data row, and a kept pointer would refer to the one that cleanup()
// ended.
QPlainTextEdit* inputBox() {
    return control<QPlainTextEdit>("Edit1");
}
QToolButton* translitButton() {
    return control<QToolButton>("ToolButton26");
}
QToolButton* recodeButton() {
    return control<QToolButton>("ToolButton25");
}
QToolButton* russianButton() {
    return control<QToolButton>("sSpeedButton8");
}
QToolButton* englishButton() {
    return control<QToolButton>("sSpeedButton9");
}

} // namespace

// Each test function and data row runs against its own started program. The tests act on it as a
// user would, through the box, the buttons and the menu action, and read the outcome from the
// widgets. The model is read directly only for the active layout and the composer's text.
class tst_TextTools : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so text, undo
    // steps and the chosen language left by one row do not reach the next.
    void init() {
        program_ = std::make_unique<ProgramFixture>();
        program_->start();
    }
    // Runs after a failed check too, since a failing QCOMPARE only returns from the test function.
    // Without the reset, the assignment in init() would build the next fixture while the old one
    // still existed.
    void cleanup() { program_.reset(); }

    void buttonsCarryTheirHints_data();
    void buttonsCarryTheirHints();
    void russianIsDownAtStart();
    void toolsRewriteTheBox_data();
    void toolsRewriteTheBox();
    void runningATwiceAddsNoLine_data();
    void runningATwiceAddsNoLine();
    void rewriteIsAnOrdinaryChange();
    void languageButtonsStayAsChosen();
    void accessibleToggleChoosesTheLayout();

private:
    // Owns the program of the running test; null between cleanup() and the next init().
    std::unique_ptr<ProgramFixture> program_;
};

void tst_TextTools::buttonsCarryTheirHints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("Russian") << "sSpeedButton8"
                             << "Переключиться на русский язык";
    QTest::newRow("English") << "sSpeedButton9"
                             << "Переключиться на английский язык";
    QTest::newRow("translit") << "ToolButton26"
                              << "Транслит";
    QTest::newRow("recode") << "ToolButton25"
                            << "Перекодировать";
}

void tst_TextTools::buttonsCarryTheirHints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    // The temporary byte array lives until the end of this full expression, so the character
    // pointer stays valid during the lookup. The names are plain ASCII and lose nothing in
    // Latin-1.
    auto* button = control<QToolButton>(name.toLatin1().constData());
    QVERIFY(button);
    QCOMPARE(button->toolTip(), hint);
    QCOMPARE(button->accessibleName(), hint);
    QVERIFY(button->isVisible());
}

// Several tests below rely on this starting state without clicking a language button first. The
// 100 ms interval is also what makes their 250 ms waits long enough.
void tst_TextTools::russianIsDownAtStart() {
    QVERIFY(russianButton()->isChecked());
    QVERIFY(!englishButton()->isChecked());
    QVERIFY(control<QTimer>("TimerLng")->isActive());
    QCOMPARE(control<QTimer>("TimerLng")->interval(), 100);
}

// The box holds "\n" between lines; each converted line is followed by one, the last too.
void tst_TextTools::toolsRewriteTheBox_data() {
    QTest::addColumn<QString>("tool");
    // Sets the direction of "recode": true reads Latin keys as Russian letters, false the reverse.
    // The translit rows all run with it false.
    QTest::addColumn<bool>("englishDown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("translit: empty box") << "translit" << false << ""
                                         << "";
    QTest::newRow("recode: empty box") << "recode" << true << ""
                                       << "";
    QTest::newRow("translit: one line") << "translit" << false << "Привет"
                                        << "Privet\n";
    // The empty piece after a final break does not count as a line, so this gives the same result
    // as the row before. An empty line between two others does count, as the "да\n\nнет" row
    // shows.
    QTest::newRow("translit: trailing break adds no line") << "translit" << false << "Привет\n"
                                                           << "Privet\n";
    // One letter may become several: Щ gives "Ch", ж gives "zh" and ё gives "ye", while the soft
    // sign becomes an apostrophe. A capital that expands keeps only its first letter large.
    QTest::newRow("translit: line by line") << "translit" << false << "Щука\nЦель\nёжик"
                                            << "Chuka\nZel'\nyezhik\n";
    QTest::newRow("translit: empty line inside kept") << "translit" << false << "да\n\nнет"
                                                      << "da\n\nnet\n";
    QTest::newRow("translit: untouched characters") << "translit" << false << "Hi, 42 ok?!"
                                                    << "Hi, 42 ok?!\n";
    // Letters are matched by key position: g, h, b, d, t, n are the keys of п, р, и, в, е, т. Case
    // is carried over.
    QTest::newRow("recode, English down: two lines") << "recode" << true << "ghbdtn\nGHBDTN"
                                                     << "привет\nПРИВЕТ\n";
    // Keys that type punctuation in English hold letters in Russian: ` is ё, the comma is б, [ is
    // х and the full stop is ю. The space stays.
    QTest::newRow("recode, English down: punctuation keys") << "recode" << true << "ns`,s [jhjij."
                                                            << "тыёбы хорошою\n";
    QTest::newRow("recode, Russian down") << "recode" << false << "руддщ"
                                          << "hello\n";
    QTest::newRow("recode, Russian down: Latin passes") << "recode" << false << "hello 123"
                                                        << "hello 123\n";
}

void tst_TextTools::toolsRewriteTheBox() {
    QFETCH(QString, tool);
    QFETCH(bool, englishDown);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    (englishDown ? englishButton() : russianButton())->click();
    // Settles the recode direction before any text is converted, so a button that failed to switch
    // is not reported as a wrong conversion.
    QCOMPARE(englishButton()->isChecked(), englishDown);
    inputBox()->setPlainText(text);
    // Selection and caret play no part: the whole text is converted.
    QTextCursor cursor = inputBox()->textCursor();
    cursor.setPosition(0);
    // The first call put anchor and caret at 0; this one moves only the caret and so selects up to
    // two characters. The minimum keeps the position inside the text: "Привет" gets "Пр" selected,
    // an empty box nothing. The cast gives qMin two arguments of one type.
    cursor.setPosition(qMin(2, int(text.size())), QTextCursor::KeepAnchor);
    inputBox()->setTextCursor(cursor);

    (tool == QLatin1String("translit") ? translitButton() : recodeButton())->click();
    QCOMPARE(inputBox()->toPlainText(), expected);
    // Each tool also leaves its result in a memo of its own, which must match the box exactly,
    // final break included.
    auto* buffer =
        control<QPlainTextEdit>(tool == QLatin1String("translit") ? "TranslMemo" : "CoderMemo");
    QCOMPARE(buffer->toPlainText(), expected);
}

void tst_TextTools::runningATwiceAddsNoLine_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("once");
    QTest::newRow("translit") << "translit"
                              << "Привет\nмир"
                              << "Privet\nmir\n";
    // With the Russian button down the recoded Latin text stays as it is the second time.
    QTest::newRow("recode") << "recode"
                            << "руддщ\nцщкдв"
                            << "hello\nworld\n";
}

void tst_TextTools::runningATwiceAddsNoLine() {
    QFETCH(QString, tool);
    QFETCH(QString, text);
    QFETCH(QString, once);
    QToolButton* button = tool == QLatin1String("translit") ? translitButton() : recodeButton();
    // No language button is clicked first, so the recode row depends on Russian being down at
    // start. The second click then gets Latin text that already ends in a break.
    inputBox()->setPlainText(text);
    button->click();
    QCOMPARE(inputBox()->toPlainText(), once);
    button->click();
    QCOMPARE(inputBox()->toPlainText(), once);
    QCOMPARE(inputBox()->document()->blockCount(),
             3); // two lines and the empty one after the last break
}

// The composer's change handling runs on the rewritten text (its length counts a line
// break as two characters), and the rewrite is one edit that "Отмена" takes back.
void tst_TextTools::rewriteIsAnOrdinaryChange() {
    // setPlainText() clears the undo history, so this text is the base that the undo below returns
    // to.
    inputBox()->setPlainText(QStringLiteral("Щука"));
    QCOMPARE(inputBox()->toolTip(), QStringLiteral("Количество символов: 4"));
    translitButton()->click();
    QCOMPARE(inputBox()->toPlainText(), QStringLiteral("Chuka\n"));
    // Five letters plus two for the final break make 7, although the box itself holds six
    // characters.
    QCOMPARE(inputBox()->toolTip(), QStringLiteral("Количество символов: 7"));
    QCOMPARE(mainWindow()->composer().inputText(), QStringLiteral("Chuka\r\n"));

    // A single undo must restore the old text. Were the rewrite a clearing followed by an
    // insertion as separate steps, this would leave an empty box.
    control<QAction>("N16")->trigger();
    QCOMPARE(inputBox()->toPlainText(), QStringLiteral("Щука"));
}

// Without a reachable keyboard the buttons keep the program's own choice: the timer does
// not flip a pressed button back, and the recode direction follows it.
void tst_TextTools::languageButtonsStayAsChosen() {
    QTest::mouseClick(englishButton(), Qt::LeftButton);
    QTest::qWait(250);
    QVERIFY(englishButton()->isChecked());
    QVERIFY(!russianButton()->isChecked());
    QCOMPARE(mainWindow()->textTools().keyboardLayout().activeLayout(), KeyboardLayout::kUsEnglish);

    QTest::mouseClick(russianButton(), Qt::LeftButton);
    QTest::qWait(250);
    QVERIFY(russianButton()->isChecked());
    QVERIFY(!englishButton()->isChecked());
    QCOMPARE(mainWindow()->textTools().keyboardLayout().activeLayout(), KeyboardLayout::kRussian);
}

// Assistive technology's "Toggle" on a language button chooses that layout as a click does;
// the layout tick does not put the other button back down.
void tst_TextTools::accessibleToggleChoosesTheLayout() {
    auto toggle = [](QToolButton* button) {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(button);
        QVERIFY(access && access->actionInterface());
        QVERIFY(access->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::toggleAction()));
        access->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    toggle(englishButton());
    QTest::qWait(250);
    QVERIFY(englishButton()->isChecked());
    QCOMPARE(mainWindow()->textTools().keyboardLayout().activeLayout(), KeyboardLayout::kUsEnglish);
    inputBox()->setPlainText(QStringLiteral("ghbdtn"));
    control<QToolButton>("ToolButton25")->click();
    QCOMPARE(inputBox()->toPlainText(), QStringLiteral("привет\n"));

    toggle(russianButton());
    QTest::qWait(250);
    QVERIFY(russianButton()->isChecked());
    QCOMPARE(mainWindow()->textTools().keyboardLayout().activeLayout(), KeyboardLayout::kRussian);
}

QTEST_MAIN(tst_TextTools)
#include "tst_texttools.moc"
