// The connect dialog: its first look, the reserved nicks, manual entry, picking a row, the
// ways it closes and the values it remembers.
#include "testsupport.h"

#include "ui/connect/connectdialog.h"
#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/clientsocket.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

const QString kReservedText = QStringLiteral("Это имя нельзя использовать в данном клиенте!");

// Clicks the row's middle with the mouse, as the user does.
void clickRow(ConnectDialog& dialog, int row) {
    QTreeWidgetItem* item = dialog.ListView1->topLevelItem(row);
    const QRect rect = dialog.ListView1->visualItemRect(item);
    QTest::mouseClick(dialog.ListView1->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class tst_ConnectDialog : public QObject {
    Q_OBJECT
private slots:
    void firstOpening() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Подключение"));
        QCOMPARE(dialog.size(), QSize(474, 350));
        // Centred on the screen, wherever the main window is.
        const QPoint screenCentre = dialog.screen()->availableGeometry().center();
        QVERIFY((dialog.geometry().center() - screenCentre).manhattanLength() <= 8);
        QCOMPARE(dialog.Edit1->text(), QStringLiteral("localhost"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("2009"));
        QCOMPARE(dialog.Edit3->text(), QString());
        QCOMPARE(dialog.SpinPort->minimum(), 0);
        QCOMPARE(dialog.SpinPort->maximum(), 65536);
        QVERIFY(!dialog.Edit1->isEnabled());
        QVERIFY(!dialog.SpinPort->isEnabled());
        QVERIFY(!dialog.Label2->isEnabled());
        QVERIFY(!dialog.Label3->isEnabled());
        QVERIFY(dialog.Edit3->isEnabled());
        QVERIFY(!dialog.Button1->isEnabled());
        QVERIFY(dialog.Button2->isEnabled());
        QCOMPARE(dialog.ListView1->topLevelItemCount(), 9);
        QCOMPARE(dialog.ListView1->topLevelItem(0)->text(0), QStringLiteral("Локальная сеть"));
        QVERIFY(program.boxes.isEmpty());

        // The connect button follows the nick field on the dialog's 100 ms tick.
        QCOMPARE(dialog.Timer1->interval(), 100);
        QVERIFY(dialog.Timer1->isActive());
        QTest::keyClick(dialog.Edit3, Qt::Key_B);
        QTRY_VERIFY(dialog.Button1->isEnabled());
        QTest::keyClick(dialog.Edit3, Qt::Key_Backspace);
        QTRY_VERIFY(!dialog.Button1->isEnabled());
        // A nick of blanks is a nick.
        QTest::keyClick(dialog.Edit3, Qt::Key_Space);
        QTRY_VERIFY(dialog.Button1->isEnabled());
        QTRY_COMPARE(dialog.Label1->text(), QStringLiteral("Всего серверов: 9"));
    }

    void reservedNicks_data() {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<bool>("refused");
        QTest::newRow("Admin") << "Admin" << true;
        QTest::newRow("Moderator") << "Moderator" << true;
        QTest::newRow("Test [!]") << "Test [!]" << true;
        QTest::newRow("Server") << "Server" << true;
        QTest::newRow("Tolvane") << "Tolvane" << true;
        QTest::newRow("lower case") << "server" << false;
        QTest::newRow("upper case") << "ADMIN" << false;
        QTest::newRow("leading blank") << " Admin" << false;
        QTest::newRow("appended digit") << "Admin1" << false;
        QTest::newRow("without the mark") << "Test" << false;
    }

    // Pasted at once: only the whole, exact word is refused.
    void reservedNicks() {
        QFETCH(QString, nick);
        QFETCH(bool, refused);
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        dialog.Edit3->setText(nick);
        if (refused) {
            QCOMPARE(program.boxes.size(), 1);
            QCOMPARE(program.boxes[0].text, kReservedText);
            QCOMPARE(program.boxes[0].title, QStringLiteral("Tolvane"));
            QCOMPARE(program.boxes[0].icon, msgbox::Icon::None);
            QCOMPARE(dialog.Edit3->text(), QString());
            pump(250);
            QVERIFY(!dialog.Button1->isEnabled());
            QVERIFY(dialog.isVisible());
        } else {
            QVERIFY(program.boxes.isEmpty());
            QCOMPARE(dialog.Edit3->text(), nick);
        }
    }

    void reservedNickTypedKeyByKey() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        QTest::keyClicks(dialog.Edit3, QStringLiteral("Admin1"));
        QCOMPARE(program.boxes.size(), 1);
        QCOMPARE(dialog.Edit3->text(), QStringLiteral("1"));
    }

    void rememberedValues() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("IP"), QStringLiteral("chat.example.net"));
        program.presetSetting(QStringLiteral("Port"), QStringLiteral("5555"));
        program.presetSetting(QStringLiteral("Nick"), QStringLiteral("Вася"));
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.Edit1->text(), QStringLiteral("chat.example.net"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("5555"));
        QCOMPARE(dialog.Edit3->text(), QStringLiteral("Вася"));
        QTRY_VERIFY(dialog.Button1->isEnabled());
    }

    // The port comes back as the text that was remembered, number or not: converting it is
    // the caller's work.
    void rememberedPortTextKept_data() {
        QTest::addColumn<QString>("port");
        QTest::newRow("not a number") << "20x9";
        QTest::newRow("beyond the arrows") << "70000";
        QTest::newRow("hexadecimal") << "$7D9";
        QTest::newRow("upper bound") << "65536";
    }

    void rememberedPortTextKept() {
        QFETCH(QString, port);
        ProgramFixture program;
        program.presetSetting(QStringLiteral("Port"), port);
        program.start();
        {
            ConnectDialog dialog(Form1);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Passing through the field leaves the text alone too.
            QTest::mouseClick(dialog.sBitBtn1, Qt::LeftButton);
            dialog.SpinPort->setFocus();
            QTest::keyClick(dialog.SpinPort, Qt::Key_Tab);
            pump(150);
            QCOMPARE(dialog.Edit2->text(), port);
        }
        QCOMPARE(program.storedSetting(QStringLiteral("Port")), port);
    }

    void rememberedReservedNickRefusedAtCreation() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("Nick"), QStringLiteral("Moderator"));
        program.start();
        ConnectDialog dialog(Form1);
        QCOMPARE(program.boxes.size(), 1);
        QCOMPARE(program.boxes[0].text, kReservedText);
        QCOMPARE(dialog.Edit3->text(), QString());
        dialog.show();
        pump(250);
        QVERIFY(!dialog.Button1->isEnabled());
    }

    void manualEntryFlipsEachState() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        QTest::mouseClick(dialog.sBitBtn1, Qt::LeftButton);
        QVERIFY(dialog.Label2->isEnabled());
        QVERIFY(dialog.Edit1->isEnabled());
        QVERIFY(dialog.Label3->isEnabled());
        QVERIFY(dialog.SpinPort->isEnabled());
        dialog.Edit1->selectAll();
        QTest::keyClicks(dialog.Edit1, QStringLiteral("10.1.2.3"));
        dialog.SpinPort->setFocus();
        dialog.SpinPort->selectAll();
        QTest::keyClicks(dialog.SpinPort, QStringLiteral("3333x"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("3333"));
        QTest::keyClick(dialog.SpinPort, Qt::Key_Up);
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("3334"));
        QTest::keyClick(dialog.SpinPort, Qt::Key_Down);
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("3333"));

        QTest::mouseClick(dialog.sBitBtn1, Qt::LeftButton);
        QVERIFY(!dialog.Label2->isEnabled());
        QVERIFY(!dialog.Edit1->isEnabled());
        QVERIFY(!dialog.Label3->isEnabled());
        QVERIFY(!dialog.SpinPort->isEnabled());
        QCOMPARE(dialog.Edit1->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("3333"));

        // Each state is inverted on its own, not set from one of them.
        dialog.Label3->setEnabled(true);
        QTest::mouseClick(dialog.sBitBtn1, Qt::LeftButton);
        QVERIFY(dialog.Label2->isEnabled());
        QVERIFY(dialog.Edit1->isEnabled());
        QVERIFY(!dialog.Label3->isEnabled());
        QVERIFY(dialog.SpinPort->isEnabled());
    }

    void rowClickFillsHostAndPort() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("IP"), QStringLiteral("elsewhere.example"));
        program.presetSetting(QStringLiteral("Port"), QStringLiteral("1234"));
        program.start();
        ConnectDialog dialog(Form1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // A selection made without the mouse fills nothing.
        dialog.ListView1->setCurrentItem(dialog.ListView1->topLevelItem(3));
        pump(50);
        QCOMPARE(dialog.Edit1->text(), QStringLiteral("elsewhere.example"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("1234"));

        clickRow(dialog, 0);
        QTRY_COMPARE(dialog.Edit1->text(), QStringLiteral("localhost"));
        QCOMPARE(dialog.Edit2->text(), QStringLiteral("2009"));
        // Filled although the fields stay disabled.
        QVERIFY(!dialog.Edit1->isEnabled());
        QVERIFY(!dialog.SpinPort->isEnabled());

        QTreeWidgetItem* other = dialog.ListView1->topLevelItem(3);
        clickRow(dialog, 3);
        QTRY_COMPARE(dialog.Edit1->text(), other->text(1));
        QCOMPARE(dialog.Edit2->text(), other->text(2));
        QCOMPARE(dialog.Edit3->text(), QString());
    }

    void closing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("chatClosed");
        QTest::newRow("connect button") << "connect" << 1 << false;
        QTest::newRow("enter") << "enter" << 1 << false;
        QTest::newRow("cancel button") << "cancel" << 2 << true;
        QTest::newRow("escape") << "escape" << 2 << true;
        QTest::newRow("close box") << "closebox" << 2 << false;
    }

    // The result of each way out, and which of them end the chat connection.
    void closing() {
        QFETCH(QString, how);
        QFETCH(int, result);
        QFETCH(bool, chatClosed);
        ProgramFixture program;
        program.start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        program.cues.clear();

        ConnectDialog dialog(Form1);
        whenConnectDialogShown([how](ConnectDialog* d) {
            d->Edit3->setText(QStringLiteral("carol"));
            d->Edit3->setFocus();
            if (how == QLatin1String("connect") || how == QLatin1String("enter")) {
                // The connect button comes alive on the dialog's next tick.
                QTest::qWaitFor([d] { return d->Button1->isEnabled(); }, 2000);
                if (how == QLatin1String("connect"))
                    QTest::mouseClick(d->Button1, Qt::LeftButton);
                else
                    QTest::keyClick(d->Edit3, Qt::Key_Return);
            } else if (how == QLatin1String("cancel")) {
                QTest::mouseClick(d->Button2, Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(d->Edit3, Qt::Key_Escape);
            } else {
                d->close();
            }
        });
        QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(99); });
        QCOMPARE(dialog.exec(), result);

        QCOMPARE(Form1->ClientSocket1->isOpen(), !chatClosed);
        if (chatClosed) {
            // Its disconnected handling has run inside the dialog.
            QCOMPARE(program.cues, QStringList{QStringLiteral("Offline.wav")});
            QCOMPARE(Form1->LabelStatus->text(), QStringLiteral("Разьединено"));
            QTRY_VERIFY(!server.hasClient());
        } else {
            QVERIFY(program.cues.isEmpty());
        }
    }

    void valuesWrittenWhateverTheResult_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("connect") << true;
        QTest::newRow("cancel") << false;
    }

    void valuesWrittenWhateverTheResult() {
        QFETCH(bool, accept);
        ProgramFixture program;
        program.start();
        {
            ConnectDialog dialog(Form1);
            whenConnectDialogShown([accept](ConnectDialog* d) {
                QTest::mouseClick(d->sBitBtn1, Qt::LeftButton);
                d->Edit1->setText(QStringLiteral("h.example"));
                d->SpinPort->setFocus();
                d->SpinPort->selectAll();
                QTest::keyClicks(d->SpinPort, QStringLiteral("4444"));
                d->Edit3->setText(QStringLiteral("Петя"));
                QTest::qWaitFor([d] { return d->Button1->isEnabled(); }, 2000);
                QTest::mouseClick(accept ? d->Button1 : d->Button2, Qt::LeftButton);
            });
            QCOMPARE(dialog.exec(), accept ? 1 : 2);
        }
        QCOMPARE(program.storedSetting(QStringLiteral("IP")), QStringLiteral("h.example"));
        QCOMPARE(program.storedSetting(QStringLiteral("Port")), QStringLiteral("4444"));
        QCOMPARE(program.storedSetting(QStringLiteral("Nick")), QStringLiteral("Петя"));

        // The next opening starts from them.
        ConnectDialog again(Form1);
        QCOMPARE(again.Edit1->text(), QStringLiteral("h.example"));
        QCOMPARE(again.Edit2->text(), QStringLiteral("4444"));
        QCOMPARE(again.Edit3->text(), QStringLiteral("Петя"));
    }
};

QTEST_MAIN(tst_ConnectDialog)
#include "tst_connectdialog.moc"
