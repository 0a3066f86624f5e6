// The program's own options: --help and --version answer without a window (the real
// program, with no display to open one on), and the local server's ports given for one run
// reach the connect dialog and the system server's address but never the settings store.
#include "testsupport.h"

#include "app/commandline.h"
#include "core/localserver.h"
#include "core/serverlist.h"
#include "core/systemserver.h"
#include "core/version.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>

// The first test starts the built program as a child process and sees only its exit code and
// printed text. The second works inside the test process, so the ports it sets are shared state
// that it has to put back itself.
class tst_CommandLine : public QObject {
    Q_OBJECT
private slots:
    void answersWithoutAWindow_data();
    void answersWithoutAWindow();
    void portsHoldForTheRunOnly();
};

// The output column is a fragment to look for, not the whole text. The exit code also tells the
// test where to look: standard output for 0, standard error for anything else, such as the 2 of
// the rejected ports.
void tst_CommandLine::answersWithoutAWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("Usage: tolvane [OPTION...]");
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0
                        << QStringLiteral("--chat-port N");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("tolvane (Tolvane) " TOLVANE_VERSION "\n");
    // The platform asked for here cannot start without a display, so the version must be answered
    // before Qt opens its platform, and found behind an option that is not the program's own.
    QTest::newRow("after a Qt option")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"),
                       QStringLiteral("--version")}
        << 0 << QStringLiteral("tolvane (Tolvane) ");
    QTest::newRow("bad port") << QStringList{QStringLiteral("--chat-port"), QStringLiteral("0")}
                              << 2 << QStringLiteral("not a port");
    QTest::newRow("port without a value")
        << QStringList{QStringLiteral("--http-port")} << 2 << QStringLiteral("needs a value");
}

void tst_CommandLine::answersWithoutAWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display and no platform: a program that tried to open its window would fail.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TOLVANE_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), exitCode);
    const QString printed = QString::fromLocal8Bit(exitCode == 0 ? program.readAllStandardOutput()
                                                                 : program.readAllStandardError());
    QVERIFY2(printed.contains(output), qPrintable(printed));
}

void tst_CommandLine::portsHoldForTheRunOnly() {
    // Both spellings are covered: the value as the next argument for the chat port, and joined by
    // an equals sign for the HTTP port. The first entry stands for the program name.
    const commandline::Request request =
        commandline::parse({QStringLiteral("tolvane"), QStringLiteral("--chat-port"),
                            QStringLiteral("20009"), QStringLiteral("--http-port=20010")});
    QCOMPARE(request.kind, commandline::Request::Kind::Run);
    localserver::setPorts(request.chatPort, request.httpPort);
    // The guard also runs when a failing check returns early. Being declared before the fixture,
    // it is destroyed after it, so the ports go back to 0 only once the program is torn down.
    const auto restore = qScopeGuard([] { localserver::setPorts(0, 0); });

    ProgramFixture program;
    // The stored port 2009 differs from the run's 20009, so each later check shows which of the
    // two was used.
    program.presetSetting(QStringLiteral("IP"), QStringLiteral("localhost"));
    program.presetSetting(QStringLiteral("Port"), QStringLiteral("2009"));
    program.start();
    QCOMPARE(serverlist::localNetworkRow().port, QStringLiteral("20009"));
    // The setting still names the local system server by its usual address.
    QCOMPARE(systemserver::newsAddress(QStringLiteral("http://127.0.0.1:2010")),
             QStringLiteral("http://127.0.0.1:20010/news.dat"));
    {
        // The inner block destroys the dialog before the stored port is read, so anything written
        // while it closes is covered too.
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        QCOMPARE(ui.portEdit->text(), QStringLiteral("20009"));
        QCOMPARE(ui.serverList->topLevelItem(0)->text(2), QStringLiteral("20009"));
    }
    QCOMPARE(program.storedSetting(QStringLiteral("Port")), QStringLiteral("2009"));
    // Another server's port is remembered as typed.
    {
        ConnectDialog dialog(options(), mainWindow());
        // 3333 is neither the stored port nor the run's, so finding it in the settings proves that
        // the edit was saved.
        connectControls(&dialog).portEdit->setText(QStringLiteral("3333"));
    }
    QCOMPARE(program.storedSetting(QStringLiteral("Port")), QStringLiteral("3333"));
}

QTEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
