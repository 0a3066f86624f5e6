// The contact list in the real main window: the selected contact, the pop-up menu's
// commands and the private-mode switch, with a real chat server on the other end.
#include "chatsession.h"
#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "platform/clientsocket.h"
#include "ui/main/contactlist.h"
#include "ui/main/mainwindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// "bob" is the own nick; "Bob" differs from it only in letter case.
const QStringList kRoster{QStringLiteral("Петя"), QStringLiteral("bob"), QStringLiteral("Bob"),
                          QStringLiteral("Вася")};

// Sends the roster and waits until the list has taken it. A semicolon follows each nick, so
// kRoster goes out as "#UПетя;bob;Bob;Вася;" and the wait ends once the header reads "В сети (4)".
// After five seconds it gives up, so a roster that does not arrive cannot hang the test run.
bool sendRoster(FakeServer& server, const QStringList& nicks = kRoster) {
    server.sendText(QStringLiteral("#U") + nicks.join(QLatin1Char(';')) + QLatin1Char(';'));
    QElapsedTimer clock;
    clock.start();
    while (control<QTreeWidget>("ListView1")->headerItem()->text(0) !=
               QStringLiteral("В сети (%1)").arg(nicks.size()) &&
           clock.elapsed() < 5000)
        QTest::qWait(5);
    // The header only ends the wait; the number of rows decides the result, after a timeout as
    // well.
    return control<QTreeWidget>("ListView1")->topLevelItemCount() == nicks.size();
}

// The rectangle is in viewport coordinates, so the point belongs with the list's viewport() and
// not with the list itself, whose header would shift it.
QPoint rowCentre(int row) {
    return control<QTreeWidget>("ListView1")
        ->visualItemRect(control<QTreeWidget>("ListView1")->topLevelItem(row))
        .center();
}

void clickRow(int row) {
    QTest::mouseClick(control<QTreeWidget>("ListView1")->viewport(), Qt::LeftButton, {},
                      rowCentre(row));
    pump(20); // the click is handled once the list has taken it
}

// Asks for the contact only when one is selected. Otherwise the result is a null string, which
// equals no nick of the roster, so a comparison with a nick fails.
QString contact() {
    return mainWindow()->contacts().contactSelected() ? mainWindow()->contacts().selectedContact()
                                                      : QString();
}

// The highlighted row, or -1 when there is none. It is read apart from contact() because the two
// can differ: the arrow keys and the right button move the highlight and leave the contact as it
// was.
int selectedRow() {
    const QList<QTreeWidgetItem*> rows = control<QTreeWidget>("ListView1")->selectedItems();
    return rows.isEmpty() ? -1
                          : control<QTreeWidget>("ListView1")->indexOfTopLevelItem(rows.first());
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each data row of
// ignore() as well. A test therefore begins with a newly started program, an open connection, the
// four nicks of kRoster and no contact selected.
class tst_Contacts : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<FakeServer> server_;

private slots:
    void init();
    void cleanup();

    void clickSelectsTheSameIndex();
    void keyboardAndEmptyAreaKeepTheContact();
    void rightClickKeepsTheContact();
    void rosterAndDisconnectClearTheContact();
    void doubleClickAppendsTheNick();
    void writeToUser();
    void copyNick();
    void ignore_data();
    void ignore();
    void information();
    void menuWithoutRowDoesNothing();
    void privateModeSwitchedOff();
    void privateModeThroughAccessibility();
};

// The order matters: the program has to run before its dialog can be driven, and the roster needs
// an open connection. When a check fails here, Qt Test skips the test function.
void tst_Contacts::init() {
    program_ = std::make_unique<ProgramFixture>();
    program_->start();
    server_ = std::make_unique<FakeServer>();
    QVERIFY(connectViaDialog(*server_));
    QVERIFY(sendRoster(*server_));
    // Drops what the client sent while connecting, so that a later peek() or take() shows the
    // bytes caused by the test itself.
    server_->take();
}

void tst_Contacts::cleanup() {
    // The program goes first, while the server still exists. Left to the members' destructors the
    // order would be the reverse, since server_ is declared last.
    program_.reset();
    server_.reset();
}

void tst_Contacts::clickSelectsTheSameIndex() {
    QVERIFY(!mainWindow()->contacts().contactSelected());
    // Both lists hold the nicks in roster order, so a row number means the same person in each.
    // The clicks below rely on that.
    for (int row = 0; row < kRoster.size(); ++row) {
        QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItem(row)->text(0), kRoster[row]);
        QCOMPARE(control<QListWidget>("ListBox1")->item(row)->text(), kRoster[row]);
    }
    // No versions list yet: nothing to select there.
    clickRow(3);
    QCOMPARE(contact(), QStringLiteral("Вася"));
    QCOMPARE(control<QListWidget>("ListBox1")->currentRow(), 3);
    QVERIFY(control<QListWidget>("ListBoxVersions")->selectedItems().isEmpty());

    // Four versions for four nicks, with "1.6" twice. The duplicate has to stay, or the indexes
    // would no longer match the roster. Row 2 must select the second "1.6"; a search by text would
    // stop at entry 0.
    server_->sendText(QStringLiteral("#L1.6;1.5;1.6;1.4;"));
    QTRY_COMPARE(control<QListWidget>("ListBoxVersions")->count(), 4);
    clickRow(2);
    QCOMPARE(contact(), QStringLiteral("Bob"));
    QCOMPARE(control<QListWidget>("ListBoxVersions")->currentRow(), 2);
    QCOMPARE(control<QListWidget>("ListBoxVersions")->selectedItems().size(), 1);

    // A versions list shorter than the roster selects nothing there for a later row.
    server_->sendText(QStringLiteral("#L1.6;"));
    QTRY_COMPARE(control<QListWidget>("ListBoxVersions")->count(), 1);
    clickRow(3);
    QCOMPARE(contact(), QStringLiteral("Вася"));
    QVERIFY(control<QListWidget>("ListBoxVersions")->selectedItems().isEmpty());
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Contacts::keyboardAndEmptyAreaKeepTheContact() {
    clickRow(0);
    QCOMPARE(contact(), QStringLiteral("Петя"));

    control<QTreeWidget>("ListView1")->setFocus();
    // Two presses lead from row 0 to row 2. The highlight follows the keys, but the contact is
    // still the one that was clicked.
    QTest::keyClick(control<QTreeWidget>("ListView1"), Qt::Key_Down);
    QTest::keyClick(control<QTreeWidget>("ListView1"), Qt::Key_Down);
    pump(20);
    QCOMPARE(selectedRow(), 2);
    QCOMPARE(contact(), QStringLiteral("Петя"));

    const QPoint below(10, control<QTreeWidget>("ListView1")->viewport()->height() - 3);
    // The point is 3 pixels above the lower edge. If the four rows reached that far, the click
    // would land on a row and test something else.
    QVERIFY(!control<QTreeWidget>("ListView1")->itemAt(below));
    QTest::mouseClick(control<QTreeWidget>("ListView1")->viewport(), Qt::LeftButton, {}, below);
    pump(20);
    // Either behaviour of the list is accepted. If the click clears the highlight, the contact
    // stays "Петя"; if row 2 stays highlighted, the contact must be that row's nick, "Bob".
    if (selectedRow() < 0)
        QCOMPARE(contact(), QStringLiteral("Петя"));
    else
        QCOMPARE(contact(), kRoster[selectedRow()]);
}

void tst_Contacts::rightClickKeepsTheContact() {
    // The right button picks the row the menu acts on; the contact stays.
    clickRow(0);
    QTest::mouseClick(control<QTreeWidget>("ListView1")->viewport(), Qt::RightButton, {},
                      rowCentre(3));
    pump(20);
    // The right click may have opened the menu; it is closed so that no popup is left to catch
    // later input.
    control<QMenu>("PopupMenu1")->hide();
    QCOMPARE(selectedRow(), 3);
    QCOMPARE(contact(), QStringLiteral("Петя"));
}

void tst_Contacts::rosterAndDisconnectClearTheContact() {
    clickRow(1);
    QCOMPARE(contact(), QStringLiteral("bob"));
    // Row 1 was "bob" and is "Петя" in the new roster. A contact kept by index would turn into
    // another person, so both the contact and the highlight must be gone.
    QVERIFY(sendRoster(*server_, {QStringLiteral("ann"), QStringLiteral("Петя")}));
    QVERIFY(!mainWindow()->contacts().contactSelected());
    QCOMPARE(selectedRow(), -1);

    clickRow(1);
    QCOMPARE(contact(), QStringLiteral("Петя"));
    server_->closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    QVERIFY(!mainWindow()->contacts().contactSelected());
    // The disconnect empties ListBox1 but not ListView1, so from here on a visible row no longer
    // has an entry behind it.
    QCOMPARE(control<QListWidget>("ListBox1")->count(), 0);
    QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(),
             2); // the rows stay until the next roster

    // A row whose index has no entry any more selects no one.
    clickRow(0);
    QCOMPARE(selectedRow(), 0);
    QVERIFY(!mainWindow()->contacts().contactSelected());
}

void tst_Contacts::doubleClickAppendsTheNick() {
    // The draft is kept and the nick goes to its end. The double click also selects the contact,
    // as a single click does, and sends nothing.
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("Привет "));
    QTest::mouseDClick(control<QTreeWidget>("ListView1")->viewport(), Qt::LeftButton, {},
                       rowCentre(0));
    pump(20);
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("Привет Петя"));
    QCOMPARE(contact(), QStringLiteral("Петя"));
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::writeToUser() {
    // The window has to be active, or hasFocus() below would be false whatever the command does.
    mainWindow()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindow()));
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("как дела?\nвторая строка"));
    // The focus starts in the list, so finding it in Edit1 afterwards shows that the command moved
    // it.
    control<QTreeWidget>("ListView1")->setFocus();
    clickRow(0);
    QVERIFY(control<QMenu>("PopupMenu1")->defaultAction() == control<QAction>("N1"));
    control<QAction>("N1")->trigger();
    pump(20); // the synthetic End key
    // The nick, a comma and a blank go in front of the draft, and the second line is untouched.
    // The first line is then 15 characters long, which is the caret position expected below.
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(),
             QStringLiteral("Петя, как дела?\nвторая строка"));
    QVERIFY(control<QPlainTextEdit>("Edit1")->hasFocus());
    // End puts the caret at the end of the first line.
    QCOMPARE(control<QPlainTextEdit>("Edit1")->textCursor().position(),
             QStringLiteral("Петя, как дела?").size());
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::copyNick() {
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    clickRow(3);
    control<QAction>("N2")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Вася"));
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::ignore_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("refused");
    QTest::newRow("own nick") << 1 << QByteArray() << true;
    // The own nick is compared with regard to letter case, so "Bob" is somebody else for the user
    // "bob" and may be ignored.
    QTest::newRow("own nick in other case") << 2 << QByteArray("#IBob") << false;
    // The server gets cp1251, one byte for each character: "#IПетя" is 6 bytes, where UTF-8 would
    // give 10.
    QTest::newRow("Cyrillic nick") << 0 << cp1251::encode(QStringLiteral("#IПетя")) << false;
}

void tst_Contacts::ignore() {
    QFETCH(int, row);
    QFETCH(QByteArray, sent);
    QFETCH(bool, refused);
    clickRow(row);
    control<QAction>("N3")->trigger();
    if (refused) {
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].text, QStringLiteral("Вы не можете игнорировать самого себя!"));
        QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
    } else {
        QVERIFY(server_->waitForBytes(sent));
        QVERIFY(program_->boxes.isEmpty());
    }
    QVERIFY(settled(*server_));
    QCOMPARE(server_->peek(), QByteArray());
}

void tst_Contacts::information() {
    clickRow(3);
    control<QAction>("N4")->trigger();
    const QByteArray request = cp1251::encode(QStringLiteral("#FВася"));
    QVERIFY(server_->waitForBytes(request));
    // Leaves time for surplus bytes to arrive, so the comparison below also fails when the request
    // is sent twice.
    pump(20);
    QCOMPARE(server_->take(), request);

    // The server's answer is shown in a plain box.
    server_->sendText(QStringLiteral("#FВася: в сети 2 часа"));
    // The leading "#F" is not shown; the rest of the answer appears unchanged. The wait is needed
    // because the answer comes over a real connection.
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text, QStringLiteral("Вася: в сети 2 часа"));
}

void tst_Contacts::menuWithoutRowDoesNothing() {
    QCOMPARE(selectedRow(), -1);
    control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("текст"));
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    // The commands are triggered directly and not through the menu, so each has to cope with the
    // absence of a row by itself. The draft and the clipboard were filled first to make a change
    // visible.
    for (QAction* command : {control<QAction>("N1"), control<QAction>("N2"), control<QAction>("N3"),
                             control<QAction>("N4")})
        command->trigger();
    QCOMPARE(control<QPlainTextEdit>("Edit1")->toPlainText(), QStringLiteral("текст"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("прежнее"));
    QVERIFY(program_->boxes.isEmpty());
    QVERIFY(settled(*server_));

    // The menu works without a connection too; it still needs a row.
    server_->closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    // After a disconnect a click highlights the row but selects no contact, so the copy that
    // follows shows that N2 works from the highlighted row.
    clickRow(0);
    control<QAction>("N2")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Петя"));
    control<QAction>("N3")->trigger(); // sends nothing while disconnected, and says nothing
    control<QAction>("N4")->trigger();
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Contacts::privateModeSwitchedOff() {
    // Switching on sends nothing.
    clickRow(0);
    QVERIFY(!control<QCheckBox>("CheckBox1")->isChecked());
    control<QCheckBox>("CheckBox1")->click();
    QVERIFY(control<QCheckBox>("CheckBox1")->isChecked());
    QVERIFY(settled(*server_));

    control<QCheckBox>("CheckBox1")->click();
    // The contact comes first and the own nick second. This message goes out when the user
    // switches the mode off, not when it is switched on.
    const QByteArray stopped = cp1251::encode(QStringLiteral("#YПетя;bob;MSGNIL"));
    QVERIFY(server_->waitForBytes(stopped));
    pump(20);
    QCOMPARE(server_->take(), stopped);

    // No contact selected: nothing.
    QVERIFY(sendRoster(*server_));
    control<QCheckBox>("CheckBox1")->click();
    control<QCheckBox>("CheckBox1")->click();
    QVERIFY(!control<QCheckBox>("CheckBox1")->isChecked());
    QVERIFY(settled(*server_));

    // Switched in code (as when restored at start-up): nothing.
    clickRow(3);
    // A contact is selected here, so the silence can only come from the way the box was changed:
    // setPrivate() does not count as a user action.
    mainWindow()->contacts().setPrivate(true);
    mainWindow()->contacts().setPrivate(false);
    QVERIFY(settled(*server_));

    // Disconnected: nothing sent, nothing shown.
    control<QCheckBox>("CheckBox1")->setChecked(true);
    server_->closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    clickRow(3); // no entry any more: no contact
    control<QCheckBox>("CheckBox1")->click();
    QVERIFY(!control<QCheckBox>("CheckBox1")->isChecked());
    pump(20);
    QVERIFY(program_->boxes.isEmpty());
}

// A screen reader's toggle of the box is a user action like a click.
void tst_Contacts::privateModeThroughAccessibility() {
    const QString action = QAccessibleActionInterface::toggleAction();
    QCheckBox* box = control<QCheckBox>("CheckBox1");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    QVERIFY(accessible && accessible->actionInterface());
    QVERIFY(accessible->actionInterface()->actionNames().contains(action));
    clickRow(0);
    // Set in code, which sends nothing, so that the accessible toggle below is the switch-off, the
    // direction that has a message.
    mainWindow()->contacts().setPrivate(true);
    QVERIFY(settled(*server_));

    accessible->actionInterface()->doAction(action);
    // Waits for the box instead of relying on the action being finished when doAction() returns.
    QTRY_VERIFY(!box->isChecked());
    const QByteArray stopped = cp1251::encode(QStringLiteral("#YПетя;bob;MSGNIL"));
    QVERIFY(server_->waitForBytes(stopped));
    pump(20);
    QCOMPARE(server_->take(), stopped);
}

QTEST_MAIN(tst_Contacts)
#include "tst_contacts.moc"
