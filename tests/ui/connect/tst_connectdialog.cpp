// The connect dialog: its first look, the reserved nicks, manual entry, picking a row, the
// ways it closes and the values it remembers.
#include "testsupport.h"

#include "app/application.h"
#include "platform/clientsocket.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"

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
    QTreeWidgetItem* item = dialog.serverList->topLevelItem(row);
    const QRect rect = dialog.serverList->visualItemRect(item);
    QTest::mouseClick(dialog.serverList->viewport(), Qt::LeftButton, {}, rect.center());
}

} // namespace

class tst_ConnectDialog : public QObject {
    Q_OBJECT
private slots:
    void firstOpening() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Подключение"));
        QCOMPARE(dialog.size(), QSize(474, 350));
        // Centred on the screen, wherever the main window is.
        const QPoint screenCentre = dialog.screen()->availableGeometry().center();
        QVERIFY((dialog.geometry().center() - screenCentre).manhattanLength() <= 8);
        QCOMPARE(dialog.hostEdit->text(), QStringLiteral("localhost"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("2009"));
        QCOMPARE(dialog.nickEdit->text(), QString());
        QCOMPARE(dialog.portField->minimum(), 0);
        QCOMPARE(dialog.portField->maximum(), 65536);
        QVERIFY(!dialog.hostEdit->isEnabled());
        QVERIFY(!dialog.portField->isEnabled());
        QVERIFY(!dialog.hostCaption->isEnabled());
        QVERIFY(!dialog.portCaption->isEnabled());
        QVERIFY(dialog.nickEdit->isEnabled());
        QVERIFY(!dialog.connectButton->isEnabled());
        QVERIFY(dialog.cancelButton->isEnabled());
        QCOMPARE(dialog.serverList->topLevelItemCount(), 9);
        QCOMPARE(dialog.serverList->topLevelItem(0)->text(0), QStringLiteral("Локальная сеть"));
        QVERIFY(program.boxes.isEmpty());

        // The connect button follows the nick field on the dialog's 100 ms tick.
        QCOMPARE(dialog.buttonTimer->interval(), 100);
        QVERIFY(dialog.buttonTimer->isActive());
        QTest::keyClick(dialog.nickEdit, Qt::Key_B);
        QTRY_VERIFY(dialog.connectButton->isEnabled());
        QTest::keyClick(dialog.nickEdit, Qt::Key_Backspace);
        QTRY_VERIFY(!dialog.connectButton->isEnabled());
        // A nick of blanks is a nick.
        QTest::keyClick(dialog.nickEdit, Qt::Key_Space);
        QTRY_VERIFY(dialog.connectButton->isEnabled());
        QTRY_COMPARE(dialog.serverCountLabel->text(), QStringLiteral("Всего серверов: 9"));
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
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        dialog.nickEdit->setText(nick);
        if (refused) {
            QCOMPARE(program.boxes.size(), 1);
            QCOMPARE(program.boxes[0].text, kReservedText);
            QCOMPARE(program.boxes[0].title, QStringLiteral("Tolvane"));
            QCOMPARE(program.boxes[0].icon, msgbox::Icon::None);
            QCOMPARE(dialog.nickEdit->text(), QString());
            pump(250);
            QVERIFY(!dialog.connectButton->isEnabled());
            QVERIFY(dialog.isVisible());
        } else {
            QVERIFY(program.boxes.isEmpty());
            QCOMPARE(dialog.nickEdit->text(), nick);
        }
    }

    void reservedNickTypedKeyByKey() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        QTest::keyClicks(dialog.nickEdit, QStringLiteral("Admin1"));
        QCOMPARE(program.boxes.size(), 1);
        QCOMPARE(dialog.nickEdit->text(), QStringLiteral("1"));
    }

    void rememberedValues() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("IP"), QStringLiteral("chat.example.net"));
        program.presetSetting(QStringLiteral("Port"), QStringLiteral("5555"));
        program.presetSetting(QStringLiteral("Nick"), QStringLiteral("Вася"));
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.hostEdit->text(), QStringLiteral("chat.example.net"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("5555"));
        QCOMPARE(dialog.nickEdit->text(), QStringLiteral("Вася"));
        QTRY_VERIFY(dialog.connectButton->isEnabled());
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
            ConnectDialog dialog(options(), mainWindow());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Passing through the field leaves the text alone too.
            QTest::mouseClick(dialog.manualButton, Qt::LeftButton);
            dialog.portField->setFocus();
            QTest::keyClick(dialog.portField, Qt::Key_Tab);
            pump(150);
            QCOMPARE(dialog.portEdit->text(), port);
        }
        QCOMPARE(program.storedSetting(QStringLiteral("Port")), port);
    }

    void rememberedReservedNickRefusedAtCreation() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("Nick"), QStringLiteral("Moderator"));
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        QCOMPARE(program.boxes.size(), 1);
        QCOMPARE(program.boxes[0].text, kReservedText);
        QCOMPARE(dialog.nickEdit->text(), QString());
        dialog.show();
        pump(250);
        QVERIFY(!dialog.connectButton->isEnabled());
    }

    void manualEntryFlipsEachState() {
        ProgramFixture program;
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        QTest::mouseClick(dialog.manualButton, Qt::LeftButton);
        QVERIFY(dialog.hostCaption->isEnabled());
        QVERIFY(dialog.hostEdit->isEnabled());
        QVERIFY(dialog.portCaption->isEnabled());
        QVERIFY(dialog.portField->isEnabled());
        dialog.hostEdit->selectAll();
        QTest::keyClicks(dialog.hostEdit, QStringLiteral("10.1.2.3"));
        dialog.portField->setFocus();
        dialog.portField->selectAll();
        QTest::keyClicks(dialog.portField, QStringLiteral("3333x"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("3333"));
        QTest::keyClick(dialog.portField, Qt::Key_Up);
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("3334"));
        QTest::keyClick(dialog.portField, Qt::Key_Down);
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("3333"));

        QTest::mouseClick(dialog.manualButton, Qt::LeftButton);
        QVERIFY(!dialog.hostCaption->isEnabled());
        QVERIFY(!dialog.hostEdit->isEnabled());
        QVERIFY(!dialog.portCaption->isEnabled());
        QVERIFY(!dialog.portField->isEnabled());
        QCOMPARE(dialog.hostEdit->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("3333"));

        // Each state is inverted on its own, not set from one of them.
        dialog.portCaption->setEnabled(true);
        QTest::mouseClick(dialog.manualButton, Qt::LeftButton);
        QVERIFY(dialog.hostCaption->isEnabled());
        QVERIFY(dialog.hostEdit->isEnabled());
        QVERIFY(!dialog.portCaption->isEnabled());
        QVERIFY(dialog.portField->isEnabled());
    }

    void rowClickFillsHostAndPort() {
        ProgramFixture program;
        program.presetSetting(QStringLiteral("IP"), QStringLiteral("elsewhere.example"));
        program.presetSetting(QStringLiteral("Port"), QStringLiteral("1234"));
        program.start();
        ConnectDialog dialog(options(), mainWindow());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // A selection made without the mouse fills nothing.
        dialog.serverList->setCurrentItem(dialog.serverList->topLevelItem(3));
        pump(50);
        QCOMPARE(dialog.hostEdit->text(), QStringLiteral("elsewhere.example"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("1234"));

        clickRow(dialog, 0);
        QTRY_COMPARE(dialog.hostEdit->text(), QStringLiteral("localhost"));
        QCOMPARE(dialog.portEdit->text(), QStringLiteral("2009"));
        // Filled although the fields stay disabled.
        QVERIFY(!dialog.hostEdit->isEnabled());
        QVERIFY(!dialog.portField->isEnabled());

        QTreeWidgetItem* other = dialog.serverList->topLevelItem(3);
        clickRow(dialog, 3);
        QTRY_COMPARE(dialog.hostEdit->text(), other->text(1));
        QCOMPARE(dialog.portEdit->text(), other->text(2));
        QCOMPARE(dialog.nickEdit->text(), QString());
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

        ConnectDialog dialog(options(), mainWindow());
        // Wired as the connection wires the dialog it opens.
        QObject::connect(&dialog, &ConnectDialog::cancelled, &mainWindow()->connection(),
                         &Connection::closeSocket);
        whenConnectDialogShown([how](ConnectDialog* d) {
            d->nickEdit->setText(QStringLiteral("carol"));
            d->nickEdit->setFocus();
            if (how == QLatin1String("connect") || how == QLatin1String("enter")) {
                // The connect button comes alive on the dialog's next tick.
                QVERIFY(QTest::qWaitFor([d] { return d->connectButton->isEnabled(); }, 2000));
                if (how == QLatin1String("connect"))
                    QTest::mouseClick(d->connectButton, Qt::LeftButton);
                else
                    QTest::keyClick(d->nickEdit, Qt::Key_Return);
            } else if (how == QLatin1String("cancel")) {
                QTest::mouseClick(d->cancelButton, Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(d->nickEdit, Qt::Key_Escape);
            } else {
                d->close();
            }
        });
        QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(99); });
        QCOMPARE(dialog.exec(), result);

        QCOMPARE(chatSocket()->isOpen(), !chatClosed);
        if (chatClosed) {
            // Its disconnected handling has run inside the dialog.
            QCOMPARE(program.cues, QStringList{QStringLiteral("Offline.wav")});
            QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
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
            ConnectDialog dialog(options(), mainWindow());
            whenConnectDialogShown([accept](ConnectDialog* d) {
                QTest::mouseClick(d->manualButton, Qt::LeftButton);
                d->hostEdit->setText(QStringLiteral("h.example"));
                d->portField->setFocus();
                d->portField->selectAll();
                QTest::keyClicks(d->portField, QStringLiteral("4444"));
                d->nickEdit->setText(QStringLiteral("Петя"));
                QVERIFY(QTest::qWaitFor([d] { return d->connectButton->isEnabled(); }, 2000));
                QTest::mouseClick(accept ? d->connectButton : d->cancelButton, Qt::LeftButton);
            });
            QCOMPARE(dialog.exec(), accept ? 1 : 2);
        }
        QCOMPARE(program.storedSetting(QStringLiteral("IP")), QStringLiteral("h.example"));
        QCOMPARE(program.storedSetting(QStringLiteral("Port")), QStringLiteral("4444"));
        QCOMPARE(program.storedSetting(QStringLiteral("Nick")), QStringLiteral("Петя"));

        // The next opening starts from them.
        ConnectDialog again(options(), mainWindow());
        QCOMPARE(again.hostEdit->text(), QStringLiteral("h.example"));
        QCOMPARE(again.portEdit->text(), QStringLiteral("4444"));
        QCOMPARE(again.nickEdit->text(), QStringLiteral("Петя"));
    }
};

QTEST_MAIN(tst_ConnectDialog)
#include "tst_connectdialog.moc"
