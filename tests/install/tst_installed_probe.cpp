// Run by tst_install from an installed or copied bin/ folder, as an unprivileged user with a
// fresh HOME: the program's windows, with nothing redirected, connect to a chat server,
// hear a public message and disconnect. It prints each sound cue's file and whether it was
// found ("CUE <found|missing> <file>"), and each message box ("BOX <text>"); where the
// history and NEW_FILE.file land is checked by the caller.
#include "testsupport.h"

#include "OptionsForm/OptionsForm.h"
#include "conn/conn.h"
#include "main/forms.h"
#include "main/main.h"
#include "platform/clientsocket.h"
#include "platform/messagebox.h"
#include "platform/richview.h"
#include "platform/waveplayer.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <cstdio>

class tst_InstalledProbe : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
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

    void connectTalkDisconnect()
    {
        createWindows();
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        OptionsF->CheckBoxFiles->setChecked(true);
        QVERIFY(OptionsF->CheckBoxSounds->isChecked());
        QVERIFY(OptionsF->CheckBoxHistory->isChecked());

        FakeServer server;
        whenConnectDialogShown([&server](TForm2* dialog) {
            dialog->Edit1->setText(QStringLiteral("127.0.0.1"));
            dialog->Edit2->setText(QString::number(server.port()));
            dialog->Edit3->setText(QStringLiteral("probe"));
            if (!QTest::qWaitFor([dialog] { return dialog->Button1->isEnabled(); }, 2000))
                dialog->done(99);
            QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        });
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(Form1->ClientSocket1->isOpen());
        server.sendText(QStringLiteral("#MПетя;Привет из установленной программы"));
        QTRY_VERIFY(Form1->Memo1->toPlainText().contains(QStringLiteral("установленной")));
        QTest::mouseClick(Form1->Button3, Qt::LeftButton);
        QTRY_COMPARE(Form1->LabelStatus->text(), QStringLiteral("Разьединено"));
        destroyWindows();
    }
};

QTEST_MAIN(tst_InstalledProbe)
#include "tst_installed_probe.moc"
