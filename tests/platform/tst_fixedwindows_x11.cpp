// The program's fixed-size windows as an X window manager sees them, on an X server of the
// test's own (Xvfb): the size hints with equal minimum and maximum, and Motif functions that
// name neither resizing nor maximising. Without Xvfb the cases skip.
#include "platform/finddialog.h"
#include "platform/fixeddialog.h"
#include "platform/inputbox.h"
#include "platform/messagebox.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// Last: the X headers define macros that clash with Qt.
#include "xkbtestserver.h"
#include <X11/Xutil.h>

namespace {

constexpr unsigned long MotifFlagFunctions = 1ul << 0;
constexpr unsigned long MotifFunctionAll = 1ul << 0;
constexpr unsigned long MotifFunctionResize = 1ul << 1;
constexpr unsigned long MotifFunctionMaximize = 1ul << 4;

struct SeenHints {
    bool sizeFixed = false;
    bool resizeOrMaximise = true;
};

// Read by a second X client, as the window manager reads them.
SeenHints hintsOf(QWidget* window) {
    SeenHints seen;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return seen;
    const auto id = static_cast<Window>(window->winId());
    XSizeHints size{};
    long supplied = 0;
    if (XGetWMNormalHints(display, id, &size, &supplied))
        seen.sizeFixed = (size.flags & PMinSize) && (size.flags & PMaxSize) &&
                         size.min_width == size.max_width && size.min_height == size.max_height;
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, id, motif, 0, 5, False, motif, &type, &format, &items,
                           &remaining, &data) == Success &&
        data) {
        const auto* hints = reinterpret_cast<const unsigned long*>(data);
        if (format == 32 && items >= 2 && (hints[0] & MotifFlagFunctions))
            seen.resizeOrMaximise =
                hints[1] & (MotifFunctionAll | MotifFunctionResize | MotifFunctionMaximize);
        XFree(data);
    }
    XCloseDisplay(display);
    return seen;
}

// Looks at the active modal window once it is on the screen, then closes it.
void whenShown(std::function<void(QWidget*)> look) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, look] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        look(w);
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
    });
    poll->start();
}

} // namespace

class TestFixedWindowsX11 : public QObject {
    Q_OBJECT
private slots:
    void init() {
        if (QGuiApplication::platformName() != QLatin1StringView("xcb"))
            QSKIP("needs an X server (Xvfb)");
    }
    void fixedDialog();
    void findDialog();
    void messageBox();
    void nickBox();
};

void TestFixedWindowsX11::fixedDialog() {
    QDialog dialog;
    setUpFixedDialog(&dialog, QStringLiteral("Fixed"), QStringLiteral("Сведения"), QSize(240, 180));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const SeenHints seen = hintsOf(&dialog);
    QVERIFY(seen.sizeFixed);
    QVERIFY(!seen.resizeOrMaximise);
}

void TestFixedWindowsX11::findDialog() {
    QPlainTextEdit view;
    FindDialog dialog(&view, nullptr);
    dialog.execute();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const SeenHints seen = hintsOf(&dialog);
    QVERIFY(seen.sizeFixed);
    QVERIFY(!seen.resizeOrMaximise);
}

void TestFixedWindowsX11::messageBox() {
    SeenHints seen;
    whenShown([&](QWidget* box) { seen = hintsOf(box); });
    msgbox::show(nullptr, QStringLiteral("Текст"), QStringLiteral("Tolvane"));
    QVERIFY(seen.sizeFixed);
    QVERIFY(!seen.resizeOrMaximise);
}

// The nick box also keeps the width its whole title needs in the frame.
void TestFixedWindowsX11::nickBox() {
    SeenHints seen;
    int width = 0;
    int needed = 0;
    whenShown([&](QWidget* box) {
        seen = hintsOf(box);
        width = box->width();
        needed = minimumWidthForTitle(box->windowTitle(), box->font());
    });
    ::inputBox(nullptr, QStringLiteral("Изменение ника"), QStringLiteral("Введите новый ник:"),
               QStringLiteral("bob"));
    QVERIFY(seen.sizeFixed);
    QVERIFY(!seen.resizeOrMaximise);
    QVERIFY2(width >= needed, qPrintable(QStringLiteral("%1 < %2").arg(width).arg(needed)));
}

int main(int argc, char** argv) {
    XkbTestServer xvfb;
    xvfb.startForApplication(QStringLiteral("1024x768x24"));
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    TestFixedWindowsX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fixedwindows_x11.moc"
