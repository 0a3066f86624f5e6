// The two conversation views: rendering a chat line with emoticon pictures, the plain
// system lines, trimming to the line limit, search, links and the views' commands.
#include "ui/main/conversationviews.h"

#include "core/emoticons.h"
#include "core/errors.h"
#include "platform/errorbox.h"
#include "platform/finddialog.h"
#include "platform/imagelist.h"
#include "platform/messagebox.h"
#include "platform/richview.h"
#include "platform/svgicon.h"
#include "ui/main/contactlist.h"
#include "ui/options/options.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QThread>
#include <QToolButton>
#include <QUrl>

ConversationViews::ConversationViews(const Options& options, const ContactList& contacts,
                                     const ImageList* emoticonSet, const Controls& controls,
                                     QWidget* window)
    : QObject(window), options_(options), contacts_(contacts), c_(controls), window_(window),
      emoticonSet_(emoticonSet) {
    messageFont_ = QFont(QStringLiteral("Tahoma"));
    // Live lines in the size of the view's own text, which history and server lines use:
    // one size in one view.
    const QFont viewFont = c_.publicView->font();
    if (viewFont.pixelSize() > 0)
        messageFont_.setPixelSize(viewFont.pixelSize());
    else
        messageFont_.setPointSizeF(viewFont.pointSizeF());
    findDialog_ = new FindDialog(c_.publicView, window);
    c_.publicView->installEventFilter(this);
    // "Найти..." answers Ctrl+F anywhere in the main window, not only from the menu.
    c_.findAction->setShortcut(QKeySequence::Find);
    c_.findAction->setShortcutContext(Qt::WindowShortcut);
    window->addAction(c_.findAction);
    for (RichView* view : {c_.publicView, c_.privateView})
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            c_.menu->popup(view->viewport()->mapToGlobal(at));
        });

    using Views = ConversationViews;
    connect(c_.publicView->document(), &QTextDocument::contentsChanged, this,
            handler(this, &Views::onPublicChanged));
    connect(c_.privateView->document(), &QTextDocument::contentsChanged, this,
            handler(this, &Views::onPrivateChanged));
    connect(c_.pages, &QTabWidget::currentChanged, this, handler(this, &Views::onPageShown));
    for (RichView* view : {c_.publicView, c_.privateView})
        connect(view, &RichView::urlClick, this, handler(this, &Views::openLink));
    connect(findDialog_, &FindDialog::textNotFound, this, handler(this, &Views::onTextNotFound));
    connect(c_.copyAction, &QAction::triggered, this, handler(this, &Views::copy));
    connect(c_.copyAllAction, &QAction::triggered, this, handler(this, &Views::copyAll));
    connect(c_.findAction, &QAction::triggered, this, handler(this, &Views::find));
    connect(c_.clearAction, &QAction::triggered, this, handler(this, &Views::clearPublic));
    connect(c_.selectAllAction, &QAction::triggered, this, handler(this, &Views::selectAll));
    connect(c_.findButton, &QToolButton::clicked, this, handler(this, &Views::find));
    connect(c_.clearButton, &QToolButton::clicked, this, handler(this, &Views::clearPublic));
    connect(c_.boldAction, &QAction::triggered, this, handler(this, &Views::toggleBold));
    connect(c_.italicAction, &QAction::triggered, this, handler(this, &Views::toggleItalic));
    connect(c_.underlineAction, &QAction::triggered, this, handler(this, &Views::toggleUnderline));
}

RichView* ConversationViews::chosenView() const {
    return options_.privateChat() && contacts_.isPrivate() ? c_.privateView : c_.publicView;
}

void ConversationViews::appendChatLine(const QString& line) {
    // No colour of its own: runs are drawn in the view's text colour, which follows the skin.
    // The format is made again only when the message font has changed since the last line.
    if (messageFormatFont_ != messageFont_ || messageFormat_.isEmpty()) {
        messageFormat_ = QTextCharFormat();
        messageFormat_.setFont(messageFont_);
        messageFormatFont_ = messageFont_;
    }
    const QTextCharFormat& format = messageFormat_;
    // The pieces go in as one edit per stretch between read-only phrases. The view is chosen
    // when each stretch goes in: the switches may change while the flash lets events through.
    QList<RichView::LinePiece> collected;
    const auto flush = [&] {
        if (collected.isEmpty())
            return;
        chosenView()->insertLine(collected);
        collected.clear();
    };
    for (const emoticons::Piece& piece : emoticons::scan(line)) {
        switch (piece.kind) {
        case emoticons::Piece::Text:
            collected << RichView::LinePiece::run(piece.text, format);
            break;
        case emoticons::Piece::Picture:
            collected << RichView::LinePiece::picture(emoticonSet_->pictureName(piece.index),
                                                      emoticonSet_->image(piece.index),
                                                      QSize(19, 19), piece.text);
            break;
        case emoticons::Piece::ReadOnlyOn:
            flush();
            readOnlyFlash(true);
            break;
        case emoticons::Piece::ReadOnlyOff:
            flush();
            readOnlyFlash(false);
            break;
        }
    }
    flush();
}

void ConversationViews::readOnlyFlash(bool makeReadOnly) {
    if (c_.publicView->isReadOnly() == makeReadOnly)
        return;
    c_.publicView->setStyleSheet(makeReadOnly
                                     ? QStringLiteral("QPlainTextEdit { background: red; }")
                                     : QStringLiteral("QPlainTextEdit { background: yellow; }"));
    c_.publicView->repaint();
    QApplication::processEvents();
    QThread::msleep(50);
    c_.publicView->setReadOnly(makeReadOnly);
    // Links stay clickable and the text selectable in both states.
    c_.publicView->setTextInteractionFlags(
        makeReadOnly
            ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
            : Qt::TextEditorInteraction | Qt::LinksAccessibleByMouse);
    c_.publicView->setStyleSheet(QString());
}

void ConversationViews::appendPlainLine(const QString& line) {
    c_.publicView->appendLine(line);
}

void ConversationViews::scrollPublicToEnd() {
    c_.publicView->scrollToEnd();
}

void ConversationViews::moveCaretToEnd() {
    chosenView()->moveCaretToEnd();
}

void ConversationViews::focusConversation() {
    if (c_.publicView->isVisible() && c_.publicView->isEnabled()) {
        c_.publicView->setFocus();
        return;
    }
    if (c_.privateView->isVisible() && c_.privateView->isEnabled()) {
        c_.privateView->setFocus();
        return;
    }
    throw Failure(tr("Нельзя передать фокус окну разговора: оно скрыто или недоступно."));
}

void ConversationViews::trimView(RichView* view) {
    // Each deletion is itself a change; the guard turns the chain of notifications into one
    // loop. Deleting the first line once per change until the count fits comes to the same
    // as cutting every excess line from the top at once, which is what is done.
    if (trimming_)
        return;
    trimming_ = true;
    const auto reset = qScopeGuard([this] { trimming_ = false; });
    for (int excess = view->displayLineCount() - options_.countMessages();
         excess > 0 && !view->document()->isEmpty();
         excess = view->displayLineCount() - options_.countMessages())
        view->deleteFirstLines(excess);
}

void ConversationViews::onPublicChanged() {
    markIfHidden(c_.publicView);
    trimView(c_.publicView);
}

void ConversationViews::onPrivateChanged() {
    markIfHidden(c_.privateView);
    trimView(c_.privateView);
}

void ConversationViews::markIfHidden(RichView* view) {
    // The deletions of trimming and an emptied view bring nothing new to see.
    if (trimming_ || zooming_ || view->document()->isEmpty())
        return;
    const int page = c_.pages->indexOf(view->parentWidget());
    if (page < 0 || page == c_.pages->currentIndex() || pageMarked(page))
        return;
    c_.pages->setTabIcon(page, svgIcon(QStringLiteral(":/resources/icons/unread.svg")));
}

void ConversationViews::onPageShown(int page) {
    if (page >= 0)
        c_.pages->setTabIcon(page, QIcon());
}

bool ConversationViews::pageMarked(int page) const {
    return !c_.pages->tabIcon(page).isNull();
}

void ConversationViews::onPublicKey(int key, bool copies) {
    // Copying stays in the view, and so does a modifier pressed on its own on the way to it;
    // Tab goes on to the next control.
    if (copies)
        return;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Tab: // Tab moves on through the window's controls
    case Qt::Key_Backtab:
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        return;
    default:
        emit inputFocusRequested();
    }
}

void ConversationViews::onTextNotFound(const QString& text) {
    msgbox::show(findDialog_->isVisible() ? static_cast<QWidget*>(findDialog_) : window_,
                 tr("Текст \"%1\" не найден.").arg(text), tr("Предупреждение"),
                 msgbox::Icon::Warning);
}

void ConversationViews::openLink(const QString& url) {
    // Only web addresses are opened; anything else that looks like a link is left alone.
    const QUrl target = webLinkToOpen(url);
    if (target.isEmpty())
        return;
    QDesktopServices::openUrl(target);
}

void ConversationViews::clearPublic() {
    c_.publicView->clear();
}

void ConversationViews::find() {
    findDialog_->execute();
}

void ConversationViews::copy() {
    c_.publicView->copy();
}

void ConversationViews::copyAll() {
    c_.publicView->selectAll();
    c_.publicView->copy();
}

void ConversationViews::selectAll() {
    c_.publicView->selectAll();
}

void ConversationViews::showHistory(const QString& text) {
    clearPublic();
    c_.publicView->setPlainText(text);
}

QString ConversationViews::publicText() const {
    return c_.publicView->textAsReceived();
}

void ConversationViews::showTyping(const QString& sender) {
    typingSender_ = sender;
    c_.typingLabel->setText(tr("%1 печатает вам сообщение...").arg(sender));
    c_.typingLabel->show();
    c_.typingImage->show();
}

void ConversationViews::hideTyping() {
    c_.typingLabel->hide();
    c_.typingImage->hide();
}

void ConversationViews::hideTypingUnlessPresent(const QStringList& nicks) {
    if (!c_.typingLabel->isHidden() && !nicks.contains(typingSender_))
        hideTyping();
}

void ConversationViews::setEmoticonSet(const ImageList* set) {
    emoticonSet_ = set;
}

void ConversationViews::setConversationFont(const QString& family) {
    QFont font = c_.publicView->font();
    font.setFamily(family);
    c_.publicView->setFont(font);
    c_.publicView->document()->setDefaultFont(font);
    messageFont_.setFamily(family);
}

void ConversationViews::setZoom(int percent) {
    // The views' usual text is 13 pixels high.
    const int pixels = qMax(1, qRound(13 * percent / 100.0));
    messageFont_.setPixelSize(pixels);
    zooming_ = true;
    const auto done = qScopeGuard([this] { zooming_ = false; });
    for (RichView* view : {c_.publicView, c_.privateView}) {
        // The view keeps the line at its top by itself; one that shows the end goes on
        // showing it.
        QScrollBar* bar = view->verticalScrollBar();
        const bool atEnd = bar->value() == bar->maximum();
        QFont font = view->font();
        font.setPixelSize(pixels);
        view->setFont(font);
        view->document()->setDefaultFont(font);
        // The lines received so far carry their size in their format.
        QTextCharFormat size;
        size.setProperty(QTextFormat::FontPixelSize, pixels);
        QTextCursor all(view->document());
        all.select(QTextCursor::Document);
        all.mergeCharFormat(size);
        if (atEnd)
            bar->setValue(bar->maximum());
    }
}

void ConversationViews::setPrivateTabs(bool visible) {
    c_.pages->tabBar()->setVisible(visible);
    // The pages take the focus through their tab bar: a hidden one would take it out of
    // sight, so Tab passes them by then.
    c_.pages->setFocusPolicy(visible ? Qt::TabFocus : Qt::NoFocus);
    c_.pages->setCurrentIndex(0);
}

int ConversationViews::currentPage() const {
    return c_.pages->currentIndex();
}

void ConversationViews::setCurrentPage(int page) {
    if (page >= 0 && page < c_.pages->count())
        c_.pages->setCurrentIndex(page);
}

void ConversationViews::enableTools() {
    for (QToolButton* b : c_.formatButtons)
        b->setEnabled(true);
    c_.findButton->setEnabled(true);
    c_.clearButton->setEnabled(true);
}

void ConversationViews::hideFind() {
    findDialog_->hide();
}

void ConversationViews::toggleBold() {
    messageFont_.setBold(!messageFont_.bold());
    showFormat();
}

void ConversationViews::toggleItalic() {
    messageFont_.setItalic(!messageFont_.italic());
    showFormat();
}

void ConversationViews::toggleUnderline() {
    messageFont_.setUnderline(!messageFont_.underline());
    showFormat();
}

void ConversationViews::showFormat() {
    c_.boldAction->setChecked(messageFont_.bold());
    c_.italicAction->setChecked(messageFont_.italic());
    c_.underlineAction->setChecked(messageFont_.underline());
}

bool ConversationViews::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.publicView && event->type() == QEvent::KeyPress) {
        const auto* press = static_cast<QKeyEvent*>(event);
        const int key = press->key();
        const bool copies = press->matches(QKeySequence::Copy);
        guarded([&] { onPublicKey(key, copies); });
    }
    return QObject::eventFilter(watched, event);
}
