// The handling of received commands in the real main window, driven by a real chat server
// on 127.0.0.1.
#include "chatsession.h"
#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "platform/clientsocket.h"
#include "platform/desktopalert.h"
#include "platform/richview.h"
#include "ui/connect/connectdialog.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/dispatcher.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTime>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

#include <memory>

namespace {

// The time stamp is taken at the start of the handling: hour, minute and second without
// leading zeros. The test brackets that moment and accepts each second in between, since a
// second boundary may fall inside.
bool matchesAnyStamp(const QString& actual, const QString& pattern, const QTime& before,
                     const QTime& after) {
    // Rebuilding both times from hour, minute and second drops the milliseconds, so the equality
    // test that ends the loop can succeed. With 10:59:59.900 before and 11:00:00.100 after, the
    // candidates are "10:59:59" and "11:0:0".
    QTime t(before.hour(), before.minute(), before.second());
    const QTime last(after.hour(), after.minute(), after.second());
    // At most ten candidate seconds are tried, so a handling that took longer than that fails the
    // match instead of looping on. addSecs() wraps at midnight, which lets 23:59:59 be followed by
    // 0:0:0.
    for (int i = 0; i < 10; ++i) {
        // arg() without a field width adds no padding, so 9:05:07 gives "9:5:7".
        const QString stamp =
            QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second());
        // replace() changes the string it is called on, hence the copy of the pattern. A pattern
        // without %T stays as it is and is compared literally, which lets rows without a time
        // stamp use the same check.
        if (actual == QString(pattern).replace(QLatin1String("%T"), stamp))
            return true;
        if (t == last)
            break;
        t = t.addSecs(1);
    }
    return false;
}

// The text of the public view, with "\n" after each line, as the expected strings of the tests
// have it. Tests that look for inserted pictures read toPlainText() instead, where a picture
// appears as one object replacement character.
QString publicText() {
    return control<RichView>("Memo1")->textAsReceived();
}
QString privateText() {
    return control<RichView>("MemoPrivate")->textAsReceived();
}

// A bitmap that is red except for a blue pixel at (2, 1), the corner opposite (0, 0). Checking the
// size and these two pixels is enough to notice a picture that arrived cut short, flipped or not
// at all.
QByteArray smallBitmap() {
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixelColor(2, 1, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// Builds an image block as the file stage expects it: the count as decimal text, one NUL, then the
// bytes. block("0", QByteArray()) is therefore two bytes long. The count is passed as text so that
// rows can also give one that is no number or does not match the body.
QByteArray block(const QByteArray& count, const QByteArray& body) {
    // The NUL has to be built with an explicit length; appending an empty string literal would add
    // no byte at all.
    return count + QByteArray(1, '\0') + body;
}

// Puts bytes into the second and third reads of the file stage. Those two reads follow the
// first read's actions directly, without a return to the event loop, so their bytes must
// arrive while the handling runs. Two synchronous events inside the handling make it exact:
// - the first read is a server line "#O...": its insertion into the public view emits
//   contentsChanged, and there the server writes the second read's bytes;
// - when the second read is "sendstart" the accept-file button is shown, which sends it
//   ShowToParent, and there the server writes the third read's bytes.
// On loopback a segment is in the receiver's queue once write() has returned (the server
// sends without delay, see sendWithoutDelay), so each read takes exactly what was written
// for it. The program never hides the button again; the
// feeder hides it before each round so that showing it is seen again.
class FileStageFeeder : public QObject {
public:
    // The filter goes on a button of the running window, so a feeder can be created only after the
    // program has started. Qt drops the filter by itself when the feeder is destroyed.
    explicit FileStageFeeder(FakeServer& server) : server_(server) {
        control<QPushButton>("sSpeedButton2")->installEventFilter(this);
    }

    // Runs one handling of "#O" + line; returns once it has finished.
    bool feed(const QByteArray& second, const QByteArray& third, QString line = QString()) {
        // Both payloads are stored before the server line goes out, because the two callbacks pick
        // them up while that line is being handled. An empty second or third means that the read
        // in question finds nothing sent for it.
        second_ = second;
        third_ = third;
        control<QPushButton>("sSpeedButton2")->hide();
        if (line.isEmpty())
            line = QStringLiteral("step %1").arg(++rounds);
        // The lambda has to disconnect its own connection, whose handle exists only once connect()
        // has returned. Sharing the handle through a pointer lets the lambda see the value
        // assigned afterwards and keeps it alive as long as either side needs it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(control<RichView>("Memo1")->document(),
                              &QTextDocument::contentsChanged, this, [this, connection] {
                                  // Disconnecting first makes this a single shot. The document can
                                  // report further changes during the same handling, and each of
                                  // them would otherwise send the second read's bytes again.
                                  disconnect(*connection);
                                  if (!second_.isEmpty())
                                      server_.send(second_);
                              });
        server_.sendText(QStringLiteral("#O") + line);
        QElapsedTimer clock;
        clock.start();
        // The handling, file stage included, runs inside one of these qWait() calls, so by the
        // time the loop sees the line the later reads have been dealt with too. The search covers
        // the whole view, which keeps earlier lines; a line used before would end the wait at
        // once.
        while (!publicText().contains(QStringLiteral("Server> ") + line) && clock.elapsed() < 5000)
            QTest::qWait(5);
        // After a timeout the slot may still be connected, and a late change would then send stale
        // bytes into the next round. Disconnecting a connection that is already gone does no harm.
        disconnect(*connection);
        return publicText().contains(QStringLiteral("Server> ") + line);
    }

protected:
    // Sends the third read's bytes at the moment the accept-file button is shown, that is, after
    // the second read was recognised and before the next one is made.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control<QPushButton>("sSpeedButton2") &&
            event->type() == QEvent::ShowToParent && !third_.isEmpty()) {
            server_.send(third_);
            // Cleared so that a second ShowToParent in the same round sends nothing more.
            third_.clear();
        }
        // The event is only observed; returning true would swallow it before it reached the
        // button.
        return false;
    }

private:
    // Held by reference, so the server has to outlive the feeder. The tests get this by declaring
    // the server first, since locals are destroyed in reverse order.
    FakeServer& server_;
    QByteArray second_;
    QByteArray third_;
    static inline int rounds = 0; // every line differs, also across feeders
};

// Notes every shown message box that would interpret its text, or that shows other text
// than it was given.
void requirePlainBoxes(ProgramFixture& program, QStringList* problems) {
    // The hook runs while the box is open, which is why the active modal widget can be compared
    // with the recorded text. QMessageBox starts out with Qt::AutoText, which renders text that
    // looks like markup, so the format counts as right only when it is explicitly Qt::PlainText.
    program.onBox = [problems](const RecordedBox& box) {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown)
            problems->append(QStringLiteral("no message box for ") + box.text);
        else if (shown->textFormat() != Qt::PlainText || shown->text() != box.text)
            problems->append(QStringLiteral("not plain: ") + box.text);
    };
}

// The whole last line of a view lies within its viewport.
bool lastLineInView(const RichView* view) {
    // A block's length includes its separator, so an empty block has length 1. Each line ends with
    // a line break, which leaves an empty block at the end: after "Bob> hi\n" the loop steps back
    // once to reach the line itself.
    QTextBlock last = view->document()->lastBlock();
    while (last.isValid() && last.length() <= 1)
        last = last.previous();
    // A view without any text has no line that could be out of sight.
    if (!last.isValid())
        return true;
    // One cursor stands at the start of the block and one at its end. A long line may wrap into
    // several display lines, and checking the top of the first and the bottom of the last covers
    // them all. cursorRect() is in viewport coordinates, so 0 is the upper edge.
    QTextCursor start(last), end(last);
    end.movePosition(QTextCursor::EndOfBlock);
    return view->cursorRect(start).top() >= 0 &&
           view->cursorRect(end).bottom() < view->viewport()->height();
}

// Receives the web addresses the desktop would be asked to open.
class OpenedWebLinks : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process and called by name through the meta-object
    // system, so open() has to stay a slot with that name. Other schemes than http are not caught
    // here.
    OpenedWebLinks() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open"); }
    // Qt keeps a plain pointer to the receiver, so the registration must go before the object
    // does.
    ~OpenedWebLinks() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QStringList urls;
public slots:
    void open(const QUrl& url) { urls << url.toString(QUrl::FullyEncoded); }
};

} // namespace

class tst_Dispatcher : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }
    void roster();
    void rosterDuringRecordBox();
    void rosterCueFollowsNewUserAlone_data();
    void rosterCueFollowsNewUserAlone();
    void versionsListGoesOn();
    void publicMessage_data();
    void publicMessage();
    void publicMessageWithDraft();
    void privateMessage_data();
    void privateMessage();
    void receivedLineGoesToTheEnd_data();
    void receivedLineGoesToTheEnd();
    void privateMessageForAnotherNick();
    void alertClickRestoresMinimizedWindow();
    void nickAndVersionAnswers();
    void noticeBoxes_data();
    void noticeBoxes();
    void newVersionBox();
    void serverAndSystemLines();
    void typingNotices();
    void typingNoticesOffAreNotRecognised();
    void typingNoticeEnds_data();
    void typingNoticeEnds();
    void exitRunsTheRestFirst();
    void redirectReconnectsOnTheSamePort();
    void fileOffer();
    void fileStageWithNothingArriving();
    void imageBlocks_data();
    void imageBlocks();
    void imageReceiveSurvivesReconnect();
    void pictureAnnouncedTooLargeCloses();
    void hostileInput_data();
    void hostileInput();
    void richTextIsShownLiterally();
    void newLinesLandInView();
    void linkKeepsItsEmoticonCode();
};

// Sends rosters of five, five and no nicks in turn, to cover the record box, a full replacement
// and the emptying of both lists.
void tst_Dispatcher::roster() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QCOMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("В сети (0)"));

    // Five is one more than the stored record (4 by default): the record box comes first,
    // while the contact list is still empty.
    QList<int> rowsWhileBoxOpen;
    // Notes how many rows the contact list has at the moment a box opens. The single 0 expected
    // below proves both that one box appeared and that it came before the list was filled.
    program_->onBox = [&](const RecordedBox&) {
        rowsWhileBoxOpen.append(control<QTreeWidget>("ListView1")->topLevelItemCount());
    };
    server.sendText(QStringLiteral("#Uann;bob;Вася;dan;eve;"));
    QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 5);
    QCOMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text,
             QStringLiteral("Установлен максимум пользователей - 5 человек"));
    QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
    QCOMPARE(program_->boxes[0].icon, msgbox::Icon::None);
    QCOMPARE(rowsWhileBoxOpen, QList<int>{0});
    QCOMPARE(program_->cues.count(QStringLiteral("ContactNew.wav")), 1);
    QCOMPARE(options().userRecord(), 5);
    QCOMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("В сети (5)"));
    // ListBox1 and ListView1 have to hold the same nicks at the same index; the loop below checks
    // both against one list.
    const QStringList nicks{QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("Вася"),
                            QStringLiteral("dan"), QStringLiteral("eve")};
    QCOMPARE(control<QListWidget>("ListBox1")->count(), nicks.size());
    for (int i = 0; i < nicks.size(); ++i) {
        QCOMPARE(control<QListWidget>("ListBox1")->item(i)->text(), nicks[i]);
        QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItem(i)->text(0), nicks[i]);
        QVERIFY(!control<QTreeWidget>("ListView1")->topLevelItem(i)->icon(0).isNull());
    }
    QVERIFY(!mainWindow()->contacts().contactSelected());

    // The same size again is no record; the cue plays on every roster. Text after the last
    // ";" is no entry.
    server.sendText(QStringLiteral("#Uv;w;x;y;z;tail"));
    // The wait is on the first nick, because the number of rows is five before and after this
    // roster and would be met at once.
    QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItem(0)->text(0), QStringLiteral("v"));
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 5);
    QCOMPARE(control<QListWidget>("ListBox1")->item(4)->text(), QStringLiteral("z"));
    QCOMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->cues.count(QStringLiteral("ContactNew.wav")), 2);

    // A roster without entries is valid: it empties both lists, sets the header to 0 and still
    // plays the cue, the third one here.
    server.sendText(QStringLiteral("#U"));
    QTRY_COMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
                 QStringLiteral("В сети (0)"));
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 0);
    QCOMPARE(control<QListWidget>("ListBox1")->count(), 0);
    QCOMPARE(program_->cues.count(QStringLiteral("ContactNew.wav")), 3);

    // The record is kept at exit.
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Record")), QStringLiteral("5"));
}

// Covers re-entry: a message box runs its own event loop, so a further command can be handled in
// the middle of the handling that opened it.
void tst_Dispatcher::rosterDuringRecordBox() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // While the record box of the first roster is open, a second roster is handled in the
    // box's loop; once the box closes, the first handling must leave the lists index for
    // index as the newer roster has them.
    bool nestedDone = false;
    program_->onBox = [&](const RecordedBox&) {
        // Keeps the hook from sending the second roster again should another box open. Its three
        // nicks are below the stored record of 4, so that roster opens no box itself.
        if (nestedDone)
            return;
        nestedDone = true;
        server.sendText(QStringLiteral("#Ux;y;z;"));
        // Polling here keeps the box open until the nested roster has been handled. On a failure
        // the macro leaves just this lambda; the failure is still recorded for the test.
        QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 3);
    };
    server.sendText(QStringLiteral("#Ua;b;c;d;e;f;"));
    QTRY_VERIFY(nestedDone);
    QTRY_COMPARE(program_->boxes.size(), 1);
    // Gives the outer handling time to finish after its box has closed, since that is the step
    // that could overwrite the newer lists.
    pump(20);
    QCOMPARE(control<QListWidget>("ListBox1")->count(), 3);
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItem(i)->text(0),
                 control<QListWidget>("ListBox1")->item(i)->text());
    QCOMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("В сети (3)"));
    // The record comes from the first roster with its six nicks, although the lists show the
    // second.
    QCOMPARE(options().userRecord(), 6);
}

// The two options are set opposite to each other in both rows, so a cue that depended on the
// sounds option would give the wrong result in each.
void tst_Dispatcher::rosterCueFollowsNewUserAlone_data() {
    QTest::addColumn<bool>("sounds");
    QTest::addColumn<bool>("newUser");
    QTest::addColumn<bool>("cue");
    QTest::newRow("sounds off, new user on") << false << true << true;
    QTest::newRow("sounds on, new user off") << true << false << false;
}

void tst_Dispatcher::rosterCueFollowsNewUserAlone() {
    QFETCH(bool, sounds);
    QFETCH(bool, newUser);
    QFETCH(bool, cue);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    control<QCheckBox>(optionsDialog(), "CheckBoxSounds")->setChecked(sounds);
    control<QCheckBox>(optionsDialog(), "CheckBoxNewUser")->setChecked(newUser);
    // Connecting plays cues of its own, so the list is emptied before the command under test.
    program_->cues.clear();
    server.sendText(QStringLiteral("#Uann;"));
    QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 1);
    QCOMPARE(program_->cues.contains(QStringLiteral("ContactNew.wav")), cue);
}

// Entries are taken as long as a ";" ends them, and what is left is handled as the next command.
// From "1.6;1.5;#Zпосле списка" come the two versions, then a notice box with the text after "#Z".
void tst_Dispatcher::versionsListGoesOn() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#L1.6;1.5;#Zпосле списка"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text, QStringLiteral("после списка"));
    QCOMPARE(control<QListWidget>("ListBoxVersions")->count(), 2);
    QCOMPARE(control<QListWidget>("ListBoxVersions")->item(0)->text(), QStringLiteral("1.6"));
    QCOMPARE(control<QListWidget>("ListBoxVersions")->item(1)->text(), QStringLiteral("1.5"));

    // A new list replaces the old one.
    server.sendText(QStringLiteral("#L2.0;"));
    QTRY_COMPARE(control<QListWidget>("ListBoxVersions")->count(), 1);
    QCOMPARE(control<QListWidget>("ListBoxVersions")->item(0)->text(), QStringLiteral("2.0"));
}

void tst_Dispatcher::publicMessage_data() {
    QTest::addColumn<bool>("timeOnChat");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line"); // %T is the time stamp
    QTest::newRow("time on") << true << "#MBob;hi"
                             << "Bob [%T] > hi\n";
    QTest::newRow("time off") << false << "#MBob;hi"
                              << "Bob> hi\n";
    QTest::newRow("no semicolon: empty sender") << false << "#Mhello"
                                                << "> hello\n";
    // A line break starts a marked continuation line: no line of it passes for another's.
    QTest::newRow("message keeps ; and line breaks") << true << "#MВася;a;b\r\nc"
                                                     << "Вася [%T] > a;b\n  ↳ c\n";
    QTest::newRow("command after the sender is text") << false << "#MBob;#Zx"
                                                      << "Bob> #Zx\n";
}

void tst_Dispatcher::publicMessage() {
    QFETCH(bool, timeOnChat);
    QFETCH(QString, command);
    QFETCH(QString, line);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(timeOnChat);
    program_->cues.clear();

    // The stamp is taken somewhere between sending the command and seeing its line, so the two
    // clock readings enclose it.
    const QTime before = QTime::currentTime();
    server.sendText(command);
    QTRY_VERIFY(!publicText().isEmpty());
    const QTime after = QTime::currentTime();
    QVERIFY2(matchesAnyStamp(publicText(), line, before, after), qPrintable(publicText()));
    // Comparing the whole list also rules out extra cues; this works because the cues were cleared
    // after connecting.
    QCOMPARE(program_->cues, QStringList{QStringLiteral("Message.wav")});
    QVERIFY(program_->boxes.isEmpty());
    QVERIFY(privateText().isEmpty());
}

void tst_Dispatcher::publicMessageWithDraft() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // Focus can be checked reliably only in an active window, so the test waits for activation
    // before it puts the focus into the input field.
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("черновик"));
    control<QPlainTextEdit>("Edit1")->setFocus();
    server.sendText(QStringLiteral("#MBob;hi"));
    QTRY_VERIFY(!publicText().isEmpty());
    pump(20); // the synthetic Down key
    // Writing the line moves the focus away for a moment. It has to be back in the input field,
    // with the draft untouched by the key sent meanwhile, or a user would lose what he is typing.
    QVERIFY(control<QPlainTextEdit>("Edit1")->hasFocus());
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("черновик"));
    QVERIFY(program_->boxes.isEmpty());

    // With the window hidden neither view can take the focus: the line is written, then
    // the generic error box reports the failure.
    mainWindow()->hide();
    server.sendText(QStringLiteral("#MBob;again"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QVERIFY(publicText().contains(QStringLiteral("again")));
    QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
    QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
}

// The line reaches the private view only when separate private chat is on and CheckBox1 is ticked.
// The mark "(личное)" depends on the chat mode alone: the last row ends up in the public view and
// still has no mark.
void tst_Dispatcher::privateMessage_data() {
    QTest::addColumn<bool>("privateChat");
    QTest::addColumn<bool>("timeOnChat");
    QTest::addColumn<bool>("privateBox");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("inPrivateView");
    QTest::newRow("shared, no time") << false << false << false << "eve (личное) > hi all\n"
                                     << false;
    QTest::newRow("shared, time") << false << true << false << "eve [%T] (личное) > hi all\n"
                                  << false;
    QTest::newRow("shared, time, box ticked")
        << false << true << true << "eve [%T] (личное) > hi all\n"
        << false;
    QTest::newRow("separate, no time, box ticked") << true << false << true << "eve > hi all\n"
                                                   << true;
    QTest::newRow("separate, time, box ticked") << true << true << true << "eve [%T] > hi all\n"
                                                << true;
    QTest::newRow("separate, time, box clear") << true << true << false << "eve [%T] > hi all\n"
                                               << false;
}

void tst_Dispatcher::privateMessage() {
    QFETCH(bool, privateChat);
    QFETCH(bool, timeOnChat);
    QFETCH(bool, privateBox);
    QFETCH(QString, line);
    QFETCH(bool, inPrivateView);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(privateChat);
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(timeOnChat);
    control<QCheckBox>("CheckBox1")->setChecked(privateBox);
    program_->cues.clear();
    // The alert's starting state is checked so that the later checks prove a change made by the
    // message.
    QVERIFY(!control<DesktopAlert>("DesktopAlert1")->isVisible());
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->headerText(), QStringLiteral("Tolvane"));

    const QTime before = QTime::currentTime();
    server.sendText(QStringLiteral("#Pbob;eve;hi all"));
    // Waiting for either view makes a line in the wrong one fail quickly in the comparison below,
    // with its text shown, instead of running into a timeout.
    QTRY_VERIFY(!publicText().isEmpty() || !privateText().isEmpty());
    const QTime after = QTime::currentTime();
    const QString written = inPrivateView ? privateText() : publicText();
    const QString other = inPrivateView ? publicText() : privateText();
    QVERIFY2(matchesAnyStamp(written, line, before, after), qPrintable(written));
    QVERIFY(other.isEmpty());
    QCOMPARE(program_->cues, QStringList{QStringLiteral("Message.wav")});
    QVERIFY(control<DesktopAlert>("DesktopAlert1")->isVisible());
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->headerText(), QStringLiteral("eve"));
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->messageText(), QStringLiteral("hi all"));
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->displayTime(), 3500);
}

void tst_Dispatcher::receivedLineGoesToTheEnd_data() {
    QTest::addColumn<bool>("privateView");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("private message, public view") << false << "#Pbob;eve;hi"
                                                  << "eve (личное) > hi";
    QTest::newRow("private message, private view") << true << "#Pbob;eve;hi"
                                                   << "eve > hi";
    QTest::newRow("public message, private view") << true << "#Meve;hi"
                                                  << "eve> hi";
}

// Wherever the caret of the view stands (the user clicked into the conversation, or the
// history was just loaded), a received line is added after the last one; at the top of a
// full view it would be trimmed away at once.
void tst_Dispatcher::receivedLineGoesToTheEnd() {
    QFETCH(bool, privateView);
    QFETCH(QString, command);
    QFETCH(QString, line);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(privateView);
    control<QCheckBox>("CheckBox1")->setChecked(privateView);
    auto* view = control<RichView>(privateView ? "MemoPrivate" : "Memo1");
    const auto text = [&] { return view->textAsReceived(); };
    server.sendText(QStringLiteral("#Mann;first"));
    QTRY_VERIFY(text().contains(QStringLiteral("first")));
    server.sendText(QStringLiteral("#Mann;second"));
    QTRY_VERIFY(text().contains(QStringLiteral("second")));
    view->moveCursor(QTextCursor::Start);

    server.sendText(command);
    QTRY_VERIFY(text().contains(line));
    QVERIFY2(text().trimmed().endsWith(line), qPrintable(text()));
    QVERIFY2(text().startsWith(QStringLiteral("ann> first")), qPrintable(text()));
}

void tst_Dispatcher::privateMessageForAnotherNick() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());
    program_->cues.clear();

    // Every "#P" takes the typing notice down; one for someone else goes on with the tests
    // on its message.
    server.sendText(QStringLiteral("#Palice;eve;#Zhi"));
    // "alice" is not this client's nick, so no line, cue or alert results, but the remainder
    // "#Zhi" is still handled as a command and opens the box with "hi".
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text, QStringLiteral("hi"));
    QCOMPARE(program_->boxes[0].title, QStringLiteral("Сообщение от Server"));
    QVERIFY(control<QLabel>("LabelWrite")->isHidden());
    QVERIFY(control<QToolButton>("WriteImage")->isHidden());
    QVERIFY(publicText().isEmpty());
    QVERIFY(privateText().isEmpty());
    QVERIFY(program_->cues.isEmpty());
    QVERIFY(!control<DesktopAlert>("DesktopAlert1")->isVisible());

    // Nicks are compared exactly.
    server.sendText(QStringLiteral("#PBob;eve;quiet"));
    // Nothing visible is expected from this message, so the test has to know it was handled before
    // it looks at the view.
    QVERIFY(settled(server));
    QVERIFY(publicText().isEmpty());
}

void tst_Dispatcher::alertClickRestoresMinimizedWindow() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Pbob;eve;click me"));
    QTRY_VERIFY(control<DesktopAlert>("DesktopAlert1")->isVisible());
    auto* message =
        control<DesktopAlert>("DesktopAlert1")->findChild<QLabel*>(QStringLiteral("AlertMessage"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("click me"));

    // The click goes through the pop-up's window, the way the window system delivers it:
    // the press and the release arrive one after the other.
    QWindow* popup = control<DesktopAlert>("DesktopAlert1")->windowHandle();
    QVERIFY(popup);
    // The click is sent to the window and not to the label, so the label's centre is converted
    // into the pop-up's coordinates.
    const QPoint onMessage =
        message->mapTo(control<DesktopAlert>("DesktopAlert1"), message->rect().center());

    // A click while the window is shown changes nothing.
    QSignalSpy clicked(control<DesktopAlert>("DesktopAlert1"), &DesktopAlert::messageClicked);
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QCOMPARE(clicked.size(), 1);
    QVERIFY(!mainWindow()->isMinimized());
    // The alert has to be gone before the next part, so that execute() really shows it anew for
    // the second click.
    QTRY_VERIFY(!control<DesktopAlert>("DesktopAlert1")->isVisible());

    mainWindow()->showMinimized();
    QTRY_VERIFY(mainWindow()->isMinimized());
    // Shows the alert again without a new message. The stored window pointer and click position
    // are reused, so the pop-up has to keep its window and layout between showings.
    control<DesktopAlert>("DesktopAlert1")->execute();
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QCOMPARE(clicked.size(), 2);
    QTRY_VERIFY(!mainWindow()->isMinimized());
    QVERIFY(mainWindow()->isVisible());

    // A window minimized from maximized comes back maximized.
    mainWindow()->showMaximized();
    QTRY_VERIFY(mainWindow()->isMaximized());
    mainWindow()->showMinimized();
    QTRY_VERIFY(mainWindow()->isMinimized());
    control<DesktopAlert>("DesktopAlert1")->execute();
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QTRY_VERIFY(!mainWindow()->isMinimized());
    QVERIFY(mainWindow()->isMaximized());
}

void tst_Dispatcher::nickAndVersionAnswers() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server, QStringLiteral("Вася")));
    // Discards what the client sent while connecting, so that the answer can be compared as a
    // whole.
    server.take();
    server.sendText(QStringLiteral("#N"));
    QVERIFY(server.waitForBytes(cp1251::encode(QStringLiteral("#NВася"))));
    // Leaves time for any surplus bytes to arrive; the exact comparison that follows would
    // otherwise miss them. The answer is "#N" and the nick in CP1251, one byte per letter, so six
    // bytes for "Вася", with nothing after it.
    pump(20);
    QCOMPARE(server.take(), cp1251::encode(QStringLiteral("#NВася")));

    server.sendText(QStringLiteral("#V"));
    QVERIFY(server.waitForBytes("#R"));
    pump(20);
    const QByteArray answer = server.take();
    QCOMPARE(answer, QByteArray("#R1.6"));
    QCOMPARE(answer.size(), 5);
    // The version sent to the server and the one in the about dialog have to stay the same; mid(2)
    // removes the "#R" code from "#R1.6".
    QCOMPARE(QString::fromLatin1(answer.mid(2)),
             control<QLabel>(aboutDialog(), "LabelVersion")->text());
}

void tst_Dispatcher::noticeBoxes_data() {
    // Each expected box as "title|icon|text"; icon 0 none, 1 information, 3 error.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("#F") << "#Fник: eve" << QStringList{"Tolvane|0|ник: eve"};
    QTest::newRow("#Z") << "#Zвнимание" << QStringList{"Сообщение от Server|1|внимание"};
    QTest::newRow("#X") << "#Xтолько вам"
                        << QStringList{"Персональное сообщение от Server|1|только вам"};
    QTest::newRow("#G") << "#G1.7" << QStringList{"Версия клиента|1|Версия клиента - 1.7"};
    QTest::newRow("#W") << "#Wне флудите" << QStringList{"Предупреждение|3|не флудите"};
    // "#F" shows its whole text and then that text is handled as a command as well, which is why
    // one read gives two boxes here.
    QTest::newRow("#F then #Z in its text")
        << "#F#Zсервер" << QStringList{"Tolvane|0|#Zсервер", "Сообщение от Server|1|сервер"};
    QTest::newRow("#Z keeps ; and line breaks")
        << "#Za;b\r\nc" << QStringList{"Сообщение от Server|1|a;b\r\nc"};
    // Codes are case sensitive, and text that begins with no known code is dropped without a box.
    QTest::newRow("unknown code") << "#Qx" << QStringList{};
    QTest::newRow("lower case code") << "#zx" << QStringList{};
}

void tst_Dispatcher::noticeBoxes() {
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.take();
    server.sendText(command);
    // Waiting for the client to settle, not for a number of boxes, lets the same test notice a
    // missing box, a surplus one and the rows that expect none.
    QVERIFY(settled(server));
    QStringList shown;
    for (const RecordedBox& box : program_->boxes)
        shown.append(QStringLiteral("%1|%2|%3").arg(box.title).arg(int(box.icon)).arg(box.text));
    QCOMPARE(shown, expected);
    QVERIFY(publicText().isEmpty());
}

void tst_Dispatcher::newVersionBox() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#K2.0"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].title, QStringLiteral("Новая версия"));
    QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Information);
    // The text has to be exactly two lines joined by a single "\n". The end of the second line is
    // checked only for being present, so the test does not depend on the address itself.
    const QStringList lines = program_->boxes[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Доступна новая версия клиента - 2.0"));
    QVERIFY(lines[1].startsWith(QStringLiteral("Скачать ее можно с сайта ")));
    QVERIFY(lines[1].size() > QStringLiteral("Скачать ее можно с сайта ").size());
    QVERIFY(!program_->boxes[0].text.contains(QLatin1Char('\r')));
}

void tst_Dispatcher::serverAndSystemLines() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // Private lines go to the private view in this mode; server lines never do.
    control<QCheckBox>(optionsDialog(), "CheckBoxPrivateChat")->setChecked(true);
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    control<QCheckBox>("CheckBox1")->setChecked(true);
    program_->cues.clear();

    server.sendText(QStringLiteral("#Pbob;eve;лично"));
    QTRY_COMPARE(privateText(), QStringLiteral("eve > лично\n"));
    server.sendText(QStringLiteral("#Oрестарт в 12:00 :)"));
    QTRY_COMPARE(publicText(), QStringLiteral("Server> рестарт в 12:00 :)\n"));
    server.sendText(QStringLiteral("#Hдобро пожаловать"));
    QTRY_COMPARE(publicText(),
                 QStringLiteral("Server> рестарт в 12:00 :)\nTolvane> добро пожаловать\n"));
    QCOMPARE(privateText(), QStringLiteral("eve > лично\n"));
    // One cue per kind of line, in the order sent: private message, server line, system line.
    QCOMPARE(program_->cues,
             (QStringList{QStringLiteral("Message.wav"), QStringLiteral("Server.wav"),
                          QStringLiteral("Brisvo.wav")}));
    // Written directly: the emoticon code stays text.
    QVERIFY(!control<RichView>("Memo1")->toPlainText().contains(QChar::ObjectReplacementCharacter));

    // Without sounds the lines come without cues; a server line "Ban" also bans.
    control<QCheckBox>(optionsDialog(), "CheckBoxSounds")->setChecked(false);
    program_->cues.clear();
    server.sendText(QStringLiteral("#OBan"));
    QTRY_VERIFY(publicText().endsWith(QStringLiteral("Server> Ban\n")));
    // The ban is stored in the options, and the line is still shown like any other server line.
    QVERIFY(options().banned());
    QVERIFY(program_->cues.isEmpty());
}

void tst_Dispatcher::typingNotices() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QVERIFY(control<QLabel>("LabelWrite")->isHidden());
    QVERIFY(control<QToolButton>("WriteImage")->isHidden());

    // For someone else: nothing.
    server.sendText(QStringLiteral("#Jcarol;eve;MSG"));
    QVERIFY(settled(server));
    QVERIFY(control<QLabel>("LabelWrite")->isHidden());

    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());
    QVERIFY(!control<QToolButton>("WriteImage")->isHidden());
    QCOMPARE(control<QLabel>("LabelWrite")->text(),
             QStringLiteral("eve печатает вам сообщение..."));

    // "#Y" takes it down whoever it names.
    server.sendText(QStringLiteral("#Ycarol;dan;MSGNIL"));
    QTRY_VERIFY(control<QLabel>("LabelWrite")->isHidden());
    QVERIFY(control<QToolButton>("WriteImage")->isHidden());

    // "#J" and "#Y" glued into one read are one "#J": the notice stays.
    server.sendText(QStringLiteral("#Jbob;Вася;MSG#Ybob;Вася;MSGNIL"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());
    QCOMPARE(control<QLabel>("LabelWrite")->text(),
             QStringLiteral("Вася печатает вам сообщение..."));
    QVERIFY(settled(server));
    QVERIFY(!control<QLabel>("LabelWrite")->isHidden());

    // "#J" goes on with its rest, "#Y" with everything after its code.
    server.sendText(QStringLiteral("#Jcarol;eve;#Zпосле"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text, QStringLiteral("после"));
    // "#Y" has no fields of its own to skip, so "#Xлично" is handled directly and opens a box in
    // addition to taking the notice down.
    server.sendText(QStringLiteral("#Y#Xлично"));
    QTRY_COMPARE(program_->boxes.size(), 2);
    QCOMPARE(program_->boxes[1].text, QStringLiteral("лично"));
    QVERIFY(control<QLabel>("LabelWrite")->isHidden());
}

void tst_Dispatcher::typingNoticesOffAreNotRecognised() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());

    control<QCheckBox>(optionsDialog(), "CheckBoxSendWeWrite")->setChecked(false);
    server.sendText(QStringLiteral("#Ybob;eve;MSGNIL"));
    QVERIFY(settled(server));
    QVERIFY(!control<QLabel>("LabelWrite")->isHidden());
    // With the option on, the text after "#Y" would be handled as a command of its own. With it
    // off, the whole read is ignored, so no box for "x" may appear.
    server.sendText(QStringLiteral("#Y#Zx"));
    QVERIFY(settled(server));
    QVERIFY(program_->boxes.isEmpty());

    server.sendText(QStringLiteral("#Pcarol;eve;x")); // "#P" still takes it down
    QTRY_VERIFY(control<QLabel>("LabelWrite")->isHidden());
    server.sendText(QStringLiteral("#Jbob;dan;MSG"));
    QVERIFY(settled(server));
    QVERIFY(control<QLabel>("LabelWrite")->isHidden());
    QVERIFY(control<QToolButton>("WriteImage")->isHidden());
}

void tst_Dispatcher::typingNoticeEnds_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("stays");
    QTest::newRow("roster still with the sender") << "#Ubob;eve;" << true;
    QTest::newRow("sender left the room") << "#Ubob;carol;" << false;
    QTest::newRow("empty roster") << "#U" << false;
    QTest::newRow("own connection ends") << "" << false;
}

// The notice of someone typing ends with its sender's presence and with the own connection,
// also when no "#Y" ever comes.
void tst_Dispatcher::typingNoticeEnds() {
    QFETCH(QString, event);
    QFETCH(bool, stays);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());
    if (event.isEmpty()) {
        server.closeClient();
        QTRY_VERIFY(!chatSocket()->isOpen());
    } else {
        server.sendText(event);
        QVERIFY(settled(server));
    }
    QCOMPARE(control<QLabel>("LabelWrite")->isHidden(), !stays);
    QCOMPARE(control<QToolButton>("WriteImage")->isHidden(), !stays);
}

// Checks that a request to end the program is announced once per command, after the file stage and
// with the connection still open.
void tst_Dispatcher::exitRunsTheRestFirst() {
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    program_->cues.clear();
    FileStageFeeder feeder(server);

    // "#O#E" writes the server line "#E", then asks for the end; the file stage still runs
    // before the end is announced, and reads the offer that arrived meanwhile.
    bool offerShownAtExit = false;
    bool openAtExit = false;
    QSignalSpy exit(mainWindow(), &MainWindow::exitRequested);
    // The state is recorded inside the signal, because the order is what matters: looking after
    // feed() has returned could not tell whether the button was shown before or after the
    // announcement.
    connect(mainWindow(), &MainWindow::exitRequested, this, [&] {
        offerShownAtExit = !control<QPushButton>("sSpeedButton2")->isHidden();
        openAtExit = chatSocket()->isOpen();
    });
    QVERIFY(feeder.feed("sendstart", QByteArray(), QStringLiteral("#E")));
    QCOMPARE(exit.size(), 1);
    QVERIFY(offerShownAtExit);
    QVERIFY(openAtExit);
    // No disconnected handling: no cue, no history written.
    QVERIFY(!program_->cues.contains(QStringLiteral("Offline.wav")));
    QVERIFY(!QFile::exists(program_->folder() + QStringLiteral("/History/bob.txt")));

    // The end comes also when a later step fails, here on an image count that is no number.
    QVERIFY(feeder.feed("sendstart", block("x", QByteArray()), QStringLiteral("#E again")));
    QCOMPARE(exit.size(), 2);
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
    // A little more time shows that the failing round does not announce the end a second time.
    pump(50);
    QCOMPARE(exit.size(), 2);
}

void tst_Dispatcher::redirectReconnectsOnTheSamePort() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // While connected, Button2 is disabled and Button3 enabled. The same pair is checked after the
    // redirect, since the old connection's end and the new one's start both affect it.
    QVERIFY(!control<QToolButton>("Button2")->isEnabled());
    QVERIFY(control<QToolButton>("Button3")->isEnabled());
    // Gives the view a line, so that the history file written when the old connection ends has
    // something to be checked for.
    server.sendText(QStringLiteral("#Oдо переезда"));
    QTRY_VERIFY(!publicText().isEmpty());
    // The host the socket knows is not the server's address: only the redirect brings the
    // client back to it.
    chatSocket()->setHost(QStringLiteral("elsewhere.invalid"));
    program_->cues.clear();

    // The command carries a host and no port; the client has to keep the port it already uses,
    // which here is the test server's.
    server.sendText(QStringLiteral("#R127.0.0.1"));
    QTRY_COMPARE(server.connections(), 2);
    QVERIFY(server.waitForClient());
    QTRY_VERIFY(chatSocket()->isOpen());
    QCOMPARE(chatSocket()->host(), QStringLiteral("127.0.0.1"));
    // value(0) gives an empty string for an empty list, so a missing cue fails the comparison
    // instead of reading out of range.
    QCOMPARE(chatSocket()->port(), int(server.port()));
    // The old connection's disconnected handling ran: cue and history file.
    QCOMPARE(program_->cues.value(0), QStringLiteral("Offline.wav"));
    QTRY_VERIFY(program_->cues.contains(QStringLiteral("Complete.wav")));
    QFile history(program_->folder() + QStringLiteral("/History/bob.txt"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    QVERIFY(cp1251::decode(history.readAll()).contains(QStringLiteral("Server> до переезда")));
    // The buttons show the new connection, which Disconnect can end.
    QVERIFY(!control<QToolButton>("Button2")->isEnabled());
    QVERIFY(control<QToolButton>("Button3")->isEnabled());
    // The new connection works.
    server.sendText(QStringLiteral("#N"));
    QVERIFY(server.waitForBytes("#Nbob"));
}

// A picture announced beyond 32 MiB is never collected: the connection is closed and the
// status line says why.
void tst_Dispatcher::pictureAnnouncedTooLargeCloses() {
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    FileStageFeeder feeder(server);
    QVERIFY(feeder.feed("sendstart", block("2000000000", "BM")));
    QTRY_VERIFY(!chatSocket()->isOpen());
    QVERIFY(!mainWindow()->dispatcher().receivingPicture());
    QVERIFY(mainWindow()->dispatcher().pictureBuffer().isEmpty());
    QCOMPARE(control<QLabel>("LabelStatus")->text(),
             QStringLiteral("Сервер прислал слишком большую команду (изображение больше 32 МиБ). "
                            "Соединение закрыто."));
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Dispatcher::fileOffer() {
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    FileStageFeeder feeder(server);

    // A second read that is not exactly the word shows nothing.
    QVERIFY(feeder.feed("sendstart\r\n", QByteArray()));
    QVERIFY(control<QPushButton>("sSpeedButton2")->isHidden());
    QVERIFY(settled(server));

    // Without a third read the offer only shows the button; no picture is being received until a
    // count arrives.
    QVERIFY(feeder.feed("sendstart", QByteArray()));
    QVERIFY(!control<QPushButton>("sSpeedButton2")->isHidden());
    QVERIFY(!mainWindow()->dispatcher().receivingPicture());
    server.take();
    control<QPushButton>("sSpeedButton2")->click();
    QVERIFY(server.waitForBytes("send"));
    pump(20);
    QCOMPARE(server.take(), QByteArray("send"));

    // Without Files the offer is not looked for; it then comes as a read of its own and
    // matches nothing.
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(false);
    // feed() still succeeds, because it waits for the server line alone. The word then sits in a
    // later read, and settled() makes sure that read was handled before the button is checked.
    QVERIFY(feeder.feed("sendstart", QByteArray()));
    QVERIFY(settled(server));
    QVERIFY(control<QPushButton>("sSpeedButton2")->isHidden());

    // After the connection has ended the button sends nothing and shows nothing.
    server.closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    const int boxes = program_->boxes.size();
    control<QPushButton>("sSpeedButton2")->click();
    pump(20);
    QCOMPARE(program_->boxes.size(), boxes);
}

// With Files on, the further reads find nothing waiting. That has to count as an ordinary empty
// result: no offer, no picture, no box, and the connection stays open.
void tst_Dispatcher::fileStageWithNothingArriving() {
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Oничего"));
    QTRY_VERIFY(!publicText().isEmpty());
    QVERIFY(settled(server));
    QVERIFY(control<QPushButton>("sSpeedButton2")->isHidden());
    QVERIFY(!mainWindow()->dispatcher().receivingPicture());
    QVERIFY(chatSocket()->isOpen());
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Dispatcher::imageBlocks_data() {
    const QByteArray bmp = smallBitmap();
    const QByteArray count = QByteArray::number(bmp.size());
    QByteArray wrongSignature = bmp;
    wrongSignature[0] = 'X';
    QByteArray damagedHeader = bmp;
    // Overwrites the header after its first two bytes. The signature stays intact, so this row
    // gets past the check that stops the previous one and fails when the picture is decoded.
    for (int i = 2; i < 54 && i < damagedHeader.size(); ++i)
        damagedHeader[i] = char(0xFF);

    QTest::addColumn<QList<QByteArray>>("reads"); // one third read per handling
    QTest::addColumn<int>("picture");             // 0 placeholder kept, 1 empty, 2 the bitmap
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("bitmap in one read")
        << QList<QByteArray>{block(count, bmp)} << 2 << true << false;
    // The first read carries the count, the NUL and ten bytes, the second thirty more and the
    // third the rest. The receive ends when the collected bytes reach the count exactly, so the
    // picture may be split anywhere.
    QTest::newRow("bitmap in three reads")
        << QList<QByteArray>{count + QByteArray(1, '\0') + bmp.left(10), bmp.mid(10, 30),
                             bmp.mid(40)}
        << 2 << true << false;
    // The NUL may be missing when the count fills the read by itself; the bytes then start with
    // the next read.
    QTest::newRow("count alone, then the bytes")
        << QList<QByteArray>{count, bmp} << 2 << true << false;
    // Nothing is left to wait for, so the receive completes at once: an empty picture is shown and
    // the connection ends as after a real one.
    QTest::newRow("count 0") << QList<QByteArray>{block("0", QByteArray())} << 1 << true << false;
    QTest::newRow("wrong signature")
        << QList<QByteArray>{block(count, wrongSignature)} << 0 << false << false;
    QTest::newRow("damaged header")
        << QList<QByteArray>{block(count, damagedHeader)} << 0 << false << false;
    // More than announced never completes: it is dropped and the next block starts afresh.
    QTest::newRow("overflow, then a new block")
        << QList<QByteArray>{block("4", bmp), block("0", QByteArray())} << 1 << true << false;
    QTest::newRow("negative count") << QList<QByteArray>{block("-5", bmp)} << 0 << false << true;
    // The trailing blank is enough to make the count invalid. Unlike damaged picture data, which
    // is dropped quietly, a bad count leads to the error box; the connection stays open in both
    // cases.
    QTest::newRow("count not a number")
        << QList<QByteArray>{block("12 ", bmp)} << 0 << false << true;
}

void tst_Dispatcher::imageBlocks() {
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, picture);
    QFETCH(bool, closed);
    QFETCH(bool, errorBox);
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    // A 1 by 1 picture differs from the 3 by 2 bitmap and from an empty one, so its size alone
    // tells whether the label was left untouched.
    QPixmap placeholder(1, 1);
    placeholder.fill(Qt::green);
    control<QLabel>("ImagePrev")->setPixmap(placeholder);
    program_->cues.clear();
    FileStageFeeder feeder(server);

    for (int i = 0; i < reads.size(); ++i) {
        // The word has to be sent again in each round, because every handling looks for the offer
        // in its second read before it takes picture bytes from the third.
        QVERIFY(feeder.feed("sendstart", reads[i]));
        // Until the last read the receive is unfinished or was dropped quietly, and neither may
        // close the connection or open a box.
        if (i + 1 < reads.size()) {
            QVERIFY(chatSocket()->isOpen());
            QVERIFY(program_->boxes.isEmpty());
        }
    }

    // However the receive ended, finished, dropped or failed, the flag and the buffer have to be
    // reset, or the next block would be added to leftovers.
    QVERIFY(!mainWindow()->dispatcher().receivingPicture());
    QVERIFY(mainWindow()->dispatcher().pictureBuffer().isEmpty());
    const QPixmap shown = control<QLabel>("ImagePrev")->pixmap();
    switch (picture) {
    case 0:
        QCOMPARE(shown.size(), QSize(1, 1));
        break;
    case 1:
        QVERIFY(shown.isNull());
        break;
    case 2:
        QCOMPARE(shown.size(), QSize(3, 2));
        QCOMPARE(shown.toImage().pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(shown.toImage().pixelColor(2, 1), QColor(Qt::blue));
        break;
    }
    QTRY_COMPARE(chatSocket()->isOpen(), !closed);
    QCOMPARE(program_->cues.contains(QStringLiteral("Offline.wav")), closed);
    if (errorBox) {
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
    } else {
        QVERIFY(program_->boxes.isEmpty());
    }
    // After a picture that was not accepted the client has to go on handling commands; with the
    // connection closed there would be nothing to ask.
    if (!closed)
        QVERIFY(settled(server));
}

void tst_Dispatcher::imageReceiveSurvivesReconnect() {
    program_->start();
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
    QVERIFY(connectViaDialog(server));
    const QByteArray bmp = smallBitmap();
    {
        // The inner scope removes the first feeder before the second is created, so that one event
        // filter at a time reacts to the button.
        FileStageFeeder feeder(server);
        // Announces the full size but delivers just twenty bytes of it, which leaves the receive
        // unfinished when the connection ends.
        QVERIFY(feeder.feed("sendstart", block(QByteArray::number(bmp.size()), bmp.left(20))));
    }
    QVERIFY(mainWindow()->dispatcher().receivingPicture());
    server.closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    QVERIFY(mainWindow()->dispatcher().receivingPicture());

    QVERIFY(connectViaDialog(server));
    FileStageFeeder feeder(server);
    // The remainder is sent without a count. It can be understood only if the expected size and
    // the first twenty bytes were kept; otherwise its start would be read as a new count.
    QVERIFY(feeder.feed("sendstart", bmp.mid(20)));
    QVERIFY(!mainWindow()->dispatcher().receivingPicture());
    QCOMPARE(control<QLabel>("ImagePrev")->pixmap().size(), QSize(3, 2));
    QTRY_VERIFY(!chatSocket()->isOpen());
}

// Large, binary and incomplete commands. Each row states whether Files is on, since that decides
// whether the read is followed by the file stage.
void tst_Dispatcher::hostileInput_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("files");
    QTest::newRow("1 MiB of ;") << QByteArray(1 << 20, ';') << false;
    QTest::newRow("1 MiB of ; with Files") << QByteArray(1 << 20, ';') << true;
    // The length is given explicitly because the bytes contain NULs; without it the array would
    // end at the first one.
    QTest::newRow("NUL and 0xFF") << QByteArray("\0\xff\0\xff#Z\0\xff", 8) << false;
    QTest::newRow("codes with NUL") << QByteArray("#M\0;\0#P\0;\0;\0#U\0;", 17) << false;
    QByteArray roster = "#U";
    for (int i = 0; i < 20000; ++i)
        roster += "user" + QByteArray::number(i) + ';';
    QTest::newRow("#U with 20000 nicks") << roster << false;
    QTest::newRow("#B out of range") << QByteArray("#B99999999999") << false;
    QTest::newRow("#L of 100000 entries") << QByteArray("#L") + QByteArray(100000, ';') << false;
    QTest::newRow("#J with 1 MiB sender")
        << QByteArray("#Jbob;") + QByteArray(1 << 20, 'x') + ";MSG" << false;
    QTest::newRow("#Z with 64 KiB text") << QByteArray("#Z") + QByteArray(1 << 16, 'x') << false;
    // Long messages wrap into thousands of display lines and are trimmed to the line limit.
    QTest::newRow("#M of 1 MiB without blanks")
        << QByteArray("#Mx;") + QByteArray(1 << 20, 'x') << false;
    // Text with blanks can wrap between words, while the row above has to be broken inside one, so
    // the two take different paths through the layout.
    QByteArray words = "#Mx;";
    while (words.size() < (1 << 20))
        words += "word ";
    QTest::newRow("#M of 1 MiB of words") << words << false;
    QTest::newRow("#O of 256 KiB") << QByteArray("#O") + QByteArray(1 << 18, 'y') << false;
    QTest::newRow("#P without fields") << QByteArray("#P") << false;
    QTest::newRow("#J without fields") << QByteArray("#J") << false;
}

void tst_Dispatcher::hostileInput() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, files);
    program_->start();
    QStringList problems;
    requirePlainBoxes(*program_, &problems);
    FakeServer server;
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(files);
    QVERIFY(connectViaDialog(server));
    server.send(bytes);
    // Whatever it did, the client still takes commands one read at a time.
    QVERIFY(settled(server));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // Whatever the input was, both user lists and the number in the header have to agree, because
    // a position in one list stands for the same user in the other.
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(),
             control<QListWidget>("ListBox1")->count());
    QCOMPARE(control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("В сети (%1)").arg(control<QListWidget>("ListBox1")->count()));
    QVERIFY(chatSocket()->isOpen());
}

// Sends the same markup through each place that shows received text: the roster, six kinds of box,
// both kinds of public line, the typing notice and the alert. The text contains no ";", so it
// passes through the field splitting unchanged.
void tst_Dispatcher::richTextIsShownLiterally() {
    const QString rich = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");
    program_->start();
    QStringList problems;
    requirePlainBoxes(*program_, &problems);
    FakeServer server;
    QVERIFY(connectViaDialog(server));

    server.sendText(QStringLiteral("#U") + rich + QStringLiteral(";"));
    QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 1);
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItem(0)->text(0), rich);

    for (const QString& code : {QStringLiteral("#F"), QStringLiteral("#Z"), QStringLiteral("#X"),
                                QStringLiteral("#G"), QStringLiteral("#W"), QStringLiteral("#K")}) {
        const int before = program_->boxes.size();
        server.sendText(code + rich);
        QTRY_COMPARE(program_->boxes.size(), before + 1);
        // contains() is used because "#G" and "#K" put words of their own around the received
        // text.
        QVERIFY(program_->boxes.last().text.contains(rich));
    }

    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    server.sendText(QStringLiteral("#M") + rich + QStringLiteral(";") + rich);
    QTRY_VERIFY(publicText().contains(rich + QStringLiteral("> ") + rich));
    // An image taken from the markup would appear in the document as an object replacement
    // character.
    QVERIFY(!control<RichView>("Memo1")->toPlainText().contains(QChar::ObjectReplacementCharacter));

    server.sendText(QStringLiteral("#O") + rich);
    QTRY_VERIFY(publicText().contains(QStringLiteral("Server> ") + rich));

    // The recipient has to be this client's nick, or the notice would not be shown at all.
    server.sendText(QStringLiteral("#J") + kNick + QStringLiteral(";") + rich +
                    QStringLiteral(";MSG"));
    QTRY_VERIFY(!control<QLabel>("LabelWrite")->isHidden());
    QCOMPARE(control<QLabel>("LabelWrite")->textFormat(), Qt::PlainText);
    QCOMPARE(control<QLabel>("LabelWrite")->text(),
             rich + QStringLiteral(" печатает вам сообщение..."));

    server.sendText(QStringLiteral("#P") + kNick + QStringLiteral(";") + rich +
                    QStringLiteral(";") + rich);
    QTRY_VERIFY(control<DesktopAlert>("DesktopAlert1")->isVisible());
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->headerText(), rich);
    QCOMPARE(control<DesktopAlert>("DesktopAlert1")->messageText(), rich);
    // The number of labels is pinned, so a label added to the alert later has to be looked at here
    // too.
    const QList<QLabel*> labels = control<DesktopAlert>("DesktopAlert1")->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 2);
    for (QLabel* label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);

    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(settled(server));
}

// Whatever kind of line lands at the end of a view whose end is in sight, the whole line
// shows once laid out; a user who scrolled up stays where he is.
void tst_Dispatcher::newLinesLandInView() {
    program_->start();
    QString history;
    // The history file is written before connecting, because its lines appear in the view once the
    // connection is made. Twenty-five lines are meant to be more than the view can show.
    for (int i = 1; i <= 25; ++i)
        history += QStringLiteral("строка истории %1\r\n").arg(i);
    QDir().mkpath(program_->folder() + QStringLiteral("/History"));
    QFile file(program_->folder() + QStringLiteral("/History/") + kNick + QStringLiteral(".txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cp1251::encode(history));
    file.close();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    RichView* view = control<RichView>("Memo1");
    QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("строка истории 25")));
    QTRY_VERIFY(lastLineInView(view));
    // Without a scroll range every line would be in sight anyway and the checks below would prove
    // nothing.
    QVERIFY(view->verticalScrollBar()->maximum() > 0);

    // Each command and a word of the line it shows.
    const QList<QPair<QString, QString>> commands = {
        {QStringLiteral("#Mалиса;картинки :-) и ;-) :D"), QStringLiteral("картинки")},
        {QStringLiteral("#OПетя вошел в чат"), QStringLiteral("вошел")},
        {QStringLiteral("#Mалиса;ещё :-) :-) :-)"), QStringLiteral("ещё")},
        {QStringLiteral("#HВы игнорируете Петю"), QStringLiteral("игнорируете")},
        {QStringLiteral("#OПетя вышел из чата"), QStringLiteral("вышел")},
        {QStringLiteral("#Mалиса;и снова :-)"), QStringLiteral("снова")}};
    for (const auto& [command, word] : commands) {
        server.sendText(command);
        QTRY_VERIFY(view->toPlainText().contains(word));
        // The view may need a turn of the event loop to lay out a new line, and emoticon pictures
        // can change its height, so the check is repeated for up to 200 ms. The command is printed
        // on failure to tell which kind of line was cut off.
        QTRY_VERIFY2_WITH_TIMEOUT(lastLineInView(view), qPrintable(command), 200);
    }

    // (A public message moves to the end first by itself; a server line does not.)
    view->verticalScrollBar()->setValue(0);
    server.sendText(QStringLiteral("#OПетя пишет: пока"));
    QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("пока")));
    // Lets any scrolling that was put off until after the layout take place before the position is
    // checked.
    pump(20);
    QCOMPARE(view->verticalScrollBar()->value(), 0);
}

// A web link is never scanned for emoticon codes: it stays one link that opens whole.
void tst_Dispatcher::linkKeepsItsEmoticonCode() {
    // The address contains ":)" and the same code follows outside it. Exactly one of the two may
    // become a picture.
    program_->start();
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    OpenedWebLinks opened;
    server.sendText(QStringLiteral("#Mалиса;смотри http://x.example/a:)b и :)"));
    RichView* view = control<RichView>("Memo1");
    QTRY_VERIFY(view->toPlainText().contains(QStringLiteral("смотри")));
    // One picture, for the code outside the link.
    const QString text = view->toPlainText();
    QCOMPARE(text, QStringLiteral("алиса> смотри http://x.example/a:)b и ") +
                       QChar::ObjectReplacementCharacter + QLatin1Char('\n'));
    // One click lands before the code inside the address and one on it. If the link had been split
    // there, the two clicks would open different addresses or one would open none.
    for (const QString& part : {QStringLiteral("x.example"), QStringLiteral(":)b")}) {
        QTextCursor at(view->document());
        // The index in the plain text can serve as a document position because the picture too
        // takes up a single character. Adding 1 puts the cursor inside the searched part and not
        // at its edge, where the click could miss the link.
        at.setPosition(int(text.indexOf(part)) + 1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->cursorRect(at).center());
    }
    QCOMPARE(opened.urls, (QStringList{QStringLiteral("http://x.example/a:)b"),
                                       QStringLiteral("http://x.example/a:)b")}));
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(tst_Dispatcher)
#include "tst_dispatcher.moc"
