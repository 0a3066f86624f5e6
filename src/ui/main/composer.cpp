// The input area: sending public and private messages under the ban and empty-message
// rules, typing notices, emoticon insertion, formatting, quoting and adding lines.
#include "ui/main/composer.h"

#include "core/cp1251.h"
#include "core/emoticons.h"
#include "core/textlines.h"
#include "core/wire.h"
#include "platform/errorbox.h"
#include "platform/imagelist.h"
#include "platform/messagebox.h"
#include "platform/setkey.h"
#include "ui/main/banstate.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/conversationviews.h"
#include "ui/main/cueplayer.h"
#include "ui/options/options.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>

namespace {
// Empty sends in a row that are still let through: the count is compared with "greater than", so
// the sixth one is the first to be refused.
const int kEmptySendLimit = 5;
// The most the chat server takes in one command, in Windows-1251 bytes.
const qsizetype kMaxCommandBytes = 32768;
// The characters named in the question about the ones that cannot be sent.
const int kCharactersNamed = 20;
} // namespace

// The collaborators are kept as references and must outlive the composer, which is a child of the
// window. The controls are copied, but only as pointers.
Composer::Composer(const Options& options, Connection& connection, const ContactList& contacts,
                   const BanState& ban, ConversationViews& views, CuePlayer& cues,
                   const Controls& controls, QWidget* window)
    : QObject(window), options_(options), connection_(connection), contacts_(contacts), ban_(ban),
      views_(views), cues_(cues), c_(controls), window_(window) {
    // The filter gives onKeyPress each key before the box handles it, which is what lets Enter
    // send instead of breaking the line.
    c_.inputBox->installEventFilter(this);
    connect(c_.inputBox, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { c_.menu->popup(c_.inputBox->viewport()->mapToGlobal(at)); });

    connect(c_.sendButton, &QPushButton::clicked, this, handler(this, &Composer::sendMessage));
    connect(c_.inputBox, &QPlainTextEdit::textChanged, this,
            handler(this, &Composer::onTextChanged));
    // The action's data holds its emoticon index and is read at each trigger. The action is
    // captured by value, since the loop variable is gone by then.
    for (QAction* action : c_.emoticonActions)
        connect(action, &QAction::triggered, this,
                [this, action] { guarded([&] { insertEmoticon(action->data().toInt()); }); });
    connect(c_.quoteButton, &QToolButton::clicked, this, handler(this, &Composer::quote));
    connect(c_.addLineButton, &QToolButton::clicked, this, handler(this, &Composer::addLine));
    connect(c_.addLineAction, &QAction::triggered, this, handler(this, &Composer::addLine));
    QPlainTextEdit* box = c_.inputBox;
    connect(c_.cutAction, &QAction::triggered, box, &QPlainTextEdit::cut);
    connect(c_.copyAction, &QAction::triggered, box, &QPlainTextEdit::copy);
    connect(c_.pasteAction, &QAction::triggered, box, &QPlainTextEdit::paste);
    connect(c_.deleteAction, &QAction::triggered, box,
            [box] { box->textCursor().removeSelectedText(); });
    connect(c_.clearAction, &QAction::triggered, box, &QPlainTextEdit::clear);
    connect(c_.selectAllAction, &QAction::triggered, box, &QPlainTextEdit::selectAll);
    connect(c_.undoAction, &QAction::triggered, box, &QPlainTextEdit::undo);
    connect(c_.menu, &QMenu::aboutToShow, this, handler(this, &Composer::onMenuAboutToShow));
}

QString Composer::inputText() const {
    return cp1251::toCrLf(c_.inputBox->toPlainText());
}

// Builds the command first, then counts empty sends, sends, and clears the box. The early returns
// (no connection, no contact chosen in private mode, a refusal by mayLeave) leave the text and the
// count as they were. A ban does not return: it goes on with an empty command.
void Composer::sendMessage() {
    QString command;
    if (ban_.isBanned()) {
        msgbox::show(window_, tr("Вы не можете отправить сообщение! Вас забанили!"), QString());
    } else if (!connection_.isOpen()) {
        // Nothing could leave: the text stays in the box for a later send, and the user is
        // told instead of hearing the send cue.
        connection_.showStatus(tr("Нет соединения: сообщение не отправлено"));
        return;
    } else {
        // A private command names its recipient, so without a selected contact there is nothing to
        // build.
        if (contacts_.isPrivate() && !contacts_.contactSelected()) {
            msgbox::show(window_, tr("Выберите контакта из списка!"), QString());
            return;
        }
        command = contacts_.isPrivate() ? wire::privateMessage(contacts_.selectedContact(),
                                                               connection_.nick(), inputText())
                                        : wire::publicMessage(connection_.nick(), inputText());
        // What the server would refuse, or what would arrive changed, is not sent unasked;
        // the text stays in the box.
        if (!mayLeave(command))
            return;
    }
    // Only a box with no characters at all counts as empty; a message of spaces resets the count
    // like any other text.
    if (c_.inputBox->toPlainText().isEmpty())
        ++emptySendCount_;
    else
        emptySendCount_ = 0;
    if (emptySendCount_ > kEmptySendLimit) {
        views_.focusConversation();
        msgbox::show(window_,
                     tr("Вы отправили пустое сообщение больше 5 раз. Дальнейшая "
                        "отправка запрещена!"),
                     QString());
    } else {
        // Under a ban no command was built, so nothing goes out.
        if (!command.isEmpty())
            connection_.send(command);
        views_.scrollPublicToEnd();
    }
    if (options_.sounds())
        cues_.play(QStringLiteral("Send.wav"));
    views_.focusConversation();
    setKey(Qt::Key_Down);
    c_.inputBox->setFocus();
    // Clearing emits textChanged, so onTextChanged runs in the middle of this method. The command
    // was built from the text beforehand and is not affected.
    c_.inputBox->clear();
    c_.inputBox->setFocus();
    setKey(Qt::Key_Backspace);
    if (options_.sendYouWrite() && contacts_.isPrivate() && contacts_.contactSelected() &&
        c_.inputBox->toPlainText().isEmpty())
        connection_.send(wire::typingStopped(contacts_.selectedContact(), connection_.nick()));
}

bool Composer::mayLeave(const QString& command) {
    // The limit applies to the whole encoded command, so the nick and the other fields use up part
    // of it along with the text. A command of exactly 32768 bytes passes and one of 32769 is
    // refused.
    const qsizetype bytes = cp1251::encode(command).size();
    if (bytes > kMaxCommandBytes) {
        msgbox::show(window_,
                     tr("Сообщение слишком длинное: %1 байт, а можно не больше %2. "
                        "Оно не отправлено; сократите его или отправьте по частям.")
                         .arg(bytes)
                         .arg(kMaxCommandBytes),
                     QString(), msgbox::Icon::Warning);
        return false;
    }
    // Checked after the length, so the user is not asked about characters in a message that could
    // not go anyway.
    const QStringList missing = cp1251::missingCharacters(c_.inputBox->toPlainText());
    if (missing.isEmpty())
        return true;
    // With 23 missing characters the first 20 are named and the rest become "и ещё 3", which keeps
    // the question short.
    QString named = missing.mid(0, kCharactersNamed).join(QLatin1Char(' '));
    if (missing.size() > kCharactersNamed)
        named += tr(" и ещё %1").arg(missing.size() - kCharactersNamed);
    return msgbox::ask(window_,
                       tr("Эти знаки нельзя отправить, вместо них придёт \"?\": %1\n\n"
                          "Отправить сообщение так?")
                           .arg(named),
                       QString(), msgbox::Icon::Warning, tr("Отправить"), tr("Не отправлять"));
}

// Runs before the box has applied the key, so the text read here is still the one from before the
// keystroke.
bool Composer::onKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // Must come before the plain Enter check, which is also true with Ctrl held and would send the
    // message. Other modifiers are not looked at, so Shift+Enter sends as well.
    if (enter && (modifiers & Qt::ControlModifier)) {
        // Ctrl+Enter is the hidden "Добавить строку" item's shortcut.
        addLine();
        return true;
    }
    if (enter) {
        // The key itself is swallowed, so no line break is left in the emptied box.
        sendMessage();
    }
    if (contacts_.contactSelected() && contacts_.isPrivate() &&
        c_.inputBox->toPlainText().isEmpty())
        connection_.send(wire::typingStopped(contacts_.selectedContact(), connection_.nick()));
    // Keys other than Enter are handed on to the box, which does the actual typing.
    return enter;
}

void Composer::onTextChanged() {
    // Counted in wire form, where a line break is CR LF and takes two: "ab" and "cd" on separate
    // lines give 6.
    c_.inputBox->setToolTip(tr("Количество символов: %1").arg(inputText().size()));
    if (!contacts_.contactSelected() || !options_.sendYouWrite())
        return;
    if (contacts_.isPrivate())
        connection_.send(wire::typing(contacts_.selectedContact(), connection_.nick()));
    // When the text has just become empty, this follows the typing notice sent above, so the last
    // thing the contact hears is that typing stopped.
    if (contacts_.isPrivate() && c_.inputBox->toPlainText().isEmpty())
        connection_.send(wire::typingStopped(contacts_.selectedContact(), connection_.nick()));
}

// Sets the whole text at once (one change notification) and then the selection.
void Composer::insertInput(const QString& text, int selectionStart, int selectionLength) {
    // Replacing the whole text also resets the box's undo history and moves the caret to the
    // start, so the selection has to be set afterwards, in positions of the new text.
    c_.inputBox->setPlainText(text);
    QTextCursor cursor = c_.inputBox->textCursor();
    cursor.setPosition(selectionStart);
    // KeepAnchor leaves the anchor at the start and moves only the caret end; a length of 0 gives
    // a plain caret.
    cursor.setPosition(selectionStart + selectionLength, QTextCursor::KeepAnchor);
    // textCursor() returned a copy, so the box changes its selection only when the cursor is set
    // back.
    c_.inputBox->setTextCursor(cursor);
}

void Composer::insertEmoticon(int index) {
    // The index comes from an action's data and goes straight into the code table, so one outside
    // it is ignored.
    if (index < 0 || index >= emoticons::kCount)
        return;
    const QString code = QString::fromLatin1(emoticons::Codes[index]);
    const QString text = c_.inputBox->toPlainText();
    const QTextCursor cursor = c_.inputBox->textCursor();
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const int length = cursor.selectionEnd() - start;
        // The code replaces the selection and is itself left selected, so choosing another
        // emoticon swaps it. With "cd" selected in "ab cd", start is 3 and length 2; a
        // two-character code takes their place and positions 3 to 5 are selected.
        insertInput(text.left(start) + code + text.mid(start + length), start, int(code.size()));
    } else {
        const int at = cursor.position();
        // Without a selection the caret ends up just after the code: from position 2, a
        // two-character code leaves it at 4.
        insertInput(text.left(at) + code + text.mid(at), at + int(code.size()), 0);
    }
}

// Quotes the selection, or the whole text when nothing is selected, and puts the caret after the
// closing quote. With "hi" selected in "say hi now", start is 4 and the quoted part is 4
// characters long, so the caret goes to 8. An empty box becomes a pair of quotes with the caret
// behind them.
void Composer::quote() {
    const QString text = c_.inputBox->toPlainText();
    const QTextCursor cursor = c_.inputBox->textCursor();
    const QString quote = QStringLiteral("\"");
    if (cursor.hasSelection()) {
        const int start = cursor.selectionStart();
        const int length = cursor.selectionEnd() - start;
        const QString quoted = quote + text.mid(start, length) + quote;
        insertInput(text.left(start) + quoted + text.mid(start + length),
                    start + int(quoted.size()), 0);
    } else {
        const QString quoted = quote + text + quote;
        insertInput(quoted, int(quoted.size()), 0);
    }
}

void Composer::addLine() {
    const QString text = c_.inputBox->toPlainText();
    const QStringList parts = text.split(QLatin1Char('\n'));
    const int n = int(textlines::split(text).size());
    // A block is a line ended by a real line break, counted from 0; lines wrapped for display do
    // not count.
    const int y = c_.inputBox->textCursor().blockNumber();
    // Normally the new line goes below the caret's. Since y counts from 0, y == n means that the
    // caret stands past the last line counted by textlines::split, and the empty line goes in at
    // the caret's own line.
    const int at = y == n ? y : y + 1;

    // An empty line goes in before line `at`, or after the last line when there is none.
    QString result = text;
    if (at < parts.size()) {
        int position = 0;
        // Adds up the lines before `at`, with 1 for each line break that split() removed. For "ab"
        // and "cd" with the caret in the first line, `at` is 1 and the position 3, just before
        // "cd".
        for (int i = 0; i < at; ++i)
            position += int(parts.at(i).size()) + 1;
        result.insert(position, QLatin1Char('\n'));
    } else {
        result.append(QLatin1Char('\n'));
    }

    // The caret moves down to the new empty line below its own, ready for typing.
    int caret = 0;
    // Looks for line break number y + 1, the one ending the caret's line. The text has at least y
    // breaks and one was just added, so it is found. In the example above it is at index 2, and
    // the caret goes to 3, the new empty line.
    for (int i = 0, line = 0; i < result.size() && line <= y; ++i)
        if (result.at(i) == QLatin1Char('\n') && ++line == y + 1)
            caret = i + 1;
    insertInput(result, caret, 0);
}

bool Composer::hasText() const {
    return !c_.inputBox->toPlainText().isEmpty();
}

void Composer::setZoom(int percent) {
    // The box's usual text is 11 pixels high.
    QFont font = c_.inputBox->font();
    // Dividing by 100.0 keeps the fraction for rounding: 150 percent gives 16.5, so 17 pixels. A
    // font's pixel size must be above zero, hence the lower bound of 1.
    font.setPixelSize(qMax(1, qRound(11 * percent / 100.0)));
    c_.inputBox->setFont(font);
}

void Composer::focusInput() {
    c_.inputBox->setFocus();
}

// The set is used without a check and must not be null. Each action's data picks its picture, the
// same index that insertEmoticon uses for the code.
void Composer::setEmoticonSet(const ImageList* set) {
    // An icon that is already shown is not set again: each setting restyles its button.
    for (QAction* action : c_.emoticonActions) {
        const QIcon icon = set->icon(action->data().toInt());
        if (action->icon().cacheKey() != icon.cacheKey())
            action->setIcon(icon);
    }
    c_.emoticonBar->show();
}

void Composer::setEmoticonBarVisible(bool visible) {
    c_.emoticonBar->setVisible(visible);
}

void Composer::setEmoticonsEnabled(bool enabled) {
    c_.emoticonBar->setEnabled(enabled);
}

void Composer::enableTools() {
    for (QToolButton* b : c_.emoticonButtons)
        b->setEnabled(true);
    c_.addLineButton->setEnabled(true);
}

void Composer::appendNick(const QString& nick) {
    c_.inputBox->setPlainText(c_.inputBox->toPlainText() + nick);
    // Setting the text put the caret at the start; moving it to the end lets the user type on
    // after the nick.
    c_.inputBox->moveCursor(QTextCursor::End);
}

void Composer::address(const QString& nick) {
    c_.inputBox->setPlainText(nick + QStringLiteral(", ") + c_.inputBox->toPlainText());
    c_.inputBox->setFocus();
    setKey(Qt::Key_End);
}

// Runs just before the menu appears, so the items match the selection and undo history of that
// moment.
void Composer::onMenuAboutToShow() {
    const bool selection = c_.inputBox->textCursor().hasSelection();
    c_.cutAction->setEnabled(selection);
    c_.copyAction->setEnabled(selection);
    c_.deleteAction->setEnabled(selection);
    c_.undoAction->setEnabled(c_.inputBox->document()->isUndoAvailable());
}

bool Composer::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses in the input box are taken; key releases and other events go the usual way.
    if (watched == c_.inputBox && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool consumed = false;
        guarded([&] { consumed = onKeyPress(key->key(), key->modifiers()); });
        // Returning true keeps the key from reaching the box.
        return consumed;
    }
    return QObject::eventFilter(watched, event);
}
