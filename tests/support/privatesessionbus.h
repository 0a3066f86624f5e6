// A session bus of a test's own (dbus-daemon --session), so that nothing of the desktop the
// tests run on answers. Start it before the application exists: the application's session
// bus is then this one.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

struct PrivateSessionBus {
    QProcess process;
    bool running = false;
    QString whyNot;

    void startForApplication() {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            whyNot = QStringLiteral("dbus-daemon is not installed");
            return;
        }
        process.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!process.waitForStarted(10000)) {
            whyNot = QStringLiteral("dbus-daemon did not start: ") + process.errorString();
            return;
        }
        QByteArray address;
        while (!address.contains('\n') && process.waitForReadyRead(10000))
            address += process.readAllStandardOutput();
        address = address.trimmed();
        if (address.isEmpty()) {
            whyNot = QStringLiteral("dbus-daemon gave no address");
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        running = true;
    }

    ~PrivateSessionBus() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};
