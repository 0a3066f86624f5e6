// The input area in the running program, against a real chat server: what Send writes
// under the ban, missing-contact and empty-message rules, the Enter keys, typing notices,
// and the editing aids (emoticons, quote, add line, format toggles, synthesised keys).
#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "core/emoticons.h"
#include "platform/clientsocket.h"
#include "platform/richview.h"
#include "platform/setkey.h"
#include "ui/main/composer.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/conversationviews.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// These texts are compared through QString::fromUtf8, so the file must stay in UTF-8. A box
// matches only if its whole text is equal, not just part of it.
const char* const kBan = "Вы не можете отправить сообщение! Вас забанили!";
const char* const kNoContact = "Выберите контакта из списка!";
const char* const kEmptyLimit =
    "Вы отправили пустое сообщение больше 5 раз. Дальнейшая отправка запрещена!";
// Both notices name the contact first and the sender second: bob is the selected contact, alice
// the connected user. They carry no terminator, and several sent in a row arrive as one run of
// bytes, so tests build the expected value by joining copies with + or repeated().
const QByteArray kStopped = "#Ybob;alice;MSGNIL";
const QByteArray kTyping = "#Jbob;alice;MSG";

// The program connected as alice, with its window active so that synthesised keys reach the
// focused control.
struct Session {
    // Members are destroyed in reverse order, so the server goes first and the program outlives
    // it.
    ProgramFixture program;
    FakeServer server;

    // Must succeed before a test uses the session. It ends with the input box focused and with
    // empty records, so whatever a test later finds in the bytes or the cues was caused by the
    // test's own actions.
    bool start() {
        program.start();
        if (!connectTo(server, QStringLiteral("alice")))
            return false;
        mainWindow()->activateWindow();
        if (!QTest::qWaitForWindowActive(mainWindow()))
            return false;
        // Focus is given only after the window is active, since QApplication::focusWidget()
        // reports nothing for an inactive program.
        control<QPlainTextEdit>("Edit1")->setFocus();
        settle();
        // Throws away what was written while connecting. Without this the first written() of a
        // test would begin with those bytes.
        server.take();
        program.cues.clear();
        return true;
    }

    // Lets the handlers and the keystrokes they synthesised run, and the bytes arrive.
    void settle() { pump(40); }

    // Everything written since the last call, once the writing has come to rest.
    QByteArray written() {
        settle();
        // Commands leave one by one with a gap between them.
        (void)QTest::qWaitFor([] { return mainWindow()->connection().queuedCommands() == 0; },
                              5000);
        settle();
        return server.take();
    }

    // The roster ann, bob, carol from the server, and bob selected by a click on his row.
    bool selectBob() {
        server.sendText(QStringLiteral("#Uann;bob;carol;"));
        QElapsedTimer clock;
        clock.start();
        // Waits by polling, because the roster passes through the socket and the event loop before
        // rows appear. The count is checked again after the loop, as the loop also ends on a
        // timeout.
        while (control<QTreeWidget>("ListView1")->topLevelItemCount() < 3 && clock.elapsed() < 5000)
            QTest::qWait(5);
        if (control<QTreeWidget>("ListView1")->topLevelItemCount() < 3)
            return false;
        // Rows count from 0, so with ann, bob, carol the index 1 is bob.
        QTreeWidgetItem* bob = control<QTreeWidget>("ListView1")->topLevelItem(1);
        // The click goes to the viewport because visualItemRect gives viewport coordinates, and an
        // item view takes its mouse events there.
        QTest::mouseClick(control<QTreeWidget>("ListView1")->viewport(), Qt::LeftButton, {},
                          control<QTreeWidget>("ListView1")->visualItemRect(bob).center());
        clock.restart();
        while (mainWindow()->contacts().selectedContact() != QLatin1String("bob") &&
               clock.elapsed() < 5000)
            QTest::qWait(5);
        // The click may have moved the focus to the list, and tests that follow expect keystrokes
        // to land in the input box.
        control<QPlainTextEdit>("Edit1")->setFocus();
        // Called only for its side effect: it drains the bytes so they do not mix with those of
        // the test.
        written();
        program.cues.clear();
        return mainWindow()->contacts().selectedContact() == QLatin1String("bob");
    }
};

// Equal positions leave a bare caret. A start greater than the end makes a backwards selection:
// with 6 and 4 the anchor is at 6 and the caret at 4. A line break counts as one position. Setting
// the text emits textChanged, so a signal spy has to be cleared after this call.
void setInput(const QString& text, int selectionStart, int selectionEnd) {
    control<QPlainTextEdit>("Edit1")->setPlainText(text);
    QTextCursor cursor = control<QPlainTextEdit>("Edit1")->textCursor();
    cursor.setPosition(selectionStart);
    // KeepAnchor leaves the anchor where the previous call put it. Without it this call would move
    // both ends and select nothing.
    cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
    // textCursor() returns a copy, so the widget sees the new selection only once it is set back.
    control<QPlainTextEdit>("Edit1")->setTextCursor(cursor);
}

QByteArray repeated(const QByteArray& bytes, int n) {
    return bytes.repeated(n);
}

// Types text key by key, any letters (QTest::keyClicks takes only ASCII).
void type(QWidget* widget, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c),
                            Qt::NoModifier);
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the slot of the same name. Each test builds its own Session or ProgramFixture on the
// stack, so every row starts with a new one.
class tst_Composer : public QObject {
    Q_OBJECT
private slots:
    void sendsPublicMessage_data();
    void sendsPublicMessage();
    void sendsPrivateMessage_data();
    void sendsPrivateMessage();
    void privateNeedsContact();
    void bannedSendDiscardsText_data();
    void bannedSendDiscardsText();
    void emptySendLimit();
    void sendWithoutConnectionKeepsText_data();
    void sendWithoutConnectionKeepsText();
    void enterSends_data();
    void enterSends();
    void ctrlEnterAddsLine();
    void addLine_data();
    void addLine();
    void tooltipAndTypingNotices();
    void keyInEmptyBoxSendsStopNotice();
    void insertsEmoticon();
    void sixteenActionsInBarOrder();
    void quote_data();
    void quote();
    void formatToggles_data();
    void formatToggles();
    void setKeyReachesFocusedControlLater();
    void messageOverTheLimitStays_data();
    void messageOverTheLimitStays();
    void charactersTheCodePageLacks_data();
    void charactersTheCodePageLacks();
};

void tst_Composer::sendsPublicMessage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "hello" << QByteArray("#Malice;hello");
    // The text is the last field of the command, so semicolons in it need no escaping.
    QTest::newRow("semicolons unchanged") << "a;b;" << QByteArray("#Malice;a;b;");
    QTest::newRow("line breaks as CR LF") << "one\ntwo\n" << QByteArray("#Malice;one\r\ntwo\r\n");
    // Six Cyrillic letters become six bytes, as Windows-1251 uses one byte for each. The space
    // after \xf2 also ends that hex escape.
    QTest::newRow("Cyrillic") << QStringLiteral("Привет :-)")
                              << QByteArray("#Malice;\xcf\xf0\xe8\xe2\xe5\xf2 :-)");
}

void tst_Composer::sendsPublicMessage() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    Session s;
    QVERIFY(s.start());
    control<RichView>("Memo1")->setPlainText(QStringLiteral("earlier\ntalk"));
    // The view starts at the top, so the atEnd check at the close can pass only if Send moved it.
    control<RichView>("Memo1")->moveCursor(QTextCursor::Start);
    control<QPlainTextEdit>("Edit1")->setPlainText(text);
    // A count other than zero makes the later comparison with 0 show that a message with text
    // resets it.
    mainWindow()->composer().setEmptySendCount(3);

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    // The bytes are taken first because written() also runs the keystrokes Send has synthesised.
    // The checks below then see the box in its final state.
    QCOMPARE(s.written(), bytes);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QString());
    QCOMPARE(mainWindow()->composer().emptySendCount(), 0);
    QCOMPARE(s.program.cues, QStringList{QStringLiteral("Send.wav")});
    QVERIFY(s.program.boxes.isEmpty());
    QCOMPARE(QApplication::focusWidget(), control<QPlainTextEdit>("Edit1"));
    QVERIFY(
        control<RichView>("Memo1")->textCursor().atEnd()); // the public view scrolled to its end
}

void tst_Composer::sendsPrivateMessage_data() {
    QTest::addColumn<bool>("sendYouWrite");
    QTest::addColumn<QByteArray>("bytes");
    // Emptying the box, the stop notice of Send itself and the two synthesised keystrokes
    // arriving in the empty box each report the box as empty.
    QTest::newRow("typing notices off") << false << "#Pbob;alice;hi" + repeated(kStopped, 2);
    // In order: the change that empties the box reports typing and then empty, Send adds its own
    // stop notice, and the two keystrokes add one each. That is one typing notice and four stop
    // notices. With the option off the first three vanish, but the two from the keystrokes stay,
    // since a key in an empty box reports regardless of the option.
    QTest::newRow("typing notices on")
        << true << "#Pbob;alice;hi" + kTyping + kStopped + kStopped + repeated(kStopped, 2);
}

void tst_Composer::sendsPrivateMessage() {
    QFETCH(bool, sendYouWrite);
    QFETCH(QByteArray, bytes);
    Session s;
    QVERIFY(s.start());
    QVERIFY(s.selectBob());
    control<QCheckBox>(optionsDialog(), "CheckBoxSendYouWrite")->setChecked(sendYouWrite);
    // Turns on private mode with a real click, after bob is selected, so the message has a
    // recipient.
    QTest::mouseClick(control<QCheckBox>("CheckBox1"), Qt::LeftButton);
    QVERIFY(control<QCheckBox>("CheckBox1")->isChecked());
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("hi"));
    // With the option on, filling the box in private mode has already sent a typing notice. It is
    // drained here so that the comparison covers Send alone.
    s.written();

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.written(), bytes);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QString());
    QVERIFY(s.program.boxes.isEmpty());
}

void tst_Composer::privateNeedsContact() {
    Session s;
    QVERIFY(s.start());
    // selectBob() is not called, so private mode is on with nobody selected.
    control<QCheckBox>("CheckBox1")->setChecked(true);
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("secret"));
    mainWindow()->composer().setEmptySendCount(3);

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.program.boxes.size(), 1);
    QCOMPARE(s.program.boxes.first().text, QString::fromUtf8(kNoContact));
    QCOMPARE(s.program.boxes.first().icon, msgbox::Icon::None);
    QCOMPARE(s.written(), QByteArray());
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("secret"));
    // The count stays at 3, neither raised nor reset: a send refused for lack of a contact does
    // not touch it. The text and the cue list show the same, as nothing is cleared and no sound
    // plays.
    QCOMPARE(mainWindow()->composer().emptySendCount(), 3);
    QVERIFY(s.program.cues.isEmpty());
}

void tst_Composer::bannedSendDiscardsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("emptySends");
    QTest::newRow("with text") << "hi" << 0;
    // A ban does not stop the counting: an empty send by a banned user still raises the count from
    // 0 to 1, while one with text leaves it at 0.
    QTest::newRow("empty box") << "" << 1;
}

void tst_Composer::bannedSendDiscardsText() {
    QFETCH(QString, text);
    QFETCH(int, emptySends);
    Session s;
    QVERIFY(s.start());
    options().setBanned(true);
    control<QPlainTextEdit>("Edit1")->setPlainText(text);

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.program.boxes.size(), 1);
    QCOMPARE(s.program.boxes.first().text, QString::fromUtf8(kBan));
    QCOMPARE(s.program.boxes.first().icon, msgbox::Icon::None);
    QCOMPARE(s.written(), QByteArray());
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QString());
    QCOMPARE(mainWindow()->composer().emptySendCount(), emptySends);
    // The cue plays although nothing was written, so for a banned user it does not mean that a
    // message went out.
    QCOMPARE(s.program.cues, QStringList{QStringLiteral("Send.wav")});
}

void tst_Composer::emptySendLimit() {
    Session s;
    QVERIFY(s.start());
    for (int i = 1; i <= 5; ++i) {
        QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
        // Up to the limit an empty message is really sent, as a command whose text field is empty.
        QCOMPARE(s.written(), QByteArray("#Malice;"));
        QCOMPARE(mainWindow()->composer().emptySendCount(), i);
    }
    QVERIFY(s.program.boxes.isEmpty());

    // The sixth and every further one is refused, with the cue still played.
    for (int i = 6; i <= 7; ++i) {
        // The five accepted sends may have left cues, so the list is emptied to check one refused
        // send at a time.
        s.program.cues.clear();
        QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
        QCOMPARE(s.written(), QByteArray());
        // Boxes pile up across the loop: i = 6 gives 1 and i = 7 gives 2. For that reason the text
        // is read from the last one. The count also keeps rising past the limit.
        QCOMPARE(s.program.boxes.size(), i - 5);
        QCOMPARE(s.program.boxes.last().text, QString::fromUtf8(kEmptyLimit));
        QCOMPARE(s.program.cues, QStringList{QStringLiteral("Send.wav")});
        QCOMPARE(mainWindow()->composer().emptySendCount(), i);
    }

    // A message with text goes out and starts the count again.
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("back"));
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.written(), QByteArray("#Malice;back"));
    QCOMPARE(mainWindow()->composer().emptySendCount(), 0);
    // One more empty send is accepted, which shows that the block itself is lifted and not just
    // the number reset.
    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.written(), QByteArray("#Malice;"));
}

void tst_Composer::sendWithoutConnectionKeepsText_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<bool>("banned");
    QTest::newRow("Send button") << false << false;
    QTest::newRow("Enter") << true << false;
    QTest::newRow("banned: discarded as ever") << false << true;
}

// After the server has gone, Send writes nothing, says so on the status line and keeps the
// text for a later send; no send cue plays. A banned user's send is the same as connected.
void tst_Composer::sendWithoutConnectionKeepsText() {
    QFETCH(bool, byEnter);
    QFETCH(bool, banned);
    Session s;
    QVERIFY(s.start());
    s.server.closeClient();
    // The program learns of the closed connection only through its event loop, so this waits.
    // Sending earlier would test a socket that still counts as open.
    QTRY_VERIFY(!chatSocket()->isOpen());
    // Drops whatever was played up to the disconnection, so the list can show whether Send itself
    // plays a cue.
    s.program.cues.clear();
    options().setBanned(banned);
    auto* input = control<QPlainTextEdit>("Edit1");
    input->setFocus();
    input->setPlainText(QStringLiteral("ты тут?"));
    // With the caret at the end, a line break left by Enter or a character removed by a
    // synthesised key would show in the text comparison below.
    input->moveCursor(QTextCursor::End);
    if (byEnter)
        QTest::keyClick(input, Qt::Key_Return);
    else
        QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    s.settle();
    if (banned) {
        QCOMPARE(s.program.boxes.size(), 1);
        QCOMPARE(s.program.boxes.first().text, QString::fromUtf8(kBan));
        QCOMPARE(input->toPlainText(), QString());
        QCOMPARE(s.program.cues, QStringList{QStringLiteral("Send.wav")});
        return;
    }
    QCOMPARE(input->toPlainText(), QStringLiteral("ты тут?"));
    QVERIFY(s.program.cues.isEmpty());
    QVERIFY(s.program.boxes.isEmpty());
    QCOMPARE(mainWindow()->composer().emptySendCount(), 0);
    QVERIFY(control<QWidget>("Panel3")->isVisible());
    QCOMPARE(control<QLabel>("LabelStatus")->text(),
             QStringLiteral("Нет соединения: сообщение не отправлено"));
}

void tst_Composer::enterSends_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << int(Qt::ShiftModifier);
    // The keypad key has its own code, Key_Enter, apart from Key_Return, so it needs a row to show
    // that both are handled.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void tst_Composer::enterSends() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Session s;
    QVERIFY(s.start());
    QTest::keyClicks(control<QPlainTextEdit>("Edit1"), QStringLiteral("hi"));
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key(key),
                    Qt::KeyboardModifiers(modifiers));
    QCOMPARE(s.written(), QByteArray("#Malice;hi"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(),
             QString()); // no line break left behind
    // An empty document has one block, and a stray line break would make it two.
    QCOMPARE(control<QPlainTextEdit>("Edit1")->document()->blockCount(), 1);
    QCOMPARE(QApplication::focusWidget(), control<QPlainTextEdit>("Edit1"));
}

void tst_Composer::ctrlEnterAddsLine() {
    Session s;
    QVERIFY(s.start());
    QTest::keyClicks(control<QPlainTextEdit>("Edit1"), QStringLiteral("ab"));
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(control<QPlainTextEdit>("Edit1"), QStringLiteral("c"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("ab\nc"));
    QCOMPARE(s.written(), QByteArray());

    // The tool button does the same.
    control<QPlainTextEdit>("Edit1")->moveCursor(QTextCursor::Start);
    QTest::mouseClick(control<QToolButton>("ToolButton23"), Qt::LeftButton);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("ab\n\nc"));
    QCOMPARE(s.written(), QByteArray());
}

// The rule behind the rows: the break goes to the end of the line holding the caret, and the caret
// moves to the new line. For "a\nb" with the caret at 1, the first line ends at 1, so the result
// is "a\n\nb" with the caret at 2. With the caret at 3 the last line is extended and the caret
// ends at 4.
void tst_Composer::addLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("caretAfter"); // on the new empty line
    QTest::newRow("empty box") << "" << 0 << "\n" << 1;
    QTest::newRow("end of the only line") << "ab" << 2 << "ab\n" << 3;
    QTest::newRow("start of the only line") << "ab" << 0 << "ab\n" << 3;
    QTest::newRow("first of two lines") << "a\nb" << 1 << "a\n\nb" << 2;
    QTest::newRow("last of two lines") << "a\nb" << 3 << "a\nb\n" << 4;
    QTest::newRow("after a final break") << "a\n" << 2 << "a\n\n" << 3;
}

void tst_Composer::addLine() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QString, result);
    QFETCH(int, caretAfter);
    // No server is needed: the button works without a connection.
    ProgramFixture program;
    program.start();
    setInput(text, caret, caret);
    control<QToolButton>("ToolButton23")->click();
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), result);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->textCursor().position(), caretAfter);
    QVERIFY(!control<QPlainTextEdit>("Edit1")->textCursor().hasSelection());
}

void tst_Composer::tooltipAndTypingNotices() {
    Session s;
    QVERIFY(s.start());
    QVERIFY(s.selectBob());

    // Public mode: the count is kept, nothing is sent.
    QTest::keyClicks(control<QPlainTextEdit>("Edit1"), QStringLiteral("ab"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toolTip(), QStringLiteral("Количество символов: 2"));
    // The box holds three characters, but the break counts as the two bytes it becomes when sent,
    // hence 4.
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("a\nb"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toolTip(),
             QStringLiteral("Количество символов: 4")); // CR LF is two
    control<QPlainTextEdit>("Edit1")->clear();
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toolTip(), QStringLiteral("Количество символов: 0"));
    QCOMPARE(s.written(), QByteArray());

    // Private mode: the first key finds the box empty, then every change reports typing.
    control<QCheckBox>("CheckBox1")->setChecked(true);
    type(control<QPlainTextEdit>("Edit1"), QStringLiteral("Привет"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toolTip(), QStringLiteral("Количество символов: 6"));
    // The stop notice comes first because the key press is examined before its letter is inserted.
    // The six letters then make six changes, each with its own typing notice.
    QCOMPARE(s.written(), kStopped + repeated(kTyping, 6));

    // Emptying the box by a command reports typing and then the empty box.
    control<QAction>("N19")->trigger();
    QCOMPARE(s.written(), kTyping + kStopped);

    // Without the option no typing notice goes out.
    control<QCheckBox>(optionsDialog(), "CheckBoxSendYouWrite")->setChecked(false);
    // The text is set without a key press, so the notice for a key in an empty box cannot occur
    // and only the option is tested.
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("x"));
    QCOMPARE(s.written(), QByteArray());
}

void tst_Composer::keyInEmptyBoxSendsStopNotice() {
    Session s;
    QVERIFY(s.start());
    QVERIFY(s.selectBob());
    // With the option off, notices caused by text changes are silent, which leaves just the one
    // tied to a key press.
    control<QCheckBox>(optionsDialog(), "CheckBoxSendYouWrite")->setChecked(false);
    control<QCheckBox>("CheckBox1")->setChecked(true);
    // Down inserts nothing, so the box stays empty and the next key meets an empty box as well.
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_Down);
    QCOMPARE(s.written(), kStopped);
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_X);
    QCOMPARE(s.written(), kStopped); // the box was empty when the key went down
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_Y);
    // By now the box holds "x", so the key finds it filled and sends nothing.
    QCOMPARE(s.written(), QByteArray());

    // Without a selected contact nothing is sent.
    control<QListWidget>("ListBox1")->clearSelection();
    // The box has to be emptied again, since text in it would suppress the notice by itself and
    // hide the effect of the missing contact.
    control<QPlainTextEdit>("Edit1")->clear();
    QTest::keyClick(control<QPlainTextEdit>("Edit1"), Qt::Key_Down);
    QCOMPARE(s.written(), QByteArray());
}

void tst_Composer::insertsEmoticon() {
    Session s;
    QVERIFY(s.start());
    QVERIFY(control<QToolBar>("ToolBar1")->isEnabled()); // usable while connected
    QSignalSpy changes(control<QPlainTextEdit>("Edit1"), &QPlainTextEdit::textChanged);

    // A selection is replaced by the code, which is left selected.
    setInput(QStringLiteral("xabcx"), 1, 4);
    // setInput changes the text too, so its signals are discarded before counting.
    changes.clear();
    QTest::mouseClick(mainWindow()->composer().emoticonButtons().at(0), Qt::LeftButton); // actSmile
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("x:-)x"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->textCursor().selectedText(), QStringLiteral(":-)"));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->textCursor().selectionStart(), 1);
    // One signal for removing "abc" and inserting the code means the replacement is a single edit.
    // Two separate edits would send a typing notice for each in private mode.
    QCOMPARE(changes.count(), 1);

    // Without one it goes in at the caret, which ends up after it.
    setInput(QStringLiteral("xabcx"), 3, 3);
    changes.clear();
    control<QAction>("actSmile")->trigger();
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("xab:-)cx"));
    // The caret was at 3 and the code is three characters long, so it ends at 6. This path
    // triggers the action directly, whereas the case above clicked its button.
    QCOMPARE(control<QPlainTextEdit>("Edit1")->textCursor().position(), 6);
    QVERIFY(!control<QPlainTextEdit>("Edit1")->textCursor().hasSelection());
    QCOMPARE(changes.count(), 1);

    // An action whose index lies outside the emoticons inserts nothing.
    QAction* smile = control<QAction>("actSmile");
    const QVariant index = smile->data();
    // Valid indexes run from 0 to 15, so these are the nearest values on either side.
    for (const int outside : {-1, 16}) {
        smile->setData(outside);
        smile->trigger();
        QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("xab:-)cx"));
    }
    smile->setData(index);
    // Still the single change from the insertion before the loop: the two rejected indexes caused
    // none, not even one that leaves the text equal.
    QCOMPARE(changes.count(), 1);
}

void tst_Composer::sixteenActionsInBarOrder() {
    ProgramFixture program;
    program.start();
    // Each pair holds an action's name and its index into emoticons::Codes, listed by position on
    // the bar. The two orders differ: the first button uses code 11, and code 0 belongs to the
    // fourteenth. A change in either order must be matched here.
    const QList<QPair<const char*, int>> bar = {
        {"actSmile", 11},     {"actFrown", 5},   {"actWink", 15},      {"actLaughing", 8},
        {"actSurprised", 12}, {"actCry", 2},     {"actTongue", 13},    {"actEmbarressed", 3},
        {"actKiss", 7},       {"actSealed", 10}, {"actUndecided", 14}, {"actCool", 1},
        {"actFoot", 4},       {"actYell", 0},    {"actMoney", 9},      {"actInnocent", 6},
    };
    QCOMPARE(mainWindow()->composer().emoticonActions().size(), 16);
    QCOMPARE(mainWindow()->composer().emoticonButtons().size(), 16);
    // Starts at -1 so that a first button at x = 0 also passes.
    int previousX = -1;
    for (int i = 0; i < 16; ++i) {
        QAction* action = mainWindow()->composer().emoticonActions().at(i);
        QCOMPARE(action->objectName(), QLatin1String(bar.at(i).first));
        QCOMPARE(action->data().toInt(), bar.at(i).second);
        QToolButton* button = mainWindow()->composer().emoticonButtons().at(i);
        QCOMPARE(button->defaultAction(), action);
        QCOMPARE(button->size(), QSize(26, 25));
        QVERIFY(button->geometry().x() > previousX); // left to right in this order
        previousX = button->geometry().x();

        control<QPlainTextEdit>("Edit1")->clear();
        // Triggering the action works although the bar is disabled, because disabling a tool bar
        // does not disable the actions on it.
        action->trigger();
        QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(),
                 QString::fromLatin1(emoticons::Codes[bar.at(i).second]));
    }
    QCOMPARE(control<QAction>("actInnocent"), mainWindow()->composer().emoticonActions().last());
    QVERIFY(!control<QToolBar>("ToolBar1")->isEnabled()); // disabled until connected
}

void tst_Composer::quote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("result");
    // Without a selection the whole text is quoted, wherever the caret stands.
    QTest::newRow("whole text") << "hi" << 2 << 2 << "\"hi\"";
    QTest::newRow("selection") << "say hi" << 4 << 6 << "say \"hi\"";
    // The anchor is at 6 and the caret at 4. The quotes must go around positions 4 to 6 whichever
    // end the caret is on.
    QTest::newRow("selection made backwards") << "say hi now" << 6 << 4 << "say \"hi\" now";
    QTest::newRow("empty box") << "" << 0 << 0 << "\"\"";
}

void tst_Composer::quote() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, result);
    ProgramFixture program;
    program.start();
    setInput(text, from, to);
    QTest::mouseClick(control<QToolButton>("ToolButton21"), Qt::LeftButton);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), result);
}

void tst_Composer::formatToggles_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("bold") << 0;
    QTest::newRow("italic") << 1;
    QTest::newRow("underline") << 2;
}

void tst_Composer::formatToggles() {
    QFETCH(int, button);
    ProgramFixture program;
    program.start();
    QToolButton* toggle = mainWindow()->views().formatButtons().at(button);
    const QAction* action =
        QList<QAction*>{control<QAction>("actBold"), control<QAction>("actItalic"),
                        control<QAction>("actUnderline")}
            .at(button);
    // Reads the message font anew on each call, so the same check serves before and after a click.
    auto flag = [button] {
        const QFont& f = mainWindow()->views().messageFont();
        return button == 0 ? f.bold() : button == 1 ? f.italic() : f.underline();
    };
    // The click below flips the state, so the test depends on the format being off at the start.
    QVERIFY(!flag());
    QVERIFY(!toggle->isChecked());

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(flag());
    QVERIFY(action->isChecked());
    QVERIFY(toggle->isChecked());
    // The others are untouched.
    QCOMPARE(int(mainWindow()->views().messageFont().bold()) +
                 mainWindow()->views().messageFont().italic() +
                 mainWindow()->views().messageFont().underline(),
             1);

    // The second click must bring the font, the action and the button back together. If one of
    // them lagged, the next click would act on a state the user does not see.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!flag());
    QVERIFY(!action->isChecked());
    QVERIFY(!toggle->isChecked());
}

// Records the key events a control receives.
class KeyLog : public QObject {
public:
    QStringList events;

protected:
    // Sees events before the control does. Returning false passes each one on, so the logged
    // Backspace still edits the text. Other keys are not logged.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Backspace)
                events << (event->type() == QEvent::KeyPress ? "press" : "release");
        }
        return false;
    }
};

void tst_Composer::setKeyReachesFocusedControlLater() {
    ProgramFixture program;
    program.start();
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("abc"));
    control<QPlainTextEdit>("Edit1")->moveCursor(QTextCursor::End);
    // Created after the program and so destroyed before it. Qt drops an event filter when its
    // object is destroyed, so the input box is not left with a dangling one.
    KeyLog log;
    control<QPlainTextEdit>("Edit1")->installEventFilter(&log);

    // Asked for while the conversation has the focus, delivered to the input box that has it
    // once the asking code has returned.
    control<RichView>("Memo1")->setFocus();
    setKey(Qt::Key_Backspace);
    // Focus has to move before the event loop runs again, because the key goes to whichever
    // control has the focus at delivery. The two checks that follow do not run the loop, so they
    // show that setKey itself delivered nothing.
    control<QPlainTextEdit>("Edit1")->setFocus();
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("abc"));
    QVERIFY(log.events.isEmpty());
    QTRY_COMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("ab"));
    // The exact order matters: a release comes before the press. The single press is why just one
    // character is removed and "abc" becomes "ab".
    QCOMPARE(log.events, (QStringList{"release", "press", "release"}));
}

void tst_Composer::messageOverTheLimitStays_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sent");
    // The limit covers the whole command, so its 8 leading bytes reduce the text to 32760. One
    // character more makes 32769 and is refused.
    const int room = 32768 - 8; // after "#Malice;"
    QTest::newRow("exactly the limit") << QString(room, u'x') << true;
    QTest::newRow("one byte over") << QString(room + 1, u'x') << false;
    // Each letter is one byte in Windows-1251, so this makes 102400 bytes of text. It shows that
    // the reported length is counted in encoded bytes, since UTF-8 would give twice as many.
    QTest::newRow("100 KB pasted") << QString(100 * 1024, u'я') << false;
}

// The server takes at most 32768 bytes in one command: a longer message is not sent, a box
// says how long it is and what the limit is, and the text stays in the box.
void tst_Composer::messageOverTheLimitStays() {
    QFETCH(QString, text);
    QFETCH(bool, sent);
    Session s;
    QVERIFY(s.start());
    control<QPlainTextEdit>("Edit1")->setPlainText(text);

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    if (sent) {
        // Waits for the full command instead of for a fixed time, since this much data may arrive
        // in several pieces. toLatin1 is enough because the row that is sent holds nothing but
        // "x".
        QVERIFY(s.server.waitForBytes("#Malice;" + text.toLatin1()));
        QVERIFY(s.program.boxes.isEmpty());
        QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QString());
        return;
    }
    QCOMPARE(s.written(), QByteArray());
    QCOMPARE(s.program.boxes.size(), 1);
    QCOMPARE(s.program.boxes[0].icon, msgbox::Icon::Warning);
    // The box gives the length of the whole command, not of the text: 8 + 32761 = 32769 for the
    // row one byte over. The digits must stand without a group separator to match.
    QVERIFY(s.program.boxes[0].text.contains(QString::number(8 + text.size())));
    QVERIFY(s.program.boxes[0].text.contains(QStringLiteral("32768")));
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), text);
    QVERIFY(s.program.cues.isEmpty());
}

void tst_Composer::charactersTheCodePageLacks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("agree");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("named");
    // An emoji takes two QChars but must become a single "?", so the three missing characters give
    // three marks. It occurs twice in the text and is still named once.
    QTest::newRow("emoji and Greek, sent")
        << QStringLiteral("hi 😀 α 😀") << true << QByteArray("#Malice;hi ? ? ?")
        << QStringList{QStringLiteral("😀"), QStringLiteral("α")};
    QTest::newRow("Hebrew and Chinese, not sent")
        << QStringLiteral("שלום 你好") << false << QByteArray()
        << QStringList{QStringLiteral("ש"), QStringLiteral("你")};
}

// Characters Windows-1251 lacks are not turned into "?" unasked: a box names them first, and
// only "Отправить" sends the message; otherwise the text stays.
void tst_Composer::charactersTheCodePageLacks() {
    QFETCH(QString, text);
    QFETCH(bool, agree);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, named);
    Session s;
    QVERIFY(s.start());
    s.program.holdBoxes = true;
    QStringList buttons;
    // The handler has to be in place before the click, because a modal box keeps the click from
    // returning until it is answered. It is found as the active modal widget.
    s.program.onBox = [&](const RecordedBox&) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QAbstractButton* answer = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            // The loop goes on after the answer is found, so that every button is recorded and
            // their order can be compared afterwards.
            buttons << b->text();
            if (b->text() ==
                (agree ? QStringLiteral("Отправить") : QStringLiteral("Не отправлять")))
                answer = b;
        }
        QVERIFY(answer);
        answer->click();
    };
    control<QPlainTextEdit>("Edit1")->setPlainText(text);

    QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    QCOMPARE(s.program.boxes.size(), 1);
    QCOMPARE(buttons, (QStringList{QStringLiteral("Отправить"), QStringLiteral("Не отправлять")}));
    // An exact count of one catches both a character left out and one repeated for each
    // occurrence. The message of QVERIFY2 tells which character failed.
    for (const QString& c : named) // each named once
        QVERIFY2(s.program.boxes[0].text.count(c) == 1, qPrintable(c));
    QCOMPARE(s.written(), bytes);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), agree ? QString() : text);
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_Composer)
#include "tst_composer.moc"
