// A desktop of a test's own: Xvfb with openbox as its window manager, started before the
// application connects to X. The cases skip with whyNot when Xvfb or openbox is missing.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTest>

// Last: the X headers define macros that clash with Qt.
#include "xkbtestserver.h"

#include <X11/Xatom.h>

struct OpenboxDesktop {
    XkbTestServer x;
    QProcess openbox;
    QString whyNot;

    // Whether a window manager runs on the display (it names itself on the root window).
    bool windowManagerRuns() const {
        OtherXClient client(x.display);
        if (!client.display)
            return false;
        const Atom check = XInternAtom(client.display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(client.display, DefaultRootWindow(client.display),
                                              check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                              &after, &data) == Success &&
                           count == 1;
        if (data)
            XFree(data);
        return found;
    }

    // Starts Xvfb and openbox on it and points the application made after this at it.
    void startForApplication(const QString& screen) {
        x.startForApplication(screen);
        if (!x.running) {
            whyNot = QStringLiteral("needs an X server (Xvfb)");
            return;
        }
        if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            whyNot = QStringLiteral("needs openbox as the window manager");
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display));
        openbox.setProcessEnvironment(env);
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!openbox.waitForStarted(10000) ||
            !QTest::qWaitFor([this] { return windowManagerRuns(); }, 20000))
            whyNot = QStringLiteral("openbox did not come up");
    }

    ~OpenboxDesktop() {
        openbox.terminate();
        openbox.waitForFinished(5000);
    }
};
