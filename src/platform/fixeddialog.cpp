#include "platform/fixeddialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QObject>
#include <QScreen>
#include <QVariant>

#include <algorithm>

// The X headers come last: they define macros (None, Bool, Status, ...) that clash with Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

void clearIcons(QWidget* dialog) {
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) {
            if (!button->icon().isNull())
                button->setIcon(QIcon());
        }
    }
}

// Clears the icons once more whenever the dialog is shown or restyled, since a button box
// gives each standard button it creates the style's icon, and some dialogs create theirs
// only when first shown.
class ButtonIconCleaner : public QObject {
public:
    explicit ButtonIconCleaner(QWidget* dialog) : QObject(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            clearIcons(static_cast<QWidget*>(watched));
        return false;
    }
};

// The Motif window manager hints: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifFlagFunctions = 1ul << 0;
constexpr unsigned long kMotifFlagDecorations = 1ul << 1;
constexpr unsigned long kMotifFunctionAll = 1ul << 0;
constexpr unsigned long kMotifFunctionResize = 1ul << 1;
constexpr unsigned long kMotifFunctionMove = 1ul << 2;
constexpr unsigned long kMotifFunctionMinimize = 1ul << 3;
constexpr unsigned long kMotifFunctionMaximize = 1ul << 4;
constexpr unsigned long kMotifFunctionClose = 1ul << 5;
constexpr unsigned long kMotifDecorationResizeHandle = 1ul << 2;
constexpr unsigned long kMotifDecorationMaximize = 1ul << 6;

// Qt's X11 window names resizing among a titled window's Motif functions whatever its size
// (and maximising with the maximise hint); a window manager that grants maximising to every
// resizable window offers it then. The functions and decorations are rewritten without
// either, the rest kept as Qt set it.
void dropMotifResize(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window->testAttribute(Qt::WA_WState_Created))
        return;
    const auto id = static_cast<Window>(window->winId());
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    unsigned long hints[5] = {0, 0, 0, 0, 0};
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, motif, 0, 5, False, motif, &type, &format, &items,
                           &remaining, &data) == Success &&
        data) {
        if (format == 32)
            std::copy_n(reinterpret_cast<const unsigned long*>(data), std::min(items, 5ul), hints);
        XFree(data);
    }
    unsigned long& flags = hints[0];
    unsigned long& functions = hints[1];
    unsigned long& decorations = hints[2];
    if (!(flags & kMotifFlagFunctions) || (functions & kMotifFunctionAll))
        functions = kMotifFunctionMove | kMotifFunctionMinimize | kMotifFunctionClose;
    functions &= ~(kMotifFunctionResize | kMotifFunctionMaximize);
    flags |= kMotifFlagFunctions;
    if (flags & kMotifFlagDecorations)
        decorations &= ~(kMotifDecorationResizeHandle | kMotifDecorationMaximize);
    XChangeProperty(display, id, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(display);
}

// Runs before the window's own show handling, so a box that sizes itself when shown (a
// message box) fixes its size again afterwards; the hints reach the X server before the
// window is mapped.
class FixedSizeKeeper : public QObject {
public:
    explicit FixedSizeKeeper(QWidget* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            if (window->minimumSize() != window->maximumSize())
                window->setFixedSize(window->size());
            dropMotifResize(window);
        }
        return false;
    }
};

} // namespace

void keepFixedSize(QWidget* window) {
    static const char* const kKept = "tolvaneFixedSize";
    if (window->property(kKept).toBool())
        return;
    window->setProperty(kKept, true);
    window->installEventFilter(new FixedSizeKeeper(window));
}

Qt::WindowFlags fixedDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title,
                      QSize clientSize) {
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(fixedDialogFlags());
    dialog->setFixedSize(clientSize);
    dialog->setModal(true);
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(8);
    dialog->setFont(base);
    clearDialogButtonIcons(dialog);
    keepFixedSize(dialog);
}

void clearDialogButtonIcons(QWidget* dialog) {
    clearIcons(dialog);
    static const char* const kCleaned = "tolvanePlainDialogButtons";
    if (!dialog->property(kCleaned).toBool()) {
        dialog->setProperty(kCleaned, true);
        dialog->installEventFilter(new ButtonIconCleaner(dialog));
    }
}

int minimumWidthForTitle(const QString& title, const QFont& font) {
    // Window managers draw titles bold, in the desktop's sans-serif (not the condensed face
    // that stands in for the dialogs' Tahoma), and usually larger than dialog text.
    QFont titleFont(QStringLiteral("Sans"));
    titleFont.setBold(true);
    titleFont.setPointSizeF(std::max(10.0, font.pointSizeF()));
    const QFontMetrics metrics(titleFont);
    // The frame's icon on the left, its buttons on the right (minimise, maximise, close: some
    // window managers draw maximise even for a window of fixed size), and the gaps between
    // them and around the title, each about one title-bar height.
    const int frame = 6 * metrics.height() + 24;
    return metrics.horizontalAdvance(title) + frame;
}

void centreOnScreen(QWidget* window) {
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : window;
    QScreen* screen = owner->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
