// An X server of a test's own (Xvfb) with keyboard layouts set by setxkbmap, and a second X
// client on it that reads and locks the keyboard group as a desktop's layout switcher would.
// Start the server before the application connects to X, then point DISPLAY at it.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The X headers come last: they define macros (None, Bool, Status, ...) that clash with Qt.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

struct XkbTestServer {
    QProcess process;
    QByteArray display; // ":N"
    bool running = false;

    // Starts Xvfb with a screen of the given size; running stays false when Xvfb or
    // setxkbmap is missing or the server does not come up.
    void start(const QString& screen) {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            return;
        // -noreset keeps the keymap when the last client goes; -displayfd picks a free display.
        process.start(QStringLiteral("Xvfb"),
                      {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen});
        if (!process.waitForStarted(5000))
            return;
        QByteArray number;
        while (!number.contains('\n') && process.waitForReadyRead(10000))
            number += process.readAllStandardOutput();
        if (number.trimmed().isEmpty())
            return;
        display = ':' + number.trimmed();
        running = true;
    }

    // Starts the server and points the application made after this at it (DISPLAY and the
    // xcb platform), or at the offscreen platform when the server does not run.
    void startForApplication(const QString& screen) {
        start(screen);
        if (running) {
            qputenv("DISPLAY", display);
            qputenv("QT_QPA_PLATFORM", "xcb");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }

    // setxkbmap on this display; true when it succeeded.
    bool setLayouts(const QString& layouts) const {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                                 {"-display", QString::fromLatin1(display), "-layout", layouts}) ==
               0;
    }

    ~XkbTestServer() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }
};

// A second X client on the test's server.
struct OtherXClient {
    Display* display = nullptr;
    explicit OtherXClient(const QByteArray& name) { display = XOpenDisplay(name.constData()); }
    ~OtherXClient() {
        if (display)
            XCloseDisplay(display);
    }
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    int group() {
        XkbStateRec state;
        XkbGetState(display, XkbUseCoreKbd, &state);
        return state.group;
    }
    void lockGroup(int group) {
        XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
        XFlush(display);
    }
};
