// The two conversation views: rendering a chat line with emoticon pictures, the plain
// system lines, trimming to the line limit, search, links and the views' commands.
#include "ui/main/mainwindow.h"

#include "ui/options/optionsdialog.h"
#include "core/emoticons.h"
#include "core/errors.h"
#include "app/forms.h"
#include "platform/finddialog.h"
#include "platform/messagebox.h"
#include "platform/richview.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QUrl>

RichView* MainWindow::chosenView() const
{
    return options().privateChat() && CheckBox1->isChecked() ? MemoPrivate : Memo1;
}

void MainWindow::AppendChatLine(const QString& line)
{
    // No colour of its own: runs are drawn in the view's text colour, which follows the skin.
    QTextCharFormat format;
    format.setFont(MessageFont);
    for (const emoticons::Piece& piece : emoticons::scan(line)) {
        // The view is chosen anew for every piece: the switches may change in the middle of
        // a line while the read-only flash lets events through.
        switch (piece.kind) {
        case emoticons::Piece::Text:
            chosenView()->insertRun(piece.text, format);
            break;
        case emoticons::Piece::Picture:
            chosenView()->insertPicture(EmoticonImages->pictureName(piece.index),
                                        EmoticonImages->image(piece.index), 19, 19);
            break;
        case emoticons::Piece::ReadOnlyOn:
            readOnlyFlash(true);
            break;
        case emoticons::Piece::ReadOnlyOff:
            readOnlyFlash(false);
            break;
        }
    }
}

void MainWindow::readOnlyFlash(bool makeReadOnly)
{
    if (Memo1->isReadOnly() == makeReadOnly)
        return;
    Memo1->setStyleSheet(makeReadOnly ? QStringLiteral("QPlainTextEdit { background: red; }")
                                      : QStringLiteral("QPlainTextEdit { background: yellow; }"));
    Memo1->repaint();
    QApplication::processEvents();
    QThread::msleep(50);
    Memo1->setReadOnly(makeReadOnly);
    // Links stay clickable and the text selectable in both states.
    Memo1->setTextInteractionFlags(
        makeReadOnly ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                           Qt::LinksAccessibleByMouse
                     : Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
    Memo1->setStyleSheet(QString());
}

void MainWindow::appendPlainLine(const QString& line) { Memo1->appendLine(line); }

void MainWindow::scrollPublicToEnd() { Memo1->scrollToEnd(); }

void MainWindow::focusConversation()
{
    if (Memo1->isVisible() && Memo1->isEnabled()) {
        Memo1->setFocus();
        return;
    }
    if (MemoPrivate->isVisible() && MemoPrivate->isEnabled()) {
        MemoPrivate->setFocus();
        return;
    }
    throw Failure(QStringLiteral("Нельзя передать фокус окну разговора: оно скрыто или недоступно."));
}

void MainWindow::trimView(RichView* view)
{
    // Each deletion is itself a change; the guard turns the chain of notifications into one
    // loop. Deleting the first line once per change until the count fits comes to the same
    // as cutting every excess line from the top at once, which is what is done.
    if (trimming_)
        return;
    trimming_ = true;
    const auto reset = qScopeGuard([this] { trimming_ = false; });
    for (int excess = view->displayLineCount() - options().countMessages();
         excess > 0 && !view->document()->isEmpty();
         excess = view->displayLineCount() - options().countMessages())
        view->deleteFirstLines(excess);
}

void MainWindow::Memo1Change() { trimView(Memo1); }

void MainWindow::MemoPrivateChange() { trimView(MemoPrivate); }

void MainWindow::Memo1KeyDown(int key)
{
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        return;
    default:
        Edit1->setFocus();
    }
}

void MainWindow::Memo1TextNotFound(const QString& text)
{
    msgbox::show(FindDialog1->isVisible() ? static_cast<QWidget*>(FindDialog1) : this,
                 QStringLiteral("Текст \"%1\" не найден.").arg(text),
                 QStringLiteral("Предупреждение"), msgbox::Icon::Warning);
}

void MainWindow::Memo1URLClick(const QString& url)
{
    // Only web addresses are opened; anything else that looks like a link is left alone.
    const QUrl target = webLinkToOpen(url);
    if (target.isEmpty())
        return;
    QDesktopServices::openUrl(target);
}

void MainWindow::MemoPrivateURLClick(const QString& url) { Memo1URLClick(url); }

void MainWindow::clearPublicView() { Memo1->clear(); }

void MainWindow::ToolButton20Click() { clearPublicView(); }

void MainWindow::ToolButton22Click() { FindDialog1->execute(); }

void MainWindow::N5Click() { Memo1->copy(); }

void MainWindow::N8Click()
{
    Memo1->selectAll();
    Memo1->copy();
}

void MainWindow::N6Click() { Memo1->selectAll(); }
