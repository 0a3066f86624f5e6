// The handling of received commands in the real main window, driven by a real chat server
// on 127.0.0.1.
#include "testsupport.h"
#include "chatsession.h"

#include "ui/dialogs/aboutdialog.h"
#include "ui/options/optionsdialog.h"
#include "ui/connect/connectdialog.h"
#include "core/cp1251.h"
#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/clientsocket.h"
#include "platform/desktopalert.h"
#include "platform/richview.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

namespace {

// The time stamp is taken at the start of the handling: hour, minute and second without
// leading zeros. The test brackets that moment and accepts each second in between, since a
// second boundary may fall inside.
bool matchesAnyStamp(const QString& actual, const QString& pattern, const QTime& before,
                     const QTime& after)
{
    QTime t(before.hour(), before.minute(), before.second());
    const QTime last(after.hour(), after.minute(), after.second());
    for (int i = 0; i < 10; ++i) {
        const QString stamp =
            QStringLiteral("%1:%2:%3").arg(t.hour()).arg(t.minute()).arg(t.second());
        if (actual == QString(pattern).replace(QLatin1String("%T"), stamp))
            return true;
        if (t == last)
            break;
        t = t.addSecs(1);
    }
    return false;
}

QString publicText() { return Form1->Memo1->plainTextWithoutPictures(); }
QString privateText() { return Form1->MemoPrivate->plainTextWithoutPictures(); }

QByteArray smallBitmap()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixelColor(2, 1, Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

QByteArray block(const QByteArray& count, const QByteArray& body)
{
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
    explicit FileStageFeeder(FakeServer& server) : server_(server)
    {
        Form1->sSpeedButton2->installEventFilter(this);
    }

    // Runs one handling of "#O" + line; returns once it has finished.
    bool feed(const QByteArray& second, const QByteArray& third, QString line = QString())
    {
        second_ = second;
        third_ = third;
        Form1->sSpeedButton2->hide();
        if (line.isEmpty())
            line = QStringLiteral("step %1").arg(++rounds);
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(Form1->Memo1->document(), &QTextDocument::contentsChanged, this,
                              [this, connection] {
                                  disconnect(*connection);
                                  if (!second_.isEmpty())
                                      server_.send(second_);
                              });
        server_.sendText(QStringLiteral("#O") + line);
        QElapsedTimer clock;
        clock.start();
        while (!publicText().contains(QStringLiteral("Server> ") + line) && clock.elapsed() < 5000)
            QTest::qWait(5);
        disconnect(*connection);
        return publicText().contains(QStringLiteral("Server> ") + line);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == Form1->sSpeedButton2 && event->type() == QEvent::ShowToParent &&
            !third_.isEmpty()) {
            server_.send(third_);
            third_.clear();
        }
        return false;
    }

private:
    FakeServer& server_;
    QByteArray second_;
    QByteArray third_;
    static inline int rounds = 0; // every line differs, also across feeders
};

// Notes every shown message box that would interpret its text, or that shows other text
// than it was given.
void requirePlainBoxes(ProgramFixture& program, QStringList* problems)
{
    program.onBox = [problems](const RecordedBox& box) {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown)
            problems->append(QStringLiteral("no message box for ") + box.text);
        else if (shown->textFormat() != Qt::PlainText || shown->text() != box.text)
            problems->append(QStringLiteral("not plain: ") + box.text);
    };
}

} // namespace

class tst_Dispatcher : public QObject {
    Q_OBJECT
private slots:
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
    void privateMessageForAnotherNick();
    void alertClickRestoresMinimizedWindow();
    void nickAndVersionAnswers();
    void noticeBoxes_data();
    void noticeBoxes();
    void newVersionBox();
    void serverAndSystemLines();
    void typingNotices();
    void typingNoticesOffAreNotRecognised();
    void exitRunsTheRestFirst();
    void redirectReconnectsOnTheSamePort();
    void fileOffer();
    void fileStageWithNothingArriving();
    void imageBlocks_data();
    void imageBlocks();
    void imageReceiveSurvivesReconnect();
    void hostileInput_data();
    void hostileInput();
    void richTextIsShownLiterally();
};

void tst_Dispatcher::roster()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QCOMPARE(Form1->ListView1->headerItem()->text(0), QStringLiteral("В сети (0)"));

    // Five is one more than the stored record (4 by default): the record box comes first,
    // while the contact list is still empty.
    QList<int> rowsWhileBoxOpen;
    program.onBox = [&](const RecordedBox&) {
        rowsWhileBoxOpen.append(Form1->ListView1->topLevelItemCount());
    };
    server.sendText(QStringLiteral("#Uann;bob;Вася;dan;eve;"));
    QTRY_COMPARE(Form1->ListView1->topLevelItemCount(), 5);
    QCOMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].text, QStringLiteral("Установлен максимум пользователей - 5 человек"));
    QCOMPARE(program.boxes[0].title, QStringLiteral("Tolvane"));
    QCOMPARE(program.boxes[0].icon, msgbox::Icon::None);
    QCOMPARE(rowsWhileBoxOpen, QList<int>{0});
    QCOMPARE(program.cues.count(QStringLiteral("ContactNew.wav")), 1);
    QCOMPARE(Form1->UserRecord, 5);
    QCOMPARE(Form1->ListView1->headerItem()->text(0), QStringLiteral("В сети (5)"));
    const QStringList nicks{QStringLiteral("ann"), QStringLiteral("bob"), QStringLiteral("Вася"),
                            QStringLiteral("dan"), QStringLiteral("eve")};
    QCOMPARE(Form1->ListBox1->count(), nicks.size());
    for (int i = 0; i < nicks.size(); ++i) {
        QCOMPARE(Form1->ListBox1->item(i)->text(), nicks[i]);
        QCOMPARE(Form1->ListView1->topLevelItem(i)->text(0), nicks[i]);
        QVERIFY(!Form1->ListView1->topLevelItem(i)->icon(0).isNull());
    }
    QVERIFY(!Form1->contactSelected());

    // The same size again is no record; the cue plays on every roster. Text after the last
    // ";" is no entry.
    server.sendText(QStringLiteral("#Uv;w;x;y;z;tail"));
    QTRY_COMPARE(Form1->ListView1->topLevelItem(0)->text(0), QStringLiteral("v"));
    QCOMPARE(Form1->ListView1->topLevelItemCount(), 5);
    QCOMPARE(Form1->ListBox1->item(4)->text(), QStringLiteral("z"));
    QCOMPARE(program.boxes.size(), 1);
    QCOMPARE(program.cues.count(QStringLiteral("ContactNew.wav")), 2);

    server.sendText(QStringLiteral("#U"));
    QTRY_COMPARE(Form1->ListView1->headerItem()->text(0), QStringLiteral("В сети (0)"));
    QCOMPARE(Form1->ListView1->topLevelItemCount(), 0);
    QCOMPARE(Form1->ListBox1->count(), 0);
    QCOMPARE(program.cues.count(QStringLiteral("ContactNew.wav")), 3);

    // The record is kept at exit.
    program.stop();
    QCOMPARE(program.storedSetting(QStringLiteral("Record")), QStringLiteral("5"));
}

void tst_Dispatcher::rosterDuringRecordBox()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // While the record box of the first roster is open, a second roster is handled in the
    // box's loop; once the box closes, the first handling must leave the lists index for
    // index as the newer roster has them.
    bool nestedDone = false;
    program.onBox = [&](const RecordedBox&) {
        if (nestedDone)
            return;
        nestedDone = true;
        server.sendText(QStringLiteral("#Ux;y;z;"));
        QTRY_COMPARE(Form1->ListView1->topLevelItemCount(), 3);
    };
    server.sendText(QStringLiteral("#Ua;b;c;d;e;f;"));
    QTRY_VERIFY(nestedDone);
    QTRY_COMPARE(program.boxes.size(), 1);
    pump(20);
    QCOMPARE(Form1->ListBox1->count(), 3);
    QCOMPARE(Form1->ListView1->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Form1->ListView1->topLevelItem(i)->text(0), Form1->ListBox1->item(i)->text());
    QCOMPARE(Form1->ListView1->headerItem()->text(0), QStringLiteral("В сети (3)"));
    QCOMPARE(Form1->UserRecord, 6);
}

void tst_Dispatcher::rosterCueFollowsNewUserAlone_data()
{
    QTest::addColumn<bool>("sounds");
    QTest::addColumn<bool>("newUser");
    QTest::addColumn<bool>("cue");
    QTest::newRow("sounds off, new user on") << false << true << true;
    QTest::newRow("sounds on, new user off") << true << false << false;
}

void tst_Dispatcher::rosterCueFollowsNewUserAlone()
{
    QFETCH(bool, sounds);
    QFETCH(bool, newUser);
    QFETCH(bool, cue);
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    OptionsF->CheckBoxSounds->setChecked(sounds);
    OptionsF->CheckBoxNewUser->setChecked(newUser);
    program.cues.clear();
    server.sendText(QStringLiteral("#Uann;"));
    QTRY_COMPARE(Form1->ListView1->topLevelItemCount(), 1);
    QCOMPARE(program.cues.contains(QStringLiteral("ContactNew.wav")), cue);
}

void tst_Dispatcher::versionsListGoesOn()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#L1.6;1.5;#Zпосле списка"));
    QTRY_COMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].text, QStringLiteral("после списка"));
    QCOMPARE(Form1->ListBoxVersions->count(), 2);
    QCOMPARE(Form1->ListBoxVersions->item(0)->text(), QStringLiteral("1.6"));
    QCOMPARE(Form1->ListBoxVersions->item(1)->text(), QStringLiteral("1.5"));

    // A new list replaces the old one.
    server.sendText(QStringLiteral("#L2.0;"));
    QTRY_COMPARE(Form1->ListBoxVersions->count(), 1);
    QCOMPARE(Form1->ListBoxVersions->item(0)->text(), QStringLiteral("2.0"));
}

void tst_Dispatcher::publicMessage_data()
{
    QTest::addColumn<bool>("timeOnChat");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line"); // %T is the time stamp
    QTest::newRow("time on") << true << "#MBob;hi" << "Bob [%T] > hi\n";
    QTest::newRow("time off") << false << "#MBob;hi" << "Bob> hi\n";
    QTest::newRow("no semicolon: empty sender") << false << "#Mhello" << "> hello\n";
    QTest::newRow("message keeps ; and line breaks")
        << true << "#MВася;a;b\r\nc" << "Вася [%T] > a;b\nc\n";
    QTest::newRow("command after the sender is text") << false << "#MBob;#Zx" << "Bob> #Zx\n";
}

void tst_Dispatcher::publicMessage()
{
    QFETCH(bool, timeOnChat);
    QFETCH(QString, command);
    QFETCH(QString, line);
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    OptionsF->CheckBoxTimeOnChat->setChecked(timeOnChat);
    program.cues.clear();

    const QTime before = QTime::currentTime();
    server.sendText(command);
    QTRY_VERIFY(!publicText().isEmpty());
    const QTime after = QTime::currentTime();
    QVERIFY2(matchesAnyStamp(publicText(), line, before, after), qPrintable(publicText()));
    QCOMPARE(program.cues, QStringList{QStringLiteral("Message.wav")});
    QVERIFY(program.boxes.isEmpty());
    QVERIFY(privateText().isEmpty());
}

void tst_Dispatcher::publicMessageWithDraft()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->Edit1->setPlainText(QStringLiteral("черновик"));
    Form1->Edit1->setFocus();
    server.sendText(QStringLiteral("#MBob;hi"));
    QTRY_VERIFY(!publicText().isEmpty());
    pump(20); // the synthetic Down key
    QVERIFY(Form1->Edit1->hasFocus());
    QCOMPARE(Form1->Edit1->toPlainText(), QStringLiteral("черновик"));
    QVERIFY(program.boxes.isEmpty());

    // With the window hidden neither view can take the focus: the line is written, then
    // the generic error box reports the failure.
    Form1->hide();
    server.sendText(QStringLiteral("#MBob;again"));
    QTRY_COMPARE(program.boxes.size(), 1);
    QVERIFY(publicText().contains(QStringLiteral("again")));
    QCOMPARE(program.boxes[0].title, QStringLiteral("Tolvane"));
    QCOMPARE(program.boxes[0].icon, msgbox::Icon::Error);
}

void tst_Dispatcher::privateMessage_data()
{
    QTest::addColumn<bool>("privateChat");
    QTest::addColumn<bool>("timeOnChat");
    QTest::addColumn<bool>("privateBox");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("inPrivateView");
    QTest::newRow("shared, no time") << false << false << false << "eve (личное) > hi all\n" << false;
    QTest::newRow("shared, time") << false << true << false << "eve [%T] (личное) > hi all\n" << false;
    QTest::newRow("shared, time, box ticked")
        << false << true << true << "eve [%T] (личное) > hi all\n" << false;
    QTest::newRow("separate, no time, box ticked") << true << false << true << "eve > hi all\n" << true;
    QTest::newRow("separate, time, box ticked") << true << true << true << "eve [%T] > hi all\n" << true;
    QTest::newRow("separate, time, box clear") << true << true << false << "eve [%T] > hi all\n" << false;
}

void tst_Dispatcher::privateMessage()
{
    QFETCH(bool, privateChat);
    QFETCH(bool, timeOnChat);
    QFETCH(bool, privateBox);
    QFETCH(QString, line);
    QFETCH(bool, inPrivateView);
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    OptionsF->CheckBoxPrivateChat->setChecked(privateChat);
    OptionsF->CheckBoxTimeOnChat->setChecked(timeOnChat);
    Form1->CheckBox1->setChecked(privateBox);
    program.cues.clear();
    QVERIFY(!Form1->DesktopAlert1->isVisible());
    QCOMPARE(Form1->DesktopAlert1->headerText(), QStringLiteral("Tolvane"));

    const QTime before = QTime::currentTime();
    server.sendText(QStringLiteral("#Pbob;eve;hi all"));
    QTRY_VERIFY(!publicText().isEmpty() || !privateText().isEmpty());
    const QTime after = QTime::currentTime();
    const QString written = inPrivateView ? privateText() : publicText();
    const QString other = inPrivateView ? publicText() : privateText();
    QVERIFY2(matchesAnyStamp(written, line, before, after), qPrintable(written));
    QVERIFY(other.isEmpty());
    QCOMPARE(program.cues, QStringList{QStringLiteral("Message.wav")});
    QVERIFY(Form1->DesktopAlert1->isVisible());
    QCOMPARE(Form1->DesktopAlert1->headerText(), QStringLiteral("eve"));
    QCOMPARE(Form1->DesktopAlert1->messageText(), QStringLiteral("hi all"));
    QCOMPARE(Form1->DesktopAlert1->displayTime(), 3500);
}

void tst_Dispatcher::privateMessageForAnotherNick()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!Form1->LabelWrite->isHidden());
    program.cues.clear();

    // Every "#P" takes the typing notice down; one for someone else goes on with the tests
    // on its message.
    server.sendText(QStringLiteral("#Palice;eve;#Zhi"));
    QTRY_COMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].text, QStringLiteral("hi"));
    QCOMPARE(program.boxes[0].title, QStringLiteral("Сообщение от Server"));
    QVERIFY(Form1->LabelWrite->isHidden());
    QVERIFY(Form1->WriteImage->isHidden());
    QVERIFY(publicText().isEmpty());
    QVERIFY(privateText().isEmpty());
    QVERIFY(program.cues.isEmpty());
    QVERIFY(!Form1->DesktopAlert1->isVisible());

    // Nicks are compared exactly.
    server.sendText(QStringLiteral("#PBob;eve;quiet"));
    QVERIFY(settled(server));
    QVERIFY(publicText().isEmpty());
}

void tst_Dispatcher::alertClickRestoresMinimizedWindow()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Pbob;eve;click me"));
    QTRY_VERIFY(Form1->DesktopAlert1->isVisible());
    auto* message = Form1->DesktopAlert1->findChild<QLabel*>(QStringLiteral("AlertMessage"));
    QVERIFY(message);
    QCOMPARE(message->text(), QStringLiteral("click me"));

    // The click goes through the pop-up's window, the way the window system delivers it:
    // the press and the release arrive one after the other.
    QWindow* popup = Form1->DesktopAlert1->windowHandle();
    QVERIFY(popup);
    const QPoint onMessage = message->mapTo(Form1->DesktopAlert1, message->rect().center());

    // A click while the window is shown changes nothing.
    QSignalSpy clicked(Form1->DesktopAlert1, &DesktopAlert::messageClicked);
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QCOMPARE(clicked.size(), 1);
    QVERIFY(!Form1->isMinimized());
    QTRY_VERIFY(!Form1->DesktopAlert1->isVisible());

    Form1->showMinimized();
    QTRY_VERIFY(Form1->isMinimized());
    Form1->DesktopAlert1->execute();
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QCOMPARE(clicked.size(), 2);
    QTRY_VERIFY(!Form1->isMinimized());
    QVERIFY(Form1->isVisible());

    // A window minimized from maximized comes back maximized.
    Form1->showMaximized();
    QTRY_VERIFY(Form1->isMaximized());
    Form1->showMinimized();
    QTRY_VERIFY(Form1->isMinimized());
    Form1->DesktopAlert1->execute();
    QTest::mouseClick(popup, Qt::LeftButton, {}, onMessage);
    QTRY_VERIFY(!Form1->isMinimized());
    QVERIFY(Form1->isMaximized());
}

void tst_Dispatcher::nickAndVersionAnswers()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server, QStringLiteral("Вася")));
    server.take();
    server.sendText(QStringLiteral("#N"));
    QVERIFY(server.waitForBytes(cp1251::encode(QStringLiteral("#NВася"))));
    pump(20);
    QCOMPARE(server.take(), cp1251::encode(QStringLiteral("#NВася")));

    server.sendText(QStringLiteral("#V"));
    QVERIFY(server.waitForBytes("#R"));
    pump(20);
    const QByteArray answer = server.take();
    QCOMPARE(answer, QByteArray("#R1.6"));
    QCOMPARE(answer.size(), 5);
    QCOMPARE(QString::fromLatin1(answer.mid(2)), AboutChatF->LabelVersion->text());
}

void tst_Dispatcher::noticeBoxes_data()
{
    // Each expected box as "title|icon|text"; icon 0 none, 1 information, 3 error.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("#F") << "#Fник: eve" << QStringList{"Tolvane|0|ник: eve"};
    QTest::newRow("#Z") << "#Zвнимание" << QStringList{"Сообщение от Server|1|внимание"};
    QTest::newRow("#X") << "#Xтолько вам"
                        << QStringList{"Персональное сообщение от Server|1|только вам"};
    QTest::newRow("#G") << "#G1.7" << QStringList{"Версия клиента|1|Версия клиента - 1.7"};
    QTest::newRow("#W") << "#Wне флудите" << QStringList{"Предупреждение|3|не флудите"};
    QTest::newRow("#F then #Z in its text")
        << "#F#Zсервер" << QStringList{"Tolvane|0|#Zсервер", "Сообщение от Server|1|сервер"};
    QTest::newRow("#Z keeps ; and line breaks")
        << "#Za;b\r\nc" << QStringList{"Сообщение от Server|1|a;b\r\nc"};
    QTest::newRow("unknown code") << "#Qx" << QStringList{};
    QTest::newRow("lower case code") << "#zx" << QStringList{};
}

void tst_Dispatcher::noticeBoxes()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.take();
    server.sendText(command);
    QVERIFY(settled(server));
    QStringList shown;
    for (const RecordedBox& box : program.boxes)
        shown.append(QStringLiteral("%1|%2|%3").arg(box.title).arg(int(box.icon)).arg(box.text));
    QCOMPARE(shown, expected);
    QVERIFY(publicText().isEmpty());
}

void tst_Dispatcher::newVersionBox()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#K2.0"));
    QTRY_COMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Новая версия"));
    QCOMPARE(program.boxes[0].icon, msgbox::Icon::Information);
    const QStringList lines = program.boxes[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Доступна новая версия клиента - 2.0"));
    QVERIFY(lines[1].startsWith(QStringLiteral("Скачать ее можно с сайта ")));
    QVERIFY(lines[1].size() > QStringLiteral("Скачать ее можно с сайта ").size());
    QVERIFY(!program.boxes[0].text.contains(QLatin1Char('\r')));
}

void tst_Dispatcher::serverAndSystemLines()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // Private lines go to the private view in this mode; server lines never do.
    OptionsF->CheckBoxPrivateChat->setChecked(true);
    OptionsF->CheckBoxTimeOnChat->setChecked(false);
    Form1->CheckBox1->setChecked(true);
    program.cues.clear();

    server.sendText(QStringLiteral("#Pbob;eve;лично"));
    QTRY_COMPARE(privateText(), QStringLiteral("eve > лично\n"));
    server.sendText(QStringLiteral("#Oрестарт в 12:00 :)"));
    QTRY_COMPARE(publicText(), QStringLiteral("Server> рестарт в 12:00 :)\n"));
    server.sendText(QStringLiteral("#Hдобро пожаловать"));
    QTRY_COMPARE(publicText(),
                 QStringLiteral("Server> рестарт в 12:00 :)\nTolvane> добро пожаловать\n"));
    QCOMPARE(privateText(), QStringLiteral("eve > лично\n"));
    QCOMPARE(program.cues, (QStringList{QStringLiteral("Message.wav"), QStringLiteral("Server.wav"),
                                        QStringLiteral("Brisvo.wav")}));
    // Written directly: the emoticon code stays text.
    QVERIFY(!Form1->Memo1->toPlainText().contains(QChar::ObjectReplacementCharacter));

    // Without sounds the lines come without cues; a server line "Ban" also bans.
    OptionsF->CheckBoxSounds->setChecked(false);
    program.cues.clear();
    server.sendText(QStringLiteral("#OBan"));
    QTRY_VERIFY(publicText().endsWith(QStringLiteral("Server> Ban\n")));
    QVERIFY(Form1->BanFlag);
    QVERIFY(program.cues.isEmpty());
}

void tst_Dispatcher::typingNotices()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QVERIFY(Form1->LabelWrite->isHidden());
    QVERIFY(Form1->WriteImage->isHidden());

    // For someone else: nothing.
    server.sendText(QStringLiteral("#Jcarol;eve;MSG"));
    QVERIFY(settled(server));
    QVERIFY(Form1->LabelWrite->isHidden());

    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!Form1->LabelWrite->isHidden());
    QVERIFY(!Form1->WriteImage->isHidden());
    QCOMPARE(Form1->LabelWrite->text(), QStringLiteral("eve печатает вам сообщение..."));

    // "#Y" takes it down whoever it names.
    server.sendText(QStringLiteral("#Ycarol;dan;MSGNIL"));
    QTRY_VERIFY(Form1->LabelWrite->isHidden());
    QVERIFY(Form1->WriteImage->isHidden());

    // "#J" and "#Y" glued into one read are one "#J": the notice stays.
    server.sendText(QStringLiteral("#Jbob;Вася;MSG#Ybob;Вася;MSGNIL"));
    QTRY_VERIFY(!Form1->LabelWrite->isHidden());
    QCOMPARE(Form1->LabelWrite->text(), QStringLiteral("Вася печатает вам сообщение..."));
    QVERIFY(settled(server));
    QVERIFY(!Form1->LabelWrite->isHidden());

    // "#J" goes on with its rest, "#Y" with everything after its code.
    server.sendText(QStringLiteral("#Jcarol;eve;#Zпосле"));
    QTRY_COMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].text, QStringLiteral("после"));
    server.sendText(QStringLiteral("#Y#Xлично"));
    QTRY_COMPARE(program.boxes.size(), 2);
    QCOMPARE(program.boxes[1].text, QStringLiteral("лично"));
    QVERIFY(Form1->LabelWrite->isHidden());
}

void tst_Dispatcher::typingNoticesOffAreNotRecognised()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Jbob;eve;MSG"));
    QTRY_VERIFY(!Form1->LabelWrite->isHidden());

    OptionsF->CheckBoxSendWeWrite->setChecked(false);
    server.sendText(QStringLiteral("#Ybob;eve;MSGNIL"));
    QVERIFY(settled(server));
    QVERIFY(!Form1->LabelWrite->isHidden());
    server.sendText(QStringLiteral("#Y#Zx"));
    QVERIFY(settled(server));
    QVERIFY(program.boxes.isEmpty());

    server.sendText(QStringLiteral("#Pcarol;eve;x")); // "#P" still takes it down
    QTRY_VERIFY(Form1->LabelWrite->isHidden());
    server.sendText(QStringLiteral("#Jbob;dan;MSG"));
    QVERIFY(settled(server));
    QVERIFY(Form1->LabelWrite->isHidden());
    QVERIFY(Form1->WriteImage->isHidden());
}

void tst_Dispatcher::exitRunsTheRestFirst()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(true);
    QVERIFY(connectViaDialog(server));
    program.cues.clear();
    FileStageFeeder feeder(server);

    // "#O#E" writes the server line "#E", then asks for the end; the file stage still runs
    // before the end is announced, and reads the offer that arrived meanwhile.
    bool offerShownAtExit = false;
    bool openAtExit = false;
    QSignalSpy exit(Form1, &MainWindow::exitRequested);
    connect(Form1, &MainWindow::exitRequested, this, [&] {
        offerShownAtExit = !Form1->sSpeedButton2->isHidden();
        openAtExit = Form1->ClientSocket1->isOpen();
    });
    QVERIFY(feeder.feed("sendstart", QByteArray(), QStringLiteral("#E")));
    QCOMPARE(exit.size(), 1);
    QVERIFY(offerShownAtExit);
    QVERIFY(openAtExit);
    // No disconnected handling: no cue, no history written.
    QVERIFY(!program.cues.contains(QStringLiteral("Offline.wav")));
    QVERIFY(!QFile::exists(program.folder() + QStringLiteral("/History/bob.txt")));

    // The end comes also when a later step fails, here on an image count that is no number.
    QVERIFY(feeder.feed("sendstart", block("x", QByteArray()), QStringLiteral("#E again")));
    QCOMPARE(exit.size(), 2);
    QTRY_COMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].icon, msgbox::Icon::Error);
    pump(50);
    QCOMPARE(exit.size(), 2);
}

void tst_Dispatcher::redirectReconnectsOnTheSamePort()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QVERIFY(!Form1->Button2->isEnabled());
    QVERIFY(Form1->Button3->isEnabled());
    server.sendText(QStringLiteral("#Oдо переезда"));
    QTRY_VERIFY(!publicText().isEmpty());
    // The host the socket knows is not the server's address: only the redirect brings the
    // client back to it.
    Form1->ClientSocket1->setHost(QStringLiteral("elsewhere.invalid"));
    program.cues.clear();

    server.sendText(QStringLiteral("#R127.0.0.1"));
    QTRY_COMPARE(server.connections(), 2);
    QVERIFY(server.waitForClient());
    QTRY_VERIFY(Form1->ClientSocket1->isOpen());
    QCOMPARE(Form1->ClientSocket1->host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Form1->ClientSocket1->port(), int(server.port()));
    // The old connection's disconnected handling ran: cue and history file.
    QCOMPARE(program.cues.value(0), QStringLiteral("Offline.wav"));
    QTRY_VERIFY(program.cues.contains(QStringLiteral("Complete.wav")));
    QFile history(program.folder() + QStringLiteral("/History/bob.txt"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    QVERIFY(cp1251::decode(history.readAll()).contains(QStringLiteral("Server> до переезда")));
    // The redirect itself leaves the buttons as the disconnected handling set them.
    QVERIFY(Form1->Button2->isEnabled());
    QVERIFY(!Form1->Button3->isEnabled());
    // The new connection works.
    server.sendText(QStringLiteral("#N"));
    QVERIFY(server.waitForBytes("#Nbob"));
}

void tst_Dispatcher::fileOffer()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(true);
    QVERIFY(connectViaDialog(server));
    FileStageFeeder feeder(server);

    // A second read that is not exactly the word shows nothing.
    QVERIFY(feeder.feed("sendstart\r\n", QByteArray()));
    QVERIFY(Form1->sSpeedButton2->isHidden());
    QVERIFY(settled(server));

    QVERIFY(feeder.feed("sendstart", QByteArray()));
    QVERIFY(!Form1->sSpeedButton2->isHidden());
    QVERIFY(!Form1->ImageReceiving);
    server.take();
    Form1->sSpeedButton2->click();
    QVERIFY(server.waitForBytes("send"));
    pump(20);
    QCOMPARE(server.take(), QByteArray("send"));

    // Without Files the offer is not looked for; it then comes as a read of its own and
    // matches nothing.
    OptionsF->CheckBoxFiles->setChecked(false);
    QVERIFY(feeder.feed("sendstart", QByteArray()));
    QVERIFY(settled(server));
    QVERIFY(Form1->sSpeedButton2->isHidden());

    // After the connection has ended the button sends nothing and shows nothing.
    server.closeClient();
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
    const int boxes = program.boxes.size();
    Form1->sSpeedButton2->click();
    pump(20);
    QCOMPARE(program.boxes.size(), boxes);
}

void tst_Dispatcher::fileStageWithNothingArriving()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(true);
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#Oничего"));
    QTRY_VERIFY(!publicText().isEmpty());
    QVERIFY(settled(server));
    QVERIFY(Form1->sSpeedButton2->isHidden());
    QVERIFY(!Form1->ImageReceiving);
    QVERIFY(Form1->ClientSocket1->isOpen());
    QVERIFY(program.boxes.isEmpty());
}

void tst_Dispatcher::imageBlocks_data()
{
    const QByteArray bmp = smallBitmap();
    const QByteArray count = QByteArray::number(bmp.size());
    QByteArray wrongSignature = bmp;
    wrongSignature[0] = 'X';
    QByteArray damagedHeader = bmp;
    for (int i = 2; i < 54 && i < damagedHeader.size(); ++i)
        damagedHeader[i] = char(0xFF);

    QTest::addColumn<QList<QByteArray>>("reads"); // one third read per handling
    QTest::addColumn<int>("picture");             // 0 placeholder kept, 1 empty, 2 the bitmap
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("bitmap in one read") << QList<QByteArray>{block(count, bmp)} << 2 << true << false;
    QTest::newRow("bitmap in three reads")
        << QList<QByteArray>{count + QByteArray(1, '\0') + bmp.left(10), bmp.mid(10, 30), bmp.mid(40)}
        << 2 << true << false;
    QTest::newRow("count alone, then the bytes")
        << QList<QByteArray>{count, bmp} << 2 << true << false;
    QTest::newRow("count 0") << QList<QByteArray>{block("0", QByteArray())} << 1 << true << false;
    QTest::newRow("wrong signature")
        << QList<QByteArray>{block(count, wrongSignature)} << 0 << false << false;
    QTest::newRow("damaged header")
        << QList<QByteArray>{block(count, damagedHeader)} << 0 << false << false;
    // More than announced never completes: it is dropped and the next block starts afresh.
    QTest::newRow("overflow, then a new block")
        << QList<QByteArray>{block("4", bmp), block("0", QByteArray())} << 1 << true << false;
    QTest::newRow("negative count") << QList<QByteArray>{block("-5", bmp)} << 0 << false << true;
    QTest::newRow("count not a number")
        << QList<QByteArray>{block("12 ", bmp)} << 0 << false << true;
}

void tst_Dispatcher::imageBlocks()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, picture);
    QFETCH(bool, closed);
    QFETCH(bool, errorBox);
    ProgramFixture program;
    program.start();
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(true);
    QVERIFY(connectViaDialog(server));
    QPixmap placeholder(1, 1);
    placeholder.fill(Qt::green);
    Form1->ImagePrev->setPixmap(placeholder);
    program.cues.clear();
    FileStageFeeder feeder(server);

    for (int i = 0; i < reads.size(); ++i) {
        QVERIFY(feeder.feed("sendstart", reads[i]));
        if (i + 1 < reads.size()) {
            QVERIFY(Form1->ClientSocket1->isOpen());
            QVERIFY(program.boxes.isEmpty());
        }
    }

    QVERIFY(!Form1->ImageReceiving);
    QVERIFY(Form1->ImageBuffer.isEmpty());
    const QPixmap shown = Form1->ImagePrev->pixmap();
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
    QTRY_COMPARE(Form1->ClientSocket1->isOpen(), !closed);
    QCOMPARE(program.cues.contains(QStringLiteral("Offline.wav")), closed);
    if (errorBox) {
        QCOMPARE(program.boxes.size(), 1);
        QCOMPARE(program.boxes[0].title, QStringLiteral("Tolvane"));
        QCOMPARE(program.boxes[0].icon, msgbox::Icon::Error);
    } else {
        QVERIFY(program.boxes.isEmpty());
    }
    if (!closed)
        QVERIFY(settled(server));
}

void tst_Dispatcher::imageReceiveSurvivesReconnect()
{
    ProgramFixture program;
    program.start();
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(true);
    QVERIFY(connectViaDialog(server));
    const QByteArray bmp = smallBitmap();
    {
        FileStageFeeder feeder(server);
        QVERIFY(feeder.feed("sendstart", block(QByteArray::number(bmp.size()), bmp.left(20))));
    }
    QVERIFY(Form1->ImageReceiving);
    server.closeClient();
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
    QVERIFY(Form1->ImageReceiving);

    QVERIFY(connectViaDialog(server));
    FileStageFeeder feeder(server);
    QVERIFY(feeder.feed("sendstart", bmp.mid(20)));
    QVERIFY(!Form1->ImageReceiving);
    QCOMPARE(Form1->ImagePrev->pixmap().size(), QSize(3, 2));
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
}

void tst_Dispatcher::hostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("files");
    QTest::newRow("1 MiB of ;") << QByteArray(1 << 20, ';') << false;
    QTest::newRow("1 MiB of ; with Files") << QByteArray(1 << 20, ';') << true;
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
    QByteArray words = "#Mx;";
    while (words.size() < (1 << 20))
        words += "word ";
    QTest::newRow("#M of 1 MiB of words") << words << false;
    QTest::newRow("#O of 256 KiB") << QByteArray("#O") + QByteArray(1 << 18, 'y') << false;
    QTest::newRow("#P without fields") << QByteArray("#P") << false;
    QTest::newRow("#J without fields") << QByteArray("#J") << false;
}

void tst_Dispatcher::hostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, files);
    ProgramFixture program;
    program.start();
    QStringList problems;
    requirePlainBoxes(program, &problems);
    FakeServer server;
    OptionsF->CheckBoxFiles->setChecked(files);
    QVERIFY(connectViaDialog(server));
    server.send(bytes);
    // Whatever it did, the client still takes commands one read at a time.
    QVERIFY(settled(server));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(Form1->ListView1->topLevelItemCount(), Form1->ListBox1->count());
    QCOMPARE(Form1->ListView1->headerItem()->text(0),
             QStringLiteral("В сети (%1)").arg(Form1->ListBox1->count()));
    QVERIFY(Form1->ClientSocket1->isOpen());
}

void tst_Dispatcher::richTextIsShownLiterally()
{
    const QString rich = QStringLiteral("<b>x</b><img src=\"file:///etc/passwd\">");
    ProgramFixture program;
    program.start();
    QStringList problems;
    requirePlainBoxes(program, &problems);
    FakeServer server;
    QVERIFY(connectViaDialog(server));

    server.sendText(QStringLiteral("#U") + rich + QStringLiteral(";"));
    QTRY_COMPARE(Form1->ListView1->topLevelItemCount(), 1);
    QCOMPARE(Form1->ListView1->topLevelItem(0)->text(0), rich);

    for (const QString& code : {QStringLiteral("#F"), QStringLiteral("#Z"), QStringLiteral("#X"),
                                QStringLiteral("#G"), QStringLiteral("#W"), QStringLiteral("#K")}) {
        const int before = program.boxes.size();
        server.sendText(code + rich);
        QTRY_COMPARE(program.boxes.size(), before + 1);
        QVERIFY(program.boxes.last().text.contains(rich));
    }

    OptionsF->CheckBoxTimeOnChat->setChecked(false);
    server.sendText(QStringLiteral("#M") + rich + QStringLiteral(";") + rich);
    QTRY_VERIFY(publicText().contains(rich + QStringLiteral("> ") + rich));
    QVERIFY(!Form1->Memo1->toPlainText().contains(QChar::ObjectReplacementCharacter));

    server.sendText(QStringLiteral("#O") + rich);
    QTRY_VERIFY(publicText().contains(QStringLiteral("Server> ") + rich));

    server.sendText(QStringLiteral("#J") + kNick + QStringLiteral(";") + rich + QStringLiteral(";MSG"));
    QTRY_VERIFY(!Form1->LabelWrite->isHidden());
    QCOMPARE(Form1->LabelWrite->textFormat(), Qt::PlainText);
    QCOMPARE(Form1->LabelWrite->text(), rich + QStringLiteral(" печатает вам сообщение..."));

    server.sendText(QStringLiteral("#P") + kNick + QStringLiteral(";") + rich + QStringLiteral(";") +
                    rich);
    QTRY_VERIFY(Form1->DesktopAlert1->isVisible());
    QCOMPARE(Form1->DesktopAlert1->headerText(), rich);
    QCOMPARE(Form1->DesktopAlert1->messageText(), rich);
    const QList<QLabel*> labels = Form1->DesktopAlert1->findChildren<QLabel*>();
    QCOMPARE(labels.size(), 2);
    for (QLabel* label : labels)
        QCOMPARE(label->textFormat(), Qt::PlainText);

    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QVERIFY(settled(server));
}

QTEST_MAIN(tst_Dispatcher)
#include "tst_dispatcher.moc"
