// The input area: sending public and private messages under the ban and empty-message
// rules, typing notices, emoticon insertion, formatting, quoting and adding lines.
#include "ui/main/mainwindow.h"

#include "ui/options/optionsdialog.h"
#include "core/cp1251.h"
#include "core/emoticons.h"
#include "core/wire.h"
#include "app/forms.h"
#include "platform/messagebox.h"
#include "platform/setkey.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

namespace {
const int kEmptySendLimit = 5;
}

bool MainWindow::contactSelected() const { return !ListBox1->selectedItems().isEmpty(); }

QString MainWindow::selectedContact() const
{
    const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

QString MainWindow::inputText() const { return cp1251::toCrLf(Edit1->toPlainText()); }

void MainWindow::Button1Click()
{
    QString command;
    if (BanFlag) {
        msgbox::show(this, QStringLiteral("Вы не можете отправить сообщение! Вас забанили!"),
                     QString());
    } else {
        if (CheckBox1->isChecked() && !contactSelected()) {
            msgbox::show(this, QStringLiteral("Выберите контакта из списка!"), QString());
            return;
        }
        command = CheckBox1->isChecked()
                      ? wire::privateMessage(selectedContact(), OwnNick, inputText())
                      : wire::publicMessage(OwnNick, inputText());
    }
    if (Edit1->toPlainText().isEmpty())
        ++EmptySendCount;
    else
        EmptySendCount = 0;
    if (EmptySendCount > kEmptySendLimit) {
        focusConversation();
        msgbox::show(this,
                     QStringLiteral("Вы отправили пустое сообщение больше 5 раз. Дальнейшая "
                                    "отправка запрещена!"),
                     QString());
    } else {
        if (!command.isEmpty())
            sendCommand(command);
        scrollPublicToEnd();
    }
    if (options().sounds())
        PlayCue(QStringLiteral("Send.wav"));
    focusConversation();
    SetKey(Qt::Key_Down);
    Edit1->setFocus();
    Edit1->clear();
    Edit1->setFocus();
    SetKey(Qt::Key_Backspace);
    if (options().sendYouWrite() && CheckBox1->isChecked() && contactSelected() &&
        Edit1->toPlainText().isEmpty())
        sendCommand(wire::typingStopped(selectedContact(), OwnNick));
}

bool MainWindow::Edit1KeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (enter && (modifiers & Qt::ControlModifier)) {
        // Ctrl+Enter is the hidden "Добавить строку" item's shortcut.
        Addline1Click();
        return true;
    }
    if (enter) {
        // The key itself is swallowed, so no line break is left in the emptied box.
        Button1Click();
    }
    if (contactSelected() && CheckBox1->isChecked() && Edit1->toPlainText().isEmpty())
        sendCommand(wire::typingStopped(selectedContact(), OwnNick));
    return enter;
}

void MainWindow::Edit1Change()
{
    Edit1->setToolTip(QStringLiteral("Количество символов: %1").arg(inputText().size()));
    if (!contactSelected() || !options().sendYouWrite())
        return;
    if (CheckBox1->isChecked())
        sendCommand(wire::typing(selectedContact(), OwnNick));
    if (CheckBox1->isChecked() && Edit1->toPlainText().isEmpty())
        sendCommand(wire::typingStopped(selectedContact(), OwnNick));
}

// Sets the whole text at once (one change notification) and then the selection.
void MainWindow::insertInput(const QString& text, int selectionStart, int selectionLength)
{
    Edit1->setPlainText(text);
    QTextCursor cursor = Edit1->textCursor();
    cursor.setPosition(selectionStart);
    cursor.setPosition(selectionStart + selectionLength, QTextCursor::KeepAnchor);
    Edit1->setTextCursor(cursor);
}

void MainWindow::InsertEmoticon(int index)
{
    if (index < 0 || index >= emoticons::Count)
        return;
    const QString code = QString::fromLatin1(emoticons::Codes[index]);
    const QString text = Edit1->toPlainText();
    const QTextCursor cursor = Edit1->textCursor();
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const int length = cursor.selectionEnd() - start;
        insertInput(text.left(start) + code + text.mid(start + length), start, code.size());
    } else {
        const int at = cursor.position();
        insertInput(text.left(at) + code + text.mid(at), at + code.size(), 0);
    }
}

void MainWindow::actYellExecute(QAction* action) { InsertEmoticon(action->data().toInt()); }

void MainWindow::actBoldExecute()
{
    MessageFont.setBold(!MessageFont.bold());
    actBoldUpdate();
}

void MainWindow::actItalicExecute()
{
    MessageFont.setItalic(!MessageFont.italic());
    actItalicUpdate();
}

void MainWindow::actUnderlineExecute()
{
    MessageFont.setUnderline(!MessageFont.underline());
    actUnderlineUpdate();
}

void MainWindow::actBoldUpdate() { actBold->setChecked(MessageFont.bold()); }
void MainWindow::actItalicUpdate() { actItalic->setChecked(MessageFont.italic()); }
void MainWindow::actUnderlineUpdate() { actUnderline->setChecked(MessageFont.underline()); }

void MainWindow::ToolButton21Click()
{
    const QString text = Edit1->toPlainText();
    const QTextCursor cursor = Edit1->textCursor();
    const QString quote = QStringLiteral("\"");
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const int length = cursor.selectionEnd() - start;
        const QString quoted = quote + text.mid(start, length) + quote;
        insertInput(text.left(start) + quoted + text.mid(start + length), start + quoted.size(),
                    0);
    } else {
        const QString quoted = quote + text + quote;
        insertInput(quoted, quoted.size(), 0);
    }
}

void MainWindow::Addline1Click()
{
    // The box's lines are its text split at the line breaks; an empty last line after a
    // final break is no line of its own, and an empty box has none.
    const QString text = Edit1->toPlainText();
    const QStringList parts = text.split(QLatin1Char('\n'));
    const int n = int(parts.size()) - (text.isEmpty() || text.endsWith(QLatin1Char('\n')) ? 1 : 0);
    const int y = Edit1->textCursor().blockNumber();
    const int at = y == n ? y : y + 1;

    // An empty line goes in before line `at`, or after the last line when there is none.
    QString result = text;
    if (at < parts.size()) {
        int position = 0;
        for (int i = 0; i < at; ++i)
            position += int(parts.at(i).size()) + 1;
        result.insert(position, QLatin1Char('\n'));
    } else {
        result.append(QLatin1Char('\n'));
    }

    // The caret moves down to the new empty line below its own, ready for typing.
    int caret = 0;
    for (int i = 0, line = 0; i < result.size() && line <= y; ++i)
        if (result.at(i) == QLatin1Char('\n') && ++line == y + 1)
            caret = i + 1;
    insertInput(result, caret, 0);
}
