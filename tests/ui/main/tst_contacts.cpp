// The contact list in the real main window: the selected contact, the pop-up menu's
// commands and the private-mode switch, with a real chat server on the other end.
#include "testsupport.h"
#include "chatsession.h"

#include "core/cp1251.h"
#include "app/forms.h"
#include "ui/main/mainwindow.h"
#include "platform/clientsocket.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

namespace {

// "bob" is the own nick; "Bob" differs from it only in letter case.
const QStringList kRoster{QStringLiteral("Петя"), QStringLiteral("bob"), QStringLiteral("Bob"),
                          QStringLiteral("Вася")};

bool sendRoster(FakeServer& server, const QStringList& nicks = kRoster)
{
    server.sendText(QStringLiteral("#U") + nicks.join(QLatin1Char(';')) + QLatin1Char(';'));
    QElapsedTimer clock;
    clock.start();
    while (Form1->ListView1->headerItem()->text(0) !=
               QStringLiteral("В сети (%1)").arg(nicks.size()) &&
           clock.elapsed() < 5000)
        QTest::qWait(5);
    return Form1->ListView1->topLevelItemCount() == nicks.size();
}

QPoint rowCentre(int row)
{
    return Form1->ListView1->visualItemRect(Form1->ListView1->topLevelItem(row)).center();
}

void clickRow(int row)
{
    QTest::mouseClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, rowCentre(row));
    pump(20); // the click is handled once the list has taken it
}

QString contact() { return Form1->contactSelected() ? Form1->selectedContact() : QString(); }

int selectedRow()
{
    const QList<QTreeWidgetItem*> rows = Form1->ListView1->selectedItems();
    return rows.isEmpty() ? -1 : Form1->ListView1->indexOfTopLevelItem(rows.first());
}

} // namespace

class tst_Contacts : public QObject {
    Q_OBJECT
private:
    ProgramFixture* program_ = nullptr;
    FakeServer* server_ = nullptr;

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
};

void tst_Contacts::init()
{
    program_ = new ProgramFixture;
    program_->start();
    server_ = new FakeServer;
    QVERIFY(connectViaDialog(*server_));
    QVERIFY(sendRoster(*server_));
    server_->take();
}

void tst_Contacts::cleanup()
{
    delete program_;
    program_ = nullptr;
    delete server_;
    server_ = nullptr;
}

void tst_Contacts::clickSelectsTheSameIndex()
{
    QVERIFY(!Form1->contactSelected());
    for (int row = 0; row < kRoster.size(); ++row) {
        QCOMPARE(Form1->ListView1->topLevelItem(row)->text(0), kRoster[row]);
        QCOMPARE(Form1->ListBox1->item(row)->text(), kRoster[row]);
    }
    // No versions list yet: nothing to select there.
    clickRow(3);
    QCOMPARE(contact(), QStringLiteral("Вася"));
    QCOMPARE(Form1->ListBox1->currentRow(), 3);
    QVERIFY(Form1->ListBoxVersions->selectedItems().isEmpty());

    server_->sendText(QStringLiteral("#L1.6;1.5;1.6;1.4;"));
    QTRY_COMPARE(Form1->ListBoxVersions->count(), 4);
    clickRow(2);
    QCOMPARE(contact(), QStringLiteral("Bob"));
    QCOMPARE(Form1->ListBoxVersions->currentRow(), 2);
    QCOMPARE(Form1->ListBoxVersions->selectedItems().size(), 1);

    // A versions list shorter than the roster selects nothing there for a later row.
    server_->sendText(QStringLiteral("#L1.6;"));
    QTRY_COMPARE(Form1->ListBoxVersions->count(), 1);
    clickRow(3);
    QCOMPARE(contact(), QStringLiteral("Вася"));
    QVERIFY(Form1->ListBoxVersions->selectedItems().isEmpty());
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Contacts::keyboardAndEmptyAreaKeepTheContact()
{
    clickRow(0);
    QCOMPARE(contact(), QStringLiteral("Петя"));

    Form1->ListView1->setFocus();
    QTest::keyClick(Form1->ListView1, Qt::Key_Down);
    QTest::keyClick(Form1->ListView1, Qt::Key_Down);
    pump(20);
    QCOMPARE(selectedRow(), 2);
    QCOMPARE(contact(), QStringLiteral("Петя"));

    const QPoint below(10, Form1->ListView1->viewport()->height() - 3);
    QVERIFY(!Form1->ListView1->itemAt(below));
    QTest::mouseClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, below);
    pump(20);
    if (selectedRow() < 0)
        QCOMPARE(contact(), QStringLiteral("Петя"));
    else
        QCOMPARE(contact(), kRoster[selectedRow()]);
}

void tst_Contacts::rightClickKeepsTheContact()
{
    // The right button picks the row the menu acts on; the contact stays.
    clickRow(0);
    QTest::mouseClick(Form1->ListView1->viewport(), Qt::RightButton, {}, rowCentre(3));
    pump(20);
    Form1->PopupMenu1->hide();
    QCOMPARE(selectedRow(), 3);
    QCOMPARE(contact(), QStringLiteral("Петя"));
}

void tst_Contacts::rosterAndDisconnectClearTheContact()
{
    clickRow(1);
    QCOMPARE(contact(), QStringLiteral("bob"));
    QVERIFY(sendRoster(*server_, {QStringLiteral("ann"), QStringLiteral("Петя")}));
    QVERIFY(!Form1->contactSelected());
    QCOMPARE(selectedRow(), -1);

    clickRow(1);
    QCOMPARE(contact(), QStringLiteral("Петя"));
    server_->closeClient();
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
    QVERIFY(!Form1->contactSelected());
    QCOMPARE(Form1->ListBox1->count(), 0);
    QCOMPARE(Form1->ListView1->topLevelItemCount(), 2); // the rows stay until the next roster

    // A row whose index has no entry any more selects no one.
    clickRow(0);
    QCOMPARE(selectedRow(), 0);
    QVERIFY(!Form1->contactSelected());
}

void tst_Contacts::doubleClickAppendsTheNick()
{
    Form1->Edit1->setPlainText(QStringLiteral("Привет "));
    QTest::mouseDClick(Form1->ListView1->viewport(), Qt::LeftButton, {}, rowCentre(0));
    pump(20);
    QCOMPARE(Form1->Edit1->toPlainText(), QStringLiteral("Привет Петя"));
    QCOMPARE(contact(), QStringLiteral("Петя"));
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::writeToUser()
{
    Form1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
    Form1->Edit1->setPlainText(QStringLiteral("как дела?\nвторая строка"));
    Form1->ListView1->setFocus();
    clickRow(0);
    QVERIFY(Form1->PopupMenu1->defaultAction() == Form1->N1);
    Form1->N1->trigger();
    pump(20); // the synthetic End key
    QCOMPARE(Form1->Edit1->toPlainText(), QStringLiteral("Петя, как дела?\nвторая строка"));
    QVERIFY(Form1->Edit1->hasFocus());
    // End puts the caret at the end of the first line.
    QCOMPARE(Form1->Edit1->textCursor().position(), QStringLiteral("Петя, как дела?").size());
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::copyNick()
{
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    clickRow(3);
    Form1->N2->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Вася"));
    QVERIFY(server_->peek().isEmpty());
}

void tst_Contacts::ignore_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("refused");
    QTest::newRow("own nick") << 1 << QByteArray() << true;
    QTest::newRow("own nick in other case") << 2 << QByteArray("#IBob") << false;
    QTest::newRow("Cyrillic nick") << 0 << cp1251::encode(QStringLiteral("#IПетя")) << false;
}

void tst_Contacts::ignore()
{
    QFETCH(int, row);
    QFETCH(QByteArray, sent);
    QFETCH(bool, refused);
    clickRow(row);
    Form1->N3->trigger();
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

void tst_Contacts::information()
{
    clickRow(3);
    Form1->N4->trigger();
    const QByteArray request = cp1251::encode(QStringLiteral("#FВася"));
    QVERIFY(server_->waitForBytes(request));
    pump(20);
    QCOMPARE(server_->take(), request);

    // The server's answer is shown in a plain box.
    server_->sendText(QStringLiteral("#FВася: в сети 2 часа"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text, QStringLiteral("Вася: в сети 2 часа"));
}

void tst_Contacts::menuWithoutRowDoesNothing()
{
    QCOMPARE(selectedRow(), -1);
    Form1->Edit1->setPlainText(QStringLiteral("текст"));
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    for (QAction* command : {Form1->N1, Form1->N2, Form1->N3, Form1->N4})
        command->trigger();
    QCOMPARE(Form1->Edit1->toPlainText(), QStringLiteral("текст"));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("прежнее"));
    QVERIFY(program_->boxes.isEmpty());
    QVERIFY(settled(*server_));

    // The menu works without a connection too; it still needs a row.
    server_->closeClient();
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
    clickRow(0);
    Form1->N2->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Петя"));
    Form1->N3->trigger(); // sends nothing while disconnected, and says nothing
    Form1->N4->trigger();
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Contacts::privateModeSwitchedOff()
{
    // Switching on sends nothing.
    clickRow(0);
    QVERIFY(!Form1->CheckBox1->isChecked());
    Form1->CheckBox1->click();
    QVERIFY(Form1->CheckBox1->isChecked());
    QVERIFY(settled(*server_));

    Form1->CheckBox1->click();
    const QByteArray stopped = cp1251::encode(QStringLiteral("#YПетя;bob;MSGNIL"));
    QVERIFY(server_->waitForBytes(stopped));
    pump(20);
    QCOMPARE(server_->take(), stopped);

    // No contact selected: nothing.
    QVERIFY(sendRoster(*server_));
    Form1->CheckBox1->click();
    Form1->CheckBox1->click();
    QVERIFY(!Form1->CheckBox1->isChecked());
    QVERIFY(settled(*server_));

    // Switched in code (as when restored at start-up): nothing.
    clickRow(3);
    Form1->CheckBox1->setChecked(true);
    Form1->CheckBox1->setChecked(false);
    QVERIFY(settled(*server_));

    // Disconnected: nothing sent, nothing shown.
    Form1->CheckBox1->setChecked(true);
    server_->closeClient();
    QTRY_VERIFY(!Form1->ClientSocket1->isOpen());
    clickRow(3); // no entry any more: no contact
    Form1->CheckBox1->click();
    QVERIFY(!Form1->CheckBox1->isChecked());
    pump(20);
    QVERIFY(program_->boxes.isEmpty());
}

QTEST_MAIN(tst_Contacts)
#include "tst_contacts.moc"
