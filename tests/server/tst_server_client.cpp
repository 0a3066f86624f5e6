// The program's own windows in a room of the real tolvane-server, with a raw client as the
// other user.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "platform/clientsocket.h"
#include "serverprocess.h"
#include "testsupport.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"

class TestServerClient : public QObject {
    Q_OBJECT
private slots:
    void chatWithTheWindows();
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

QTEST_MAIN(TestServerClient)
#include "tst_server_client.moc"
