// The users online: the selected contact, private mode and the actions on a listed user.
#include "ui/main/contactlist.h"

#include "core/wire.h"
#include "platform/errorbox.h"
#include "platform/messagebox.h"
#include "ui/main/connection.h"
#include "ui/main/cueplayer.h"
#include "ui/options/options.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

namespace {
// The selected row of the visible list and its index, -1 when none.
int selectedRow(QTreeWidget* list, QString* nick) {
    // With nothing selected *nick is left as it was, so callers test the result before they use
    // it. A caller that needs only the index passes null.
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty())
        return -1;
    if (nick)
        *nick = selected.first()->text(0);
    return list->indexOfTopLevelItem(selected.first());
}

// An index outside the list clears the selection instead of keeping the old one: with three
// entries, 2 selects the last and 3 selects none.
void selectEntry(QListWidget* list, int index) {
    if (index >= 0 && index < list->count())
        list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    else
        list->clearSelection();
}
} // namespace

ContactList::ContactList(Options& options, Connection& connection, CuePlayer& cues,
                         const Controls& controls, QWidget* window)
    : QObject(window), options_(options), connection_(connection), cues_(cues), c_(controls),
      window_(window) {
    viewport_ = c_.list->viewport();
    viewport_->installEventFilter(this);
    showFocusOnRows();
    connect(c_.list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { c_.menu->popup(c_.list->viewport()->mapToGlobal(at)); });
    connect(c_.writeAction, &QAction::triggered, this, handler(this, &ContactList::writeToContact));
    connect(c_.copyNickAction, &QAction::triggered, this, handler(this, &ContactList::copyNick));
    connect(c_.ignoreAction, &QAction::triggered, this, handler(this, &ContactList::ignoreContact));
    connect(c_.informationAction, &QAction::triggered, this,
            handler(this, &ContactList::requestInformation));
    connect(c_.privateBox, &QCheckBox::toggled, this,
            handler(this, &ContactList::onPrivateToggled));
}

bool ContactList::isPrivate() const {
    return c_.privateBox->isChecked();
}

void ContactList::setPrivate(bool on) {
    // setChecked() emits toggled before it returns, so onPrivateToggled() runs while the flag is
    // up. The guard lowers it however the function is left.
    settingPrivate_ = true;
    const auto reset = qScopeGuard([this] { settingPrivate_ = false; });
    c_.privateBox->setChecked(on);
}

bool ContactList::contactSelected() const {
    // The selection is read from the roster, which follows the visible list through onClicked()
    // and onDoubleClicked().
    return !c_.roster->selectedItems().isEmpty();
}

QString ContactList::selectedContact() const {
    const QList<QListWidgetItem*> selected = c_.roster->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void ContactList::setRoster(const QStringList& nicks) {
    c_.roster->clear();
    c_.list->clear();
    c_.roster->addItems(nicks);
    if (options_.newUser())
        cues_.play(QStringLiteral("ContactNew.wav"));
    const int count = c_.roster->count();
    if (count > options_.userRecord()) {
        options_.setUserRecord(count);
        msgbox::show(window_, tr("Установлен максимум пользователей - %1 человек").arg(count),
                     QString());
    }
    // Another roster may have been handled while the box was open: the rows are rebuilt
    // from the roster list as it is now, so the two lists stay index for index.
    c_.list->clear();
    const QIcon contact(QStringLiteral(":/resources/icons/contact.svg"));
    QList<QTreeWidgetItem*> rows;
    rows.reserve(c_.roster->count());
    for (int i = 0; i < c_.roster->count(); ++i) {
        auto* row = new QTreeWidgetItem(QStringList{c_.roster->item(i)->text()});
        row->setIcon(0, contact);
        rows.append(row);
    }
    c_.list->addTopLevelItems(rows);
    c_.list->setToolTip(QString());
    setRosterCaption(c_.roster->count());
    showFocusOnRows();
}

// The entries are matched to the roster by position alone: onClicked() selects the version at the
// contact's row.
void ContactList::setVersions(const QStringList& versions) {
    c_.versions->clear();
    c_.versions->addItems(versions);
}

void ContactList::clearRoster() {
    c_.roster->clear();
    // The rows stay, greyed: they show who was online, no longer who is.
    const QBrush stale = c_.list->palette().brush(QPalette::Disabled, QPalette::Text);
    for (int i = 0; i < c_.list->topLevelItemCount(); ++i)
        c_.list->topLevelItem(i)->setForeground(0, stale);
    c_.list->setToolTip(tr("Нет соединения: список показывает, кто был в сети"));
}

// The list shows its focus on its current row: an empty list, with none to show it on, is
// passed by Tab (a click still gives it the focus).
void ContactList::showFocusOnRows() {
    c_.list->setFocusPolicy(c_.list->topLevelItemCount() > 0 ? Qt::StrongFocus : Qt::ClickFocus);
}

void ContactList::setRosterCaption(int count) {
    c_.list->setHeaderLabels({tr("В сети (%1)").arg(count)});
}

void ContactList::onClicked() {
    const int row = selectedRow(c_.list, nullptr);
    if (row < 0)
        return;
    selectEntry(c_.roster, row);
    // The version follows only if the roster really took the selection. If there are fewer
    // versions than contacts, a row past their end clears the version's selection.
    if (contactSelected() && c_.versions->count() > 0)
        selectEntry(c_.versions, c_.roster->currentRow());
}

void ContactList::onDoubleClicked() {
    QString nick;
    const int row = selectedRow(c_.list, &nick);
    if (row < 0)
        return;
    selectEntry(c_.roster, row);
    // The nick comes from the visible row, so it is passed on even when the roster has been
    // emptied.
    emit nickChosen(nick);
}

void ContactList::writeToContact() {
    QString nick;
    if (selectedRow(c_.list, &nick) < 0)
        return;
    emit addressRequested(nick);
}

void ContactList::copyNick() {
    QString nick;
    if (selectedRow(c_.list, &nick) < 0)
        return;
    // copy() takes the selected text of the widget, so the nick is put into the buffer and
    // selected first. The buffer's former text is lost.
    c_.clipboardBuffer->setPlainText(nick);
    c_.clipboardBuffer->selectAll();
    c_.clipboardBuffer->copy();
}

void ContactList::ignoreContact() {
    QString nick;
    if (selectedRow(c_.list, &nick) < 0)
        return;
    // The own nick is stopped here, before any command goes out.
    if (nick == connection_.nick()) {
        msgbox::show(window_, tr("Вы не можете игнорировать самого себя!"), QString());
        return;
    }
    connection_.send(wire::ignore(nick));
}

void ContactList::requestInformation() {
    QString nick;
    if (selectedRow(c_.list, &nick) < 0)
        return;
    connection_.send(wire::informationRequest(nick));
}

void ContactList::onPrivateToggled() {
    if (settingPrivate_)
        return;
    // Only switching private mode off is reported, and only with a contact to name; switching it
    // on sends nothing.
    if (!isPrivate() && contactSelected())
        connection_.send(wire::typingStopped(selectedContact(), connection_.nick()));
}

bool ContactList::eventFilter(QObject* watched, QEvent* event) {
    // Only the left button picks the contact; the right one opens the list's menu. The list
    // itself is not asked: its viewport's events may come while the list is being destroyed.
    const bool leftButton = (event->type() == QEvent::MouseButtonRelease ||
                             event->type() == QEvent::MouseButtonDblClick) &&
                            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (watched == viewport_ && leftButton) {
        if (event->type() == QEvent::MouseButtonRelease)
            QTimer::singleShot(0, this, [this] { guarded([this] { onClicked(); }); });
        else
            QTimer::singleShot(0, this, [this] { guarded([this] { onDoubleClicked(); }); });
    }
    return QObject::eventFilter(watched, event);
}
