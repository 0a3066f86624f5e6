#include "platform/messagebox.h"

#include "platform/fixeddialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>

namespace msgbox {

namespace {
Observer& observer() {
    static Observer o;
    return o;
}
} // namespace

QString applicationTitle() {
    return QApplication::applicationDisplayName();
}

namespace {

// Shows the box with its buttons and waits; the button clicked, null when none was.
QAbstractButton* run(QWidget* parent, const QString& text, const QString& title, Icon icon,
                     bool question) {
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowTitle(title.isEmpty() ? applicationTitle() : title);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (question) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("msgbox", "Да"));
        box.button(QMessageBox::No)->setText(QCoreApplication::translate("msgbox", "Нет"));
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
    }
    box.setWindowModality(Qt::ApplicationModal);
    clearDialogButtonIcons(&box);
    // The box sizes itself to its text; a short text under a long title would cut the
    // title, so a spacer across the bottom keeps the box as wide as its title needs. The
    // layout is complete by now (it is rebuilt when the icon changes).
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A title longer than the screen is cut all the same; the box stays on the screen.
        const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        const int screenWidth = screen ? screen->availableGeometry().width() - 40 : 1000;
        const int width =
            std::min(screenWidth, minimumWidthForTitle(box.windowTitle(), box.font())) -
            box.contentsMargins().left() - box.contentsMargins().right() -
            grid->contentsMargins().left() - grid->contentsMargins().right();
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (observer()) {
        QPointer<QMessageBox> guard(&box);
        const Observer o = observer();
        QTimer::singleShot(0, &box, [guard, o, text, title = box.windowTitle(), icon] {
            if (guard)
                o(Shown{text, title, icon, guard.data()});
        });
    }
    box.exec();
    return box.clickedButton() == box.button(question ? QMessageBox::Yes : QMessageBox::Ok)
               ? box.clickedButton()
               : nullptr;
}

} // namespace

void show(QWidget* parent, const QString& text, const QString& title, Icon icon) {
    run(parent, text, title, icon, false);
}

bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon) {
    return run(parent, text, title, icon, true) != nullptr;
}

void setObserver(Observer o) {
    observer() = std::move(o);
}

} // namespace msgbox
