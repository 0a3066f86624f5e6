// The program's own windows in a room of the real tolvane-server, with a raw client as the
// other user.

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "main/forms.h"
#include "main/main.h"
#include "platform/clientsocket.h"
#include "serverprocess.h"
#include "testsupport.h"

class TestServerClient : public QObject {
    Q_OBJECT
private slots:
    void chatWithTheWindows();
};

namespace {

// Controls by object name; the second name is the one some windows still carry.
template <typename T> T* control(const char* name, const char* older = nullptr) {
    T* found = Form1->findChild<T*>(QLatin1String(name));
    if (!found && older)
        found = Form1->findChild<T*>(QLatin1String(older));
    Q_ASSERT(found);
    return found;
}

QStringList roster() {
    QStringList nicks;
    auto* list = control<QTreeWidget>("ListView1", "ContactList");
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

    Form1->OwnNick = QStringLiteral("Алиса");
    Form1->ClientSocket1->setHost(QStringLiteral("127.0.0.1"));
    Form1->ClientSocket1->setPort(server.chatPort);
    Form1->ClientSocket1->open();
    // The window answers the nick and version requests by itself.
    QTRY_COMPARE_WITH_TIMEOUT(roster(), QStringList{QStringLiteral("Алиса")}, 5000);

    RawClient bob(server.chatPort);
    QVERIFY(bob.join(QStringLiteral("Борис")));
    QTRY_COMPARE_WITH_TIMEOUT(
        roster(), (QStringList{QStringLiteral("Алиса"), QStringLiteral("Борис")}), 5000);
    QCOMPARE(server.console("who"), QStringLiteral("2 online: Алиса, Борис").toUtf8());

    bob.sendText(QStringLiteral("#MБорис;привет"));
    auto* view = control<QPlainTextEdit>("Memo1");
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("Борис")) &&
                                 view->toPlainText().contains(QStringLiteral("привет")),
                             5000);

    control<QPlainTextEdit>("Edit1", "InputBox")->setPlainText(QStringLiteral("здравствуй"));
    control<QPushButton>("Button1", "SendButton")->click();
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
