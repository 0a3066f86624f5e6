// The connect dialog: its first look, the reserved nicks, manual entry, picking a row, the
// ways it closes and the values it remembers.
#include "testsupport.h"

#include "app/application.h"
#include "platform/clientsocket.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

// The tests compare the whole text of the refusal box with this, so it must match the program's
// wording exactly.
const QString kReservedText = QStringLiteral("Это имя нельзя использовать в данном клиенте!");

// Clicks the row's middle with the mouse, as the user does.
void clickRow(ConnectDialog& dialog, int row) {
    const ConnectDialogControls ui = connectControls(&dialog);
    QTreeWidgetItem* item = ui.serverList->topLevelItem(row);
    const QRect rect = ui.serverList->visualItemRect(item);
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport. Sent to the
    // list itself it would be shifted by the header. The row must be scrolled into view for its
    // centre to be hit.
    QTest::mouseClick(ui.serverList->viewport(), Qt::LeftButton, {}, rect.center());
}

// Where the ink of a cell lies: the box of the pixels that stand out from the commonest
// colour there (its background).
QRect inkBox(const QImage& image) {
    // Counts how often each exact colour occurs. In a cell of 200 pixels with 170 white ones,
    // white wins and becomes the background.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    // Starting below zero makes the first colour win at once; between equal counts the hash order
    // decides.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // Starts null and grows by one pixel at a time: ink at (3,2) and (7,5) gives left 3, top 2,
    // width 5, height 4. Only grey differences above 60 count, so on white (255) a grey of 200 is
    // ignored and 190 is ink. Without any ink the result stays a null rectangle.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (std::abs(qGray(image.pixel(x, y)) - qGray(background)) > 60)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

// Each test builds its ConnectDialog directly as a local variable on top of a started fixture. The
// dialog is therefore destroyed when the test function returns, even after a failed check, and
// before cleanup() takes away the options and main window it was given. Tests that call exec() arm
// their user actions first; the others show the dialog and act on it in line.
class tst_ConnectDialog : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    // Qt Test pairs a function with its data by the _data suffix, and both must be declared among
    // the private slots to be found. The bodies follow after the class.
    void rowsKeepTheirPlace_data();
    void rowsKeepTheirPlace();
    // Runs after failed tests as well, so the observers and the temporary store never carry over
    // into the next one.
    void cleanup() { program_.reset(); }
    void firstOpening() {
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Подключение"));
        QCOMPARE(dialog.size(), QSize(474, 350));
        // Centred on the screen, wherever the main window is.
        const QPoint screenCentre = dialog.screen()->availableGeometry().center();
        // The sum of the horizontal and vertical offsets may be at most 8 pixels: 5 and 3 pass, 5
        // and 4 do not. geometry() leaves out the window frame.
        QVERIFY((dialog.geometry().center() - screenCentre).manhattanLength() <= 8);
        QCOMPARE(ui.hostEdit->text(), QStringLiteral("localhost"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("2009"));
        QCOMPARE(ui.nickEdit->text(), QString());
        QCOMPARE(ui.portField->minimum(), 0);
        QCOMPARE(ui.portField->maximum(), 65536);
        QVERIFY(!ui.hostEdit->isEnabled());
        QVERIFY(!ui.portField->isEnabled());
        QVERIFY(!ui.hostCaption->isEnabled());
        QVERIFY(!ui.portCaption->isEnabled());
        QVERIFY(ui.nickEdit->isEnabled());
        QVERIFY(!ui.connectButton->isEnabled());
        QVERIFY(ui.cancelButton->isEnabled());
        QCOMPARE(ui.serverList->topLevelItemCount(), 9);
        QCOMPARE(ui.serverList->topLevelItem(0)->text(0), QStringLiteral("Локальная сеть"));
        // An empty nick in a fresh store is not treated as a reserved one.
        QVERIFY(program_->boxes.isEmpty());

        // The connect button follows the nick field on the dialog's 100 ms tick.
        QCOMPARE(ui.buttonTimer->interval(), 100);
        QVERIFY(ui.buttonTimer->isActive());
        QTest::keyClick(ui.nickEdit, Qt::Key_B);
        // The key press alone does not change the button, so the check spins the event loop until
        // a tick has.
        QTRY_VERIFY(ui.connectButton->isEnabled());
        QTest::keyClick(ui.nickEdit, Qt::Key_Backspace);
        QTRY_VERIFY(!ui.connectButton->isEnabled());
        // A nick of blanks is a nick.
        QTest::keyClick(ui.nickEdit, Qt::Key_Space);
        QTRY_VERIFY(ui.connectButton->isEnabled());
        QTRY_COMPARE(ui.serverCountLabel->text(), QStringLiteral("Всего серверов: 9"));
    }

    void reservedNicks_data() {
        // The refused rows are the exact words; the remaining rows each differ from one by case, a
        // leading blank, an extra character or a missing part, and must pass untouched.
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
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        // The box is shown, recorded and answered within this call, so the checks below need no
        // waiting.
        ui.nickEdit->setText(nick);
        if (refused) {
            QCOMPARE(program_->boxes.size(), 1);
            QCOMPARE(program_->boxes[0].text, kReservedText);
            QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
            QCOMPARE(program_->boxes[0].icon, msgbox::Icon::None);
            QCOMPARE(ui.nickEdit->text(), QString());
            // Long enough for two of the 100 ms ticks, either of which would have enabled the
            // button had the nick been kept.
            pump(250);
            QVERIFY(!ui.connectButton->isEnabled());
            QVERIFY(dialog.isVisible());
        } else {
            QVERIFY(program_->boxes.isEmpty());
            QCOMPARE(ui.nickEdit->text(), nick);
        }
    }

    void reservedNickTypedKeyByKey() {
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        // The fifth key completes "Admin", which raises the one box and empties the field; the "1"
        // then lands in the empty field. Pasted whole, "Admin1" is accepted, because the reserved
        // word never stands there alone.
        QTest::keyClicks(ui.nickEdit, QStringLiteral("Admin1"));
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(ui.nickEdit->text(), QStringLiteral("1"));
    }

    void rememberedValues() {
        // Presets go into the store before start(), so the program finds them when it comes up.
        program_->presetSetting(QStringLiteral("IP"), QStringLiteral("chat.example.net"));
        program_->presetSetting(QStringLiteral("Port"), QStringLiteral("5555"));
        program_->presetSetting(QStringLiteral("Nick"), QStringLiteral("Вася"));
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(ui.hostEdit->text(), QStringLiteral("chat.example.net"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("5555"));
        QCOMPARE(ui.nickEdit->text(), QStringLiteral("Вася"));
        // A remembered nick is enough to enable the button, without any typing.
        QTRY_VERIFY(ui.connectButton->isEnabled());
    }

    // The port comes back as the text that was remembered, number or not: converting it is
    // the caller's work.
    void rememberedPortTextKept_data() {
        // Each text would be at risk if it went through a number: "20x9" is none, 70000 lies above
        // the field's maximum of 65536, "$7D9" would turn into 2009 (7*256 + 13*16 + 9), and 65536
        // sits exactly on the limit.
        QTest::addColumn<QString>("port");
        QTest::newRow("not a number") << "20x9";
        QTest::newRow("beyond the arrows") << "70000";
        QTest::newRow("hexadecimal") << "$7D9";
        QTest::newRow("upper bound") << "65536";
    }

    void rememberedPortTextKept() {
        QFETCH(QString, port);
        program_->presetSetting(QStringLiteral("Port"), port);
        program_->start();
        {
            // The enclosing block destroys the dialog before the store is read, so whatever it
            // writes on its way out is included in the final check.
            ConnectDialog dialog(options(), mainWindow());
            const ConnectDialogControls ui = connectControls(&dialog);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // Passing through the field leaves the text alone too.
            QTest::mouseClick(ui.manualButton, Qt::LeftButton);
            // Manual entry had to be switched on first, since a disabled field cannot take the
            // focus. Leaving a spin box is when it normally tidies its text, which makes the Tab
            // key the step that could alter the value.
            ui.portField->setFocus();
            QTest::keyClick(ui.portField, Qt::Key_Tab);
            pump(150);
            QCOMPARE(ui.portEdit->text(), port);
        }
        QCOMPARE(program_->storedSetting(QStringLiteral("Port")), port);
    }

    void rememberedReservedNickRefusedAtCreation() {
        program_->presetSetting(QStringLiteral("Nick"), QStringLiteral("Moderator"));
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        // Checked before show(): creating the dialog is already enough to refuse the remembered
        // nick and clear it.
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].text, kReservedText);
        QCOMPARE(ui.nickEdit->text(), QString());
        dialog.show();
        pump(250);
        QVERIFY(!ui.connectButton->isEnabled());
    }

    void manualEntryFlipsEachState() {
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QTest::mouseClick(ui.manualButton, Qt::LeftButton);
        QVERIFY(ui.hostCaption->isEnabled());
        QVERIFY(ui.hostEdit->isEnabled());
        QVERIFY(ui.portCaption->isEnabled());
        QVERIFY(ui.portField->isEnabled());
        // Selecting the old text first makes the typed characters replace it instead of being
        // added to it.
        ui.hostEdit->selectAll();
        QTest::keyClicks(ui.hostEdit, QStringLiteral("10.1.2.3"));
        ui.portField->setFocus();
        ui.portField->selectAll();
        // Typing is filtered, unlike a remembered text: the "x" is dropped and 3333 stays.
        QTest::keyClicks(ui.portField, QStringLiteral("3333x"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("3333"));
        // The arrow keys step by one, from 3333 to 3334 and back.
        QTest::keyClick(ui.portField, Qt::Key_Up);
        QCOMPARE(ui.portEdit->text(), QStringLiteral("3334"));
        QTest::keyClick(ui.portField, Qt::Key_Down);
        QCOMPARE(ui.portEdit->text(), QStringLiteral("3333"));

        QTest::mouseClick(ui.manualButton, Qt::LeftButton);
        QVERIFY(!ui.hostCaption->isEnabled());
        QVERIFY(!ui.hostEdit->isEnabled());
        QVERIFY(!ui.portCaption->isEnabled());
        QVERIFY(!ui.portField->isEnabled());
        // Switching manual entry off disables the fields but keeps what was typed.
        QCOMPARE(ui.hostEdit->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("3333"));

        // Each state is inverted on its own, not set from one of them.
        ui.portCaption->setEnabled(true);
        // All four controls were off and the port caption has just been forced on, so one click
        // must turn the caption off and the other three on. Copying a single state to all of them
        // would fail here.
        QTest::mouseClick(ui.manualButton, Qt::LeftButton);
        QVERIFY(ui.hostCaption->isEnabled());
        QVERIFY(ui.hostEdit->isEnabled());
        QVERIFY(!ui.portCaption->isEnabled());
        QVERIFY(ui.portField->isEnabled());
    }

    void rowClickFillsHostAndPort() {
        program_->presetSetting(QStringLiteral("IP"), QStringLiteral("elsewhere.example"));
        program_->presetSetting(QStringLiteral("Port"), QStringLiteral("1234"));
        program_->start();
        ConnectDialog dialog(options(), mainWindow());
        const ConnectDialogControls ui = connectControls(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // A selection made without the mouse fills nothing.
        ui.serverList->setCurrentItem(ui.serverList->topLevelItem(3));
        // Gives a delayed reaction the time to show up; without the pause, unchanged fields would
        // prove little.
        pump(50);
        QCOMPARE(ui.hostEdit->text(), QStringLiteral("elsewhere.example"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("1234"));

        clickRow(dialog, 0);
        // Only the host is awaited. The port is compared right after it, which relies on both
        // being filled in the same step.
        QTRY_COMPARE(ui.hostEdit->text(), QStringLiteral("localhost"));
        QCOMPARE(ui.portEdit->text(), QStringLiteral("2009"));
        // Filled although the fields stay disabled.
        QVERIFY(!ui.hostEdit->isEnabled());
        QVERIFY(!ui.portField->isEnabled());

        QTreeWidgetItem* other = ui.serverList->topLevelItem(3);
        clickRow(dialog, 3);
        // The expected values are read from the row itself, host in column 1 and port in column 2,
        // so the test does not depend on the list's entries.
        QTRY_COMPARE(ui.hostEdit->text(), other->text(1));
        QCOMPARE(ui.portEdit->text(), other->text(2));
        QCOMPARE(ui.nickEdit->text(), QString());
    }

    void closing_data() {
        // Results 1 and 2 are the values exec() returns. The close box shares 2 with the cancel
        // button and Escape, yet must leave the chat open, so the result alone does not tell
        // whether the connection ends.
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
        program_->start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        // Connecting may have recorded cues of its own; from here on the list holds only what the
        // dialog causes.
        program_->cues.clear();

        ConnectDialog dialog(options(), mainWindow());
        // Wired as the connection wires the dialog it opens.
        QObject::connect(&dialog, &ConnectDialog::cancelled, &mainWindow()->connection(),
                         &Connection::closeSocket);
        // Armed before exec(), which does not return until the dialog is closed.
        whenConnectDialogShown([how](ConnectDialog* d) {
            const ConnectDialogControls ui = connectControls(d);
            // Without a nick the connect button would stay disabled. The focus is needed for the
            // Enter and Escape keys, which are sent to this field.
            ui.nickEdit->setText(QStringLiteral("carol"));
            ui.nickEdit->setFocus();
            if (how == QLatin1String("connect") || how == QLatin1String("enter")) {
                // The connect button comes alive on the dialog's next tick.
                QVERIFY(QTest::qWaitFor([ui] { return ui.connectButton->isEnabled(); }, 2000));
                if (how == QLatin1String("connect"))
                    QTest::mouseClick(ui.connectButton, Qt::LeftButton);
                else
                    QTest::keyClick(ui.nickEdit, Qt::Key_Return);
            } else if (how == QLatin1String("cancel")) {
                QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(ui.nickEdit, Qt::Key_Escape);
            } else {
                d->close();
            }
        });
        // Keeps a dialog that nothing closes from blocking the run: after three seconds it ends
        // with 99, which no row expects, so the comparison fails. With the dialog as context, the
        // shot is dropped if the dialog is destroyed earlier.
        QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(99); });
        QCOMPARE(dialog.exec(), result);

        QCOMPARE(chatSocket()->isOpen(), !chatClosed);
        if (chatClosed) {
            // Its disconnected handling has run inside the dialog.
            QCOMPARE(program_->cues, QStringList{QStringLiteral("Offline.wav")});
            QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
            // The client's end has closed by now, but the server learns of it only through the
            // event loop, hence the waiting check.
            QTRY_VERIFY(!server.hasClient());
        } else {
            QVERIFY(program_->cues.isEmpty());
        }
    }

    void valuesWrittenWhateverTheResult_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("connect") << true;
        QTest::newRow("cancel") << false;
    }

    void valuesWrittenWhateverTheResult() {
        QFETCH(bool, accept);
        program_->start();
        {
            ConnectDialog dialog(options(), mainWindow());
            whenConnectDialogShown([accept](ConnectDialog* d) {
                const ConnectDialogControls ui = connectControls(d);
                // The host and port fields start disabled, and the port field must be enabled to
                // take the focus and the typed digits.
                QTest::mouseClick(ui.manualButton, Qt::LeftButton);
                ui.hostEdit->setText(QStringLiteral("h.example"));
                ui.portField->setFocus();
                ui.portField->selectAll();
                QTest::keyClicks(ui.portField, QStringLiteral("4444"));
                ui.nickEdit->setText(QStringLiteral("Петя"));
                // Awaited for the cancel row too, so both rows leave the dialog from the same
                // state.
                QVERIFY(QTest::qWaitFor([ui] { return ui.connectButton->isEnabled(); }, 2000));
                QTest::mouseClick(accept ? ui.connectButton : ui.cancelButton, Qt::LeftButton);
            });
            QCOMPARE(dialog.exec(), accept ? 1 : 2);
        }
        // The dialog is gone by now, so these checks cover values written at any point up to its
        // destruction, after cancelling as well as after connecting.
        QCOMPARE(program_->storedSetting(QStringLiteral("IP")), QStringLiteral("h.example"));
        QCOMPARE(program_->storedSetting(QStringLiteral("Port")), QStringLiteral("4444"));
        QCOMPARE(program_->storedSetting(QStringLiteral("Nick")), QStringLiteral("Петя"));

        // The next opening starts from them.
        ConnectDialog again(options(), mainWindow());
        const ConnectDialogControls againUi = connectControls(&again);
        QCOMPARE(againUi.hostEdit->text(), QStringLiteral("h.example"));
        QCOMPARE(againUi.portEdit->text(), QStringLiteral("4444"));
        QCOMPARE(againUi.nickEdit->text(), QStringLiteral("Петя"));
    }
};

void tst_ConnectDialog::rowsKeepTheirPlace_data() {
    QTest::addColumn<QString>("skin");
    QTest::newRow("skinned") << "1";
    QTest::newRow("unskinned") << "0";
}

// A server row's name and icon stay where they are when the mouse comes over the row, and a
// row without an icon (as a downloaded list may have) is as tall as the others.
void tst_ConnectDialog::rowsKeepTheirPlace() {
    QFETCH(QString, skin);
    // The skin is stored before start(), so the whole program comes up with it or without it.
    program_->presetSetting(QStringLiteral("Skin"), skin);
    program_->start();
    ConnectDialog dialog(options(), mainWindow());
    const ConnectDialogControls ui = connectControls(&dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget* list = ui.serverList;
    // The loop below measures rows 0 to 2, so at least three are needed.
    QVERIFY(list->topLevelItemCount() > 2);
    // Given the list as parent, the item is appended as its last row and owned by it. It has all
    // four texts but no icon.
    auto* plainRow =
        new QTreeWidgetItem(list, {QStringLiteral("Без значка"), QStringLiteral("192.0.2.30"),
                                   QStringLiteral("2009"), QStringLiteral("-")});
    QCOMPARE(list->visualItemRect(plainRow).height(),
             list->visualItemRect(list->topLevelItem(0)).height());
    // A resting place for the mouse near the bottom right corner, away from the name cells being
    // measured.
    const QPoint away(list->viewport()->width() - 3, list->viewport()->height() - 3);
    QStringList moved;
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        QRect cell = list->visualItemRect(item);
        // Narrows the row's rectangle to the first column, so only the icon and the name are
        // measured.
        cell.setWidth(list->columnWidth(0));
        auto ink = [&] {
            // Leaves time for the repaint that follows a mouse move. The grab covers the cell
            // alone, so the ink position is relative to the cell's corner.
            pump(30);
            return inkBox(list->viewport()->grab(cell).toImage());
        };
        // A selected row is painted differently, which would disturb the comparison with the
        // hovered state.
        list->clearSelection();
        QTest::mouseMove(list->viewport(), away);
        const QRect plain = ink();
        QTest::mouseMove(list->viewport(), cell.center());
        const QRect r = ink();
        // Only the left and top edges must agree; width and height may change with the way a
        // hovered row is drawn. Ink going from 4,3 to 5,3 is reported as "4,3 -> 5,3" after the
        // row's name.
        if (r.left() != plain.left() || r.top() != plain.top())
            moved << QStringLiteral("%1 %2,%3 -> %4,%5")
                         .arg(item->text(0))
                         .arg(plain.left())
                         .arg(plain.top())
                         .arg(r.left())
                         .arg(r.top());
    }
    // Checked after the loop, so a failure lists each row that moved and not just the first.
    QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral("; "))));
}

QTEST_MAIN(tst_ConnectDialog)
#include "tst_connectdialog.moc"
