/*
 * Starts the whole program, connects it to a fake server under the nickname "bob" and checks that
 * "#N" is answered with "#Nbob".
 */
#include "testsupport.h"

#include "app/application.h"
#include "ui/main/mainwindow.h"

#include <QTest>

class tst_Smoke : public QObject {
    Q_OBJECT
private slots:
    void nickRequestIsAnswered() {
        ProgramFixture program;
        program.start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        server.sendText(QStringLiteral("#N"));
        QVERIFY(server.waitForBytes("#Nbob"));
    }
};

QTEST_MAIN(tst_Smoke)
#include "tst_smoke.moc"
