// The users online: the selected contact, private mode and the actions on a listed user.
#include "ui/main/mainwindow.h"

#include "core/wire.h"
#include "platform/messagebox.h"
#include "platform/setkey.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {
// The selected row of the visible list and its index, -1 when none.
int selectedRow(QTreeWidget* list, QString* nick)
{
    // The nick is written only when a row is selected; on -1 it keeps its former value, so the
    // handlers below return before using it.
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return -1;
    if (nick)
        *nick = selected.first()->text(0);
    return list->indexOfTopLevelItem(selected.first());
}

void selectEntry(QListWidget* list, int index)
{
    // The range check matters when the two lists differ in length: an index past the end clears
    // the selection, so no stale entry stays chosen.
    if (index >= 0 && index < list->count())
        list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    else
        list->clearSelection();
}
} // namespace

void MainWindow::setRosterCaption(int count)
{
    ListView1->setHeaderLabels({QStringLiteral("В сети (%1)").arg(count)});
}

void MainWindow::ListView1Click()
{
    const int row = selectedRow(ListView1, nullptr);
    if (row < 0)
        return;
    selectEntry(ListBox1, row);
    // The version at the same position is selected, provided that the roster has a selection and
    // any versions are loaded.
    if (contactSelected() && ListBoxVersions->count() > 0)
        selectEntry(ListBoxVersions, ListBox1->currentRow());
}

void MainWindow::ListView1DblClick()
{
    QString nick;
    const int row = selectedRow(ListView1, &nick);
    if (row < 0)
        return;
    selectEntry(ListBox1, row);
    Edit1->setPlainText(Edit1->toPlainText() + nick);
    // Replacing the whole text puts the cursor at the start, so it is moved behind the appended
    // nick for typing to go on there.
    Edit1->moveCursor(QTextCursor::End);
}

void MainWindow::N1Click()
{
    QString nick;
    if (selectedRow(ListView1, &nick) < 0)
        return;
    // The nick goes in front of what is already typed: "hello" becomes "nick, hello".
    Edit1->setPlainText(nick + QStringLiteral(", ") + Edit1->toPlainText());
    Edit1->setFocus();
    SetKey(Qt::Key_End);
}

void MainWindow::N2Click()
{
    QString nick;
    if (selectedRow(ListView1, &nick) < 0)
        return;
    MemoBuffer->setPlainText(nick);
    // copy() acts on the selection, and setPlainText() leaves none.
    MemoBuffer->selectAll();
    MemoBuffer->copy();
}

void MainWindow::N3Click()
{
    QString nick;
    if (selectedRow(ListView1, &nick) < 0)
        return;
    // The own nick ends here with a message, and no command is sent.
    if (nick == OwnNick) {
        msgbox::show(this, QStringLiteral("Вы не можете игнорировать самого себя!"), QString());
        return;
    }
    sendCommand(wire::ignore(nick));
}

void MainWindow::N4Click()
{
    QString nick;
    if (selectedRow(ListView1, &nick) < 0)
        return;
    sendCommand(wire::informationRequest(nick));
}

void MainWindow::CheckBox1Click()
{
    // Sent when the box has just been cleared; checking it sends nothing, nor does clearing it
    // with no contact selected.
    if (!CheckBox1->isChecked() && contactSelected())
        sendCommand(wire::typingStopped(selectedContact(), OwnNick));
}
