// The program's own windows in a room of the real tolvane-server, with raw clients as the
// other users: legacy ones and ones that take the framing offer.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "platform/clientsocket.h"
#include "programwindow.h"
#include "serverprocess.h"
#include "testsupport.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

class TestServerClient : public QObject {
    Q_OBJECT
private slots:
    void chatWithTheWindows();
    void framedProgramInAMixedRoom();
    void changeNickWhileConnected_data();
    void changeNickWhileConnected();
};

namespace {

// Clicks "Изменить ник" and answers the nick box with nick.
bool changeNickTo(const QString& nick) {
    auto* button = mainControl<QToolButton>("ChangeNick");
    // The status tick enables the button once the connection is up.
    if (!QTest::qWaitFor([button] { return button->isEnabled(); }, kWait))
        return false;
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        box->setTextValue(nick);
        box->accept();
        answered = true;
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    return answered;
}

} // namespace

void TestServerClient::chatWithTheWindows() {
    ServerProcess server;
    QVERIFY(server.ok());
    ProgramFixture program;
    program.start();

    openAs(QStringLiteral("Алиса"), server.chatPort);
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{QStringLiteral("Алиса")}, kWait);

    RawClient bob(server.chatPort);
    QVERIFY(bob.join(QStringLiteral("Борис")));
    QTRY_COMPARE_WITH_TIMEOUT(
        roster(), (QStringList{QStringLiteral("Алиса"), QStringLiteral("Борис")}), kWait);
    QCOMPARE(server.console("who"), QStringLiteral("2 online: Алиса, Борис").toUtf8());

    bob.sendText(QStringLiteral("#MБорис;привет"));
    auto* view = mainControl<QPlainTextEdit>("Memo1");
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("Борис")) &&
                                 view->toPlainText().contains(QStringLiteral("привет")),
                             kWait);

    sendFromTheWindow(QStringLiteral("здравствуй"));
    QCOMPARE(bob.nextStarting(w(QStringLiteral("#MАлиса"))),
             w(QStringLiteral("#MАлиса;здравствуй")));

    QVERIFY(server.console("say Сервер на связи").startsWith("sent to"));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(program.boxes.begin(), program.boxes.end(),
                                         [](const RecordedBox& box) {
                                             return box.title ==
                                                        QStringLiteral("Сообщение от Server") &&
                                                    box.text == QStringLiteral("Сервер на связи");
                                         }),
                             kWait);
    program.stop();
}

// The program takes the server's offer: its commands leave at once as netstrings, however
// many, and reach a legacy reader one per read and a framed one as sent; what framed and
// legacy senders write reaches its windows line by line, several netstrings in one write too;
// and a message sent and closed at once is not lost.
void TestServerClient::framedProgramInAMixedRoom() {
    ServerProcess server;
    QVERIFY(server.ok());
    ProgramFixture program;
    program.start();
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);

    Connection& connection = mainWindow()->connection();
    openAs(QStringLiteral("Алиса"), server.chatPort);
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{QStringLiteral("Алиса")}, kWait);

    RawClient bob(server.chatPort);
    RawClient carol(server.chatPort, RawClient::Framing::Framed);
    QVERIFY(bob.join(QStringLiteral("Борис")));
    QVERIFY(carol.join(QStringLiteral("Карина")));
    QVERIFY(!bob.framed() && carol.framed());
    const QStringList everyone{QStringLiteral("Алиса"), QStringLiteral("Борис"),
                               QStringLiteral("Карина")};
    QTRY_COMPARE_WITH_TIMEOUT(roster(), everyone, kWait);
    // What the joins sent them is behind them.
    QVERIFY(bob.barrier());
    QVERIFY(carol.barrier());
    // From here texts that reach the file stage take nothing that came with them. (Not
    // before: the file stage of the version request takes whatever the server sends while it
    // runs, such as the roster right after the answer.)
    control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);

    // A burst from the program: nothing waits on its side.
    QList<QByteArray> burst;
    QStringList lines;
    for (int i = 0; i < 10; ++i) {
        lines << QStringLiteral("Алиса> сообщение %1").arg(i); // the room's echo
        const QString command = QStringLiteral("#MАлиса;сообщение %1").arg(i);
        connection.send(command);
        QCOMPARE(connection.queuedCommands(), 0);
        burst << w(command);
    }
    QList<QByteArray> atBob;
    QVERIFY(bob.barrier(&atBob));
    QCOMPARE(atBob, burst);
    QList<QByteArray> atCarol;
    QVERIFY(carol.barrier(&atCarol));
    QCOMPARE(atCarol, burst);

    // Several netstrings in one write from a framed sender, a text that a legacy reader
    // would take for a command, and legacy messages one by one: each a line of its own.
    carol.sendRaw(netstring::encode(w(QStringLiteral("#MКарина;раз"))) +
                  netstring::encode(w(QStringLiteral("#MКарина;два;#E"))) +
                  netstring::encode(w(QStringLiteral("#MКарина;три"))));
    QVERIFY(carol.barrier());
    for (const QString& text : {QStringLiteral("четыре"), QStringLiteral("пять")}) {
        bob.sendText(QStringLiteral("#MБорис;") + text);
        QVERIFY(bob.barrier());
    }
    // A private message as a framed sender writes it, with its typing notices.
    for (const QString& text :
         {QStringLiteral("#JАлиса;Карина;MSG"), QStringLiteral("#PАлиса;Карина;тайно"),
          QStringLiteral("#YАлиса;Карина;MSGNIL"), QStringLiteral("#YАлиса;Карина;MSGNIL")})
        carol.sendText(text);
    QVERIFY(carol.barrier());
    auto* view = mainControl<QPlainTextEdit>("Memo1");
    lines << QStringLiteral("Карина> раз") << QStringLiteral("Карина> два;#E")
          << QStringLiteral("Карина> три") << QStringLiteral("Борис> четыре")
          << QStringLiteral("Борис> пять") << QStringLiteral("Карина (личное) > тайно");
    QTRY_COMPARE_WITH_TIMEOUT(view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                              lines, kWait);
    QVERIFY(mainControl<QLabel>("LabelWrite")->isHidden());
    QVERIFY(program.running());

    // Sent, and the connection closed at once ("Отключиться" is live as after a Connect).
    mainControl<QToolButton>("Button3")->setEnabled(true);
    mainControl<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("пока"));
    mainControl<QPushButton>("Button1")->click();
    mainControl<QToolButton>("Button3")->click();
    QVERIFY(!connection.isOpen());
    QCOMPARE(bob.nextStarting(w(QStringLiteral("#MАлиса"))), w(QStringLiteral("#MАлиса;пока")));
    QCOMPARE(carol.nextStarting(w(QStringLiteral("#MАлиса"))), w(QStringLiteral("#MАлиса;пока")));
    QVERIFY(program.boxes.isEmpty());
    program.stop();
}

// "Изменить ник" while connected sends nothing; the next message carries the new nick, which
// the server takes as a rename when no one else has that nick under the nick rules. Then
// the room sees the messages under it and a roster with it, the own contact list shows it
// once that roster has come, and the history goes to its file. A nick someone else has (another
// case, a look-alike letter) is refused with a warning for each message, and the room keeps the old
// nick.
void TestServerClient::changeNickWhileConnected_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("free");
    QTest::newRow("a free nick") << QStringLiteral("Вера") << true;
    QTest::newRow("the own nick in another case") << QStringLiteral("алиса") << true;
    QTest::newRow("taken: another case") << QStringLiteral("борис") << false;
    QTest::newRow("taken: a Latin look-alike letter") << QStringLiteral("Бoрис") << false;
}

void TestServerClient::changeNickWhileConnected() {
    QFETCH(QString, nick);
    QFETCH(bool, free);
    const QString old = QStringLiteral("Алиса");
    const QString bobNick = QStringLiteral("Борис");
    ServerProcess server;
    QVERIFY(server.ok());
    ProgramFixture program;
    program.start();
    control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
    control<QCheckBox>(optionsDialog(), "CheckBoxHistory")->setChecked(true);
    // Typing notices would add warnings of their own in the refused rows.
    control<QCheckBox>(optionsDialog(), "CheckBoxSendYouWrite")->setChecked(false);

    Connection& connection = mainWindow()->connection();
    openAs(old, server.chatPort);
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{old}, kWait);
    RawClient bob(server.chatPort);
    QVERIFY(bob.join(bobNick));
    QTRY_COMPARE_WITH_TIMEOUT(roster(), (QStringList{old, bobNick}), kWait);
    QVERIFY(bob.barrier());

    QVERIFY(changeNickTo(nick));
    QCOMPARE(connection.nick(), nick);
    QCOMPARE(mainControl<QLabel>("LabelNick")->text(), nick);

    sendFromTheWindow(QStringLiteral("привет всем"));
    // A renamed member comes last in the roster, as a leave and a join.
    if (free)
        QTRY_COMPARE_WITH_TIMEOUT(roster(), (QStringList{bobNick, nick}), kWait);
    QVERIFY(selectContact(bobNick));
    mainControl<QCheckBox>("CheckBox1")->setChecked(true);
    sendFromTheWindow(QStringLiteral("лично"));

    const QByteArray publicMessage = w(QStringLiteral("#M%1;привет всем").arg(nick));
    const QByteArray privateMessage = w(QStringLiteral("#P%1;%2;лично").arg(bobNick, nick));
    if (free) {
        const QByteArray newRoster = w(QStringLiteral("#U%1;%2;").arg(bobNick, nick));
        // Each wait keeps what came: the roster may be held back behind the messages.
        QTRY_VERIFY_WITH_TIMEOUT(bob.reads.contains(publicMessage), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.reads.contains(privateMessage), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(bob.reads.contains(newRoster), kWait);
        QList<QByteArray> rest;
        QVERIFY(bob.barrier(&rest));
        for (const QByteArray& read : std::as_const(bob.reads) + rest)
            if (read.startsWith("#U"))
                QCOMPARE(read, newRoster);
        QCOMPARE(server.console("who"),
                 QStringLiteral("2 online: %1, %2").arg(bobNick, nick).toUtf8());
        // The room's echo of the public message, which follows any warning about it.
        auto* view = mainControl<QPlainTextEdit>("Memo1");
        QTRY_VERIFY_WITH_TIMEOUT(
            view->toPlainText().contains(nick + QStringLiteral("> привет всем")), kWait);
        QCOMPARE(roster(), (QStringList{bobNick, nick}));
        QCOMPARE(mainControl<QListWidget>("ListBox1")->item(1)->text(), nick);
        for (const RecordedBox& box : std::as_const(program.boxes))
            QVERIFY2(box.title != QStringLiteral("Предупреждение"), qPrintable(box.text));

        // Disconnecting writes the history under the nick now used.
        mainControl<QToolButton>("Button3")->setEnabled(true);
        mainControl<QToolButton>("Button3")->click();
        QFile history(QDir(program.folder()).filePath(QStringLiteral("History/%1.txt").arg(nick)));
        QTRY_VERIFY_WITH_TIMEOUT(history.exists(), kWait);
        QVERIFY(history.open(QIODevice::ReadOnly));
        QVERIFY(history.readAll().contains(w(nick + QStringLiteral("> привет всем\r\n"))));
        QVERIFY(!QFile::exists(
            QDir(program.folder()).filePath(QStringLiteral("History/%1.txt").arg(old))));
    } else {
        const QString refusal = QStringLiteral("Сообщение не доставлено: отправитель \"%1\" не "
                                               "совпадает с вашим ником \"%2\". Ник \"%1\" уже "
                                               "занят. Выберите другой.")
                                    .arg(nick, old);
        const auto warnings = [&] {
            QStringList texts;
            for (const RecordedBox& box : std::as_const(program.boxes))
                if (box.title == QStringLiteral("Предупреждение"))
                    texts << box.text;
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(warnings(), (QStringList{refusal, refusal}), kWait);
        // Neither message nor a roster reached the room, which still knows the old nick, and
        // so does the own contact list.
        QVERIFY(bob.nothingElse());
        QCOMPARE(server.console("who"),
                 QStringLiteral("2 online: %1, %2").arg(old, bobNick).toUtf8());
        QCOMPARE(roster(), (QStringList{old, bobNick}));
        QCOMPARE(mainControl<QListWidget>("ListBox1")->item(0)->text(), old);
    }
    program.stop();
}

QTEST_MAIN(TestServerClient)
#include "tst_server_client.moc"
