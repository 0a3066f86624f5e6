// The program's own windows in a room of the real tolvane-server, with raw clients as the
// other users: legacy ones and ones that take the framing offer.

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "platform/clientsocket.h"
#include "serverprocess.h"
#include "testsupport.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

class TestServerClient : public QObject {
    Q_OBJECT
private slots:
    void chatWithTheWindows();
    void framedProgramInAMixedRoom();
};

namespace {

template <typename T> T* mainControl(const char* name) {
    T* found = control<T>(name);
    Q_ASSERT(found);
    return found;
}

QStringList roster() {
    QStringList nicks;
    auto* list = mainControl<QTreeWidget>("ListView1");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        nicks << list->topLevelItem(i)->text(0);
    return nicks;
}

} // namespace

void TestServerClient::chatWithTheWindows() {
    ServerProcess server;
    QVERIFY(server.ok());
    ProgramFixture program;
    program.start();

    Connection& connection = mainWindow()->connection();
    connection.setNick(QStringLiteral("Алиса"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(server.chatPort);
    chatSocket()->open();
    // The window answers the nick and version requests by itself.
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{QStringLiteral("Алиса")}, 5000);

    RawClient bob(server.chatPort);
    QVERIFY(bob.join(QStringLiteral("Борис")));
    QTRY_COMPARE_WITH_TIMEOUT(
        roster(), (QStringList{QStringLiteral("Алиса"), QStringLiteral("Борис")}), 5000);
    QCOMPARE(server.console("who"), QStringLiteral("2 online: Алиса, Борис").toUtf8());

    bob.sendText(QStringLiteral("#MБорис;привет"));
    auto* view = mainControl<QPlainTextEdit>("Memo1");
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("Борис")) &&
                                 view->toPlainText().contains(QStringLiteral("привет")),
                             5000);

    mainControl<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("здравствуй"));
    mainControl<QPushButton>("Button1")->click();
    QCOMPARE(bob.nextStarting(w(QStringLiteral("#MАлиса"))),
             w(QStringLiteral("#MАлиса;здравствуй")));

    QVERIFY(server.console("say Сервер на связи").startsWith("sent to"));
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(program.boxes.begin(), program.boxes.end(),
                                         [](const RecordedBox& box) {
                                             return box.title ==
                                                        QStringLiteral("Сообщение от Server") &&
                                                    box.text == QStringLiteral("Сервер на связи");
                                         }),
                             5000);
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
    connection.setNick(QStringLiteral("Алиса"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(server.chatPort);
    chatSocket()->open();
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{QStringLiteral("Алиса")}, 5000);

    RawClient bob(server.chatPort);
    RawClient carol(server.chatPort, RawClient::Framing::Framed);
    QVERIFY(bob.join(QStringLiteral("Борис")));
    QVERIFY(carol.join(QStringLiteral("Карина")));
    QVERIFY(!bob.framed() && carol.framed());
    const QStringList everyone{QStringLiteral("Алиса"), QStringLiteral("Борис"),
                               QStringLiteral("Карина")};
    QTRY_COMPARE_WITH_TIMEOUT(roster(), everyone, 5000);
    // What the joins sent them is behind them.
    QVERIFY(bob.barrier());
    QVERIFY(carol.barrier());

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
    auto* view = mainControl<QPlainTextEdit>("Memo1");
    lines << QStringLiteral("Карина> раз") << QStringLiteral("Карина> два;#E")
          << QStringLiteral("Карина> три") << QStringLiteral("Борис> четыре")
          << QStringLiteral("Борис> пять");
    QTRY_COMPARE_WITH_TIMEOUT(view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                              lines, 5000);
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

QTEST_MAIN(TestServerClient)
#include "tst_server_client.moc"
