// Run by tst_install from an installed or copied bin/ folder, as an unprivileged user with a
// fresh HOME: the program's windows, with nothing redirected, connect to a chat server,
// hear a public message and disconnect. It prints each sound cue's file and whether it was
// found ("CUE <found|missing> <file>"), and each message box ("BOX <text>"); where the
// history and NEW_FILE.file land is checked by the caller.
#include "testsupport.h"

#include "app/application.h"
#include "platform/clientsocket.h"
#include "platform/messagebox.h"
#include "platform/richview.h"
#include "platform/waveplayer.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <memory>

class tst_InstalledProbe : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // As the program sets itself up at start-up.
        QApplication::setApplicationName(QStringLiteral("Tolvane"));
        QApplication::setQuitOnLastWindowClosed(false);
        msgbox::setObserver([](const msgbox::Shown& shown) {
            std::printf("BOX %s\n", qPrintable(shown.text));
            std::fflush(stdout);
            shown.box->accept();
        });
        // Cues are reported rather than played: this machine may have no audio device.
        WavePlayer::setObserver([](const QString& file) {
            const QFileInfo info(file);
            std::printf("CUE %s %s\n", info.isFile() && info.isReadable() ? "found" : "missing",
                        qPrintable(file));
            std::fflush(stdout);
        });
    }

    void connectTalkDisconnect() {
        auto program = std::make_unique<Program>();
        MainWindow& window = program->mainWindow();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        program->options().setFiles(true);
        QVERIFY(program->options().sounds());
        QVERIFY(program->options().history());

        FakeServer server;
        whenConnectDialogShown([&server](ConnectDialog* dialog) {
            const ConnectDialogControls ui = connectControls(dialog);
            ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
            ui.portEdit->setText(QString::number(server.port()));
            ui.nickEdit->setText(QStringLiteral("probe"));
            if (!QTest::qWaitFor([ui] { return ui.connectButton->isEnabled(); }, 2000))
                dialog->done(99);
            QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        });
        auto* connectButton = window.findChild<QToolButton*>(QStringLiteral("Button2"));
        auto* disconnectButton = window.findChild<QToolButton*>(QStringLiteral("Button3"));
        auto* publicView = window.findChild<RichView*>(QStringLiteral("Memo1"));
        auto* status = window.findChild<QLabel*>(QStringLiteral("LabelStatus"));
        QVERIFY(connectButton && disconnectButton && publicView && status);
        QTest::mouseClick(connectButton, Qt::LeftButton);
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(disconnectButton->isEnabled());
        server.sendText(QStringLiteral("#MПетя;Привет из установленной программы"));
        QTRY_VERIFY(publicView->toPlainText().contains(QStringLiteral("установленной")));
        QTest::mouseClick(disconnectButton, Qt::LeftButton);
        QTRY_COMPARE(status->text(), QStringLiteral("Разьединено"));
        program.reset();
    }
};

QTEST_MAIN(tst_InstalledProbe)
#include "tst_installed_probe.moc"
