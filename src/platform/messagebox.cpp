#include "platform/messagebox.h"

#include "platform/fixeddialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace msgbox {

namespace {
Observer& observer() {
    static Observer o;
    return o;
}

int& openCount() {
    static int n = 0;
    return n;
}

bool& stopped() {
    static bool s = false;
    return s;
}

void printNotShown(const QString& text) {
    std::fprintf(stderr, "tolvane: %s\n", text.toLocal8Bit().constData());
}

int& notShownCount() {
    static int n = 0;
    return n;
}

NotShownReporter& notShownReporter() {
    static NotShownReporter r;
    return r;
}

// Counts a box as open for as long as it lives.
class OpenBox {
public:
    OpenBox() { ++openCount(); }
    ~OpenBox() { --openCount(); }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
};

// Once the last box is closed, the boxes that were not shown meanwhile are reported.
void reportNotShown() {
    if (openCount() > 0 || notShownCount() == 0)
        return;
    const int notShown = std::exchange(notShownCount(), 0);
    if (notShownReporter())
        notShownReporter()(notShown);
}

QPointer<QWidget>& mainWindow() {
    static QPointer<QWidget> w;
    return w;
}

// A window a box can belong to: on the screen and no pop-up, tool tip or the like.
bool canOwn(const QWidget* w) {
    if (!w || !w->isVisible() || w->isMinimized())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// Text, title, icon, the look every box shares, and the window it belongs to.
void prepare(QMessageBox& box, QWidget* ownerWindow, const QString& text, const QString& title,
             Icon icon) {
    box.setTextFormat(Qt::PlainText);
    box.setText(shownText(text));
    box.setWindowTitle(title.isEmpty() ? applicationTitle() : title);
    box.setIcon(boxIcon(icon));
    box.setWindowModality(Qt::ApplicationModal);
    // A box over a window that stays on top stays on top too, or the window manager keeps
    // it under its owner; and so does a box of any owner while the main window stays on top,
    // or it opens behind the main window (a box owned by another window of the program that
    // was active, or by none).
    const auto staysOnTop = [](const QWidget* w) {
        return w && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint);
    };
    if (staysOnTop(ownerWindow) || staysOnTop(mainWindow()))
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    clearDialogButtonIcons(&box);
    keepFixedSize(&box);
}

void widenForTitle(QMessageBox& box, QWidget* ownerWindow) {
    // The box sizes itself to its text; a short text under a long title would cut the
    // title, so a spacer across the bottom keeps the box as wide as its title needs. The
    // layout is complete by now (it is rebuilt when the icon changes).
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        // A title longer than the screen is cut all the same; the box stays on the screen.
        const QScreen* screen =
            ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
        const int screenWidth = screen ? screen->availableGeometry().width() - 40 : 1000;
        const int width =
            std::min(screenWidth, minimumWidthForTitle(box.windowTitle(), box.font())) -
            box.contentsMargins().left() - box.contentsMargins().right() -
            grid->contentsMargins().left() - grid->contentsMargins().right();
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

void announce(QMessageBox& box, Icon icon) {
    if (!observer())
        return;
    QPointer<QMessageBox> guard(&box);
    const Observer o = observer();
    QTimer::singleShot(0, &box, [guard, o, text = box.text(), title = box.windowTitle(), icon] {
        if (guard)
            o(Shown{text, title, icon, guard.data()});
    });
}

} // namespace

QWidget* owner(QWidget* parent) {
    if (QWidget* modal = QApplication::activeModalWidget(); canOwn(modal))
        return modal;
    if (parent && canOwn(parent->window()))
        return parent->window();
    if (QWidget* active = QApplication::activeWindow(); canOwn(active))
        return active;
    if (canOwn(mainWindow()))
        return mainWindow();
    return parent ? parent->window() : mainWindow().data();
}

void setMainWindow(QWidget* window) {
    mainWindow() = window;
}

QString applicationTitle() {
    return QApplication::applicationDisplayName();
}

QString shownText(const QString& text) {
    if (text.size() <= kMaxBoxText)
        return text;
    qsizetype keep = kMaxBoxText;
    if (text.at(keep - 1).isHighSurrogate())
        --keep; // a character is never cut in two
    return text.left(keep) + QChar(0x2026) +
           QCoreApplication::translate("msgbox", "\n\n(Текст сокращён, не показано символов: %1.)")
               .arg(text.size() - keep);
}

int openBoxes() {
    return openCount();
}

void setNotShownReporter(NotShownReporter reporter) {
    notShownReporter() = std::move(reporter);
}

void stopShowing() {
    stopped() = true;
}

void show(QWidget* parent, const QString& text, const QString& title, Icon icon,
          QPointer<QMessageBox>* opened) {
    if (stopped()) {
        printNotShown(text);
        return;
    }
    if (openCount() >= kMaxOpenBoxes) {
        ++notShownCount();
        return;
    }
    {
        const OpenBox open;
        QWidget* ownerWindow = owner(parent);
        QMessageBox box(ownerWindow);
        if (opened)
            *opened = &box;
        prepare(box, ownerWindow, text, title, icon);
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        widenForTitle(box, ownerWindow);
        announce(box, icon);
        box.exec();
    }
    reportNotShown();
}

bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon,
         const QString& goAhead, const QString& holdBack) {
    if (stopped()) {
        printNotShown(text);
        return false;
    }
    bool accepted = false;
    {
        const OpenBox open;
        QWidget* ownerWindow = owner(parent);
        QMessageBox box(ownerWindow);
        prepare(box, ownerWindow, text, title, icon);
        QPushButton* yes = box.addButton(goAhead, QMessageBox::AcceptRole);
        QPushButton* no = box.addButton(holdBack, QMessageBox::RejectRole);
        box.setDefaultButton(no);
        box.setEscapeButton(no);
        clearDialogButtonIcons(&box);
        widenForTitle(box, ownerWindow);
        announce(box, icon);
        box.exec();
        accepted = box.clickedButton() == yes;
    }
    reportNotShown();
    return accepted;
}

void setObserver(Observer installed) {
    observer() = std::move(installed);
}

} // namespace msgbox
