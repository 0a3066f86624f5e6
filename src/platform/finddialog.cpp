/*
 * Searches a text view from a small dialog and keeps that dialog off the match. findNext() reads
 * the text and flags() from the controls and searches from the view's own cursor. A match is kept
 * only as that cursor's selection, so it is both where the next search starts and what
 * selectionOnScreen() measures for keepClearOfSelection().
 */
#include "platform/finddialog.h"

#include "platform/desktopsession.h"
#include "platform/fixeddialog.h"
#include "platform/richview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

FindDialog::FindDialog(QPlainTextEdit* view, QWidget* parent)
    : QDialog(parent), view_(view), what_(new QLineEdit(this)),
      matchCase_(new QCheckBox(tr("С учетом регистра"), this)),
      wholeWord_(new QCheckBox(tr("Только слово целиком"), this)),
      up_(new QRadioButton(tr("Вверх"), this)), down_(new QRadioButton(tr("Вниз"), this)),
      findButton_(new QPushButton(tr("Найти далее"), this)) {
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(tr("Найти"));
    setModal(false);
    // The size is frozen when the dialog is shown, not here, so the call can come before the
    // layout exists.
    keepFixedSize(this);
    what_->setObjectName(QStringLiteral("FindWhat"));
    findButton_->setObjectName(QStringLiteral("FindNext"));
    down_->setChecked(true);
    auto* cancel = new QPushButton(tr("Отмена"), this);

    auto* label = new QLabel(tr("Что:"), this);
    label->setBuddy(what_);
    auto* direction = new QGroupBox(tr("Направление"), this);
    auto* dirLayout = new QHBoxLayout(direction);
    dirLayout->addWidget(up_);
    dirLayout->addWidget(down_);

    auto* grid = new QGridLayout;
    grid->addWidget(label, 0, 0);
    grid->addWidget(what_, 0, 1, 1, 2);
    grid->addWidget(wholeWord_, 1, 0, 1, 2);
    grid->addWidget(matchCase_, 2, 0, 1, 2);
    grid->addWidget(direction, 1, 2, 2, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findButton_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    findButton_->setDefault(true);
    // The field starts empty and textChanged reports only changes, so the initial state is set by
    // hand.
    findButton_->setEnabled(false);
    connect(what_, &QLineEdit::textChanged, this,
            [this](const QString& text) { findButton_->setEnabled(!text.isEmpty()); });
    connect(findButton_, &QPushButton::clicked, this, [this] { findNext(); });
    // Hiding keeps the text and the options for the next execute().
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

QString FindDialog::findText() const {
    return what_->text();
}
void FindDialog::setFindText(const QString& text) {
    what_->setText(text);
}

QTextDocument::FindFlags FindDialog::flags() const {
    QTextDocument::FindFlags f;
    if (matchCase_->isChecked())
        f |= QTextDocument::FindCaseSensitively;
    if (wholeWord_->isChecked())
        f |= QTextDocument::FindWholeWords;
    // Down needs no flag of its own: without FindBackward the search runs forwards.
    if (up_->isChecked())
        f |= QTextDocument::FindBackward;
    return f;
}

void FindDialog::execute() {
    show();
    desktopsession::bringToFront(this);
    what_->setFocus();
    what_->selectAll();
    // This comes after show(), since it does nothing while the dialog is hidden.
    keepClearOfSelection();
}

bool FindDialog::findNext() {
    const QString text = what_->text();
    if (text.isEmpty())
        return false;
    // From the caret (after the current match) on; then once more from the far end, because
    // the caret of a conversation normally stands at its end, where a search downwards would
    // otherwise never find anything.
    // A conversation view searches a paragraph it holds in pieces as one.
    const auto* rich = qobject_cast<const RichView*>(view_);
    const QTextDocument::FindFlags f = flags();
    const auto find = [&](const QTextCursor& from) {
        return rich ? rich->find(text, from, f) : view_->document()->find(text, from, f);
    };
    QTextCursor found = find(view_->textCursor());
    if (found.isNull()) {
        // The second search is not stopped at the caret. With "abc abc" and the caret at 7,
        // searching down for "abc" finds nothing, then restarts at 0 and selects 0 to 3. A sole
        // match that is already selected is therefore found again, and counts as found.
        QTextCursor edge(view_->document());
        edge.movePosition(f & QTextDocument::FindBackward ? QTextCursor::End : QTextCursor::Start);
        found = find(edge);
    }
    // The view's cursor is still untouched here, so a failed search leaves the selection as it
    // was.
    if (found.isNull()) {
        emit textNotFound(text);
        return false;
    }
    view_->setTextCursor(found);
    view_->ensureCursorVisible();
    // Scrolling changes where the match lies on the screen, so the dialog is moved only after
    // ensureCursorVisible().
    keepClearOfSelection();
    return true;
}

QRect FindDialog::selectionOnScreen() const {
    const QTextCursor cursor = view_->textCursor();
    QTextCursor start = cursor;
    start.setPosition(cursor.selectionStart());
    QTextCursor end = cursor;
    end.setPosition(cursor.selectionEnd());
    // With no selection both ends coincide and this is the caret's rectangle.
    QRect rect = view_->cursorRect(start).united(view_->cursorRect(end));
    // A selection over several display lines spans the view's width.
    if (view_->cursorRect(start).top() != view_->cursorRect(end).top()) {
        rect.setLeft(0);
        rect.setRight(view_->viewport()->width() - 1);
    }
    // A selection scrolled out of view gives an empty rectangle, which keepClearOfSelection()
    // takes as nothing to avoid.
    rect = rect.intersected(view_->viewport()->rect());
    if (rect.isEmpty())
        return QRect();
    return QRect(view_->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

void FindDialog::keepClearOfSelection() {
    if (!isVisible() || !view_->isVisible())
        return;
    const QRect hit = selectionOnScreen();
    const QRect frame = frameGeometry();
    if (hit.isEmpty() || !frame.intersects(hit))
        return;
    QScreen* screen = view_->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const int gap = 8;
    const QSize size = frame.size();
    // Left edge under the hit, kept within the screen.
    const int alignedX =
        qBound(area.left(), hit.left(), qMax(area.left(), area.right() + 1 - size.width()));
    const int alignedY =
        qBound(area.top(), hit.top(), qMax(area.top(), area.bottom() + 1 - size.height()));
    // bottom() and right() name the last pixel inside, hence the + 1. For a hit with top 300 and
    // height 20, a dialog below starts at 328, leaving rows 320 to 327 free.
    const QPoint candidates[] = {
        {alignedX, hit.bottom() + 1 + gap},          // below
        {alignedX, hit.top() - gap - size.height()}, // above
        {hit.right() + 1 + gap, alignedY},           // right
        {hit.left() - gap - size.width(), alignedY}, // left
    };
    // The first place that fits wins; if none does, the dialog stays where it is.
    for (const QPoint& at : candidates) {
        const QRect place(at, size);
        if (area.contains(place) && !place.intersects(hit)) {
            move(at);
            return;
        }
    }
}
