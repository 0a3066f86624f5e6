// A Wayland compositor of a test's own: Debian's weston with its headless backend, in a
// runtime folder of its own, so the program runs as a native Wayland client. Start it before
// the application exists; the application then connects to it.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

struct WestonTestServer {
    QTemporaryDir runtimeDir;
    QProcess process;
    QString socketName = QStringLiteral("tolvane-test");
    bool running = false;
    QString whyNot; // why it does not run, for the skip message

    // Starts weston on a screen of the given size and waits for its socket. On success the
    // environment points the application made after this at it (the wayland platform);
    // otherwise running stays false, whyNot says why, and the platform is offscreen.
    // With screenshots, the compositor offers its screenshooter (weston's debug protocols).
    void startForApplication(int width, int height, bool screenshots = false) {
        start(width, height, screenshots);
        if (running) {
            qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
            qputenv("WAYLAND_DISPLAY", socketName.toLocal8Bit());
            qputenv("QT_QPA_PLATFORM", "wayland");
            // The headless backend has no seat, and Qt's Wayland text input then reaches for
            // the missing input device when a line edit draws its cursor. The compose input
            // context, as on X11, needs no seat.
            qputenv("QT_IM_MODULE", "compose");
            // The window decorations are Qt's own: the compositor draws none.
            qunsetenv("QT_WAYLAND_DISABLE_WINDOWDECORATION");
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }

    void start(int width, int height, bool screenshots = false) {
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty()) {
            whyNot = QStringLiteral("weston is not installed");
            return;
        }
        if (!runtimeDir.isValid()) {
            whyNot = QStringLiteral("no temporary folder for the runtime folder");
            return;
        }
        QFile::setPermissions(runtimeDir.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments = {QStringLiteral("--backend=headless-backend.so"),
                                 QStringLiteral("--use-pixman"),
                                 QStringLiteral("--no-config"),
                                 QStringLiteral("--idle-time=0"),
                                 QStringLiteral("--socket=") + socketName,
                                 QStringLiteral("--width=%1").arg(width),
                                 QStringLiteral("--height=%1").arg(height),
                                 QStringLiteral("--log=") +
                                     runtimeDir.filePath(QStringLiteral("weston.log"))};
        if (screenshots)
            arguments << QStringLiteral("--debug");
        // The pixman renderer draws into memory, so the screen has real contents.
        process.start(QStringLiteral("weston"), arguments);
        if (!process.waitForStarted(10000)) {
            whyNot = QStringLiteral("weston did not start: ") + process.errorString();
            return;
        }
        // The socket appears once the compositor listens.
        const QString socket = runtimeDir.filePath(socketName);
        QDeadlineTimer deadline(20000);
        while (!QFileInfo::exists(socket) && !deadline.hasExpired() &&
               process.state() == QProcess::Running)
            process.waitForFinished(20); // returns at once when weston ends
        if (!QFileInfo::exists(socket) || process.state() != QProcess::Running) {
            QFile log(runtimeDir.filePath(QStringLiteral("weston.log")));
            log.open(QIODevice::ReadOnly);
            whyNot = QStringLiteral("weston did not come up: ") +
                     QString::fromLocal8Bit(process.readAll() + log.readAll()).right(400);
            return;
        }
        running = true;
    }

    // The compositor's picture of its whole screen, saved as folder/name.
    bool screenshot(const QString& folder, const QString& name) {
        QTemporaryDir out;
        QProcess shooter;
        QProcessEnvironment env = process.processEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName);
        shooter.setProcessEnvironment(env);
        shooter.setWorkingDirectory(out.path());
        shooter.start(QStringLiteral("weston-screenshooter"), {});
        if (!shooter.waitForFinished(20000) || shooter.exitCode() != 0)
            return false;
        const QStringList made = QDir(out.path()).entryList({QStringLiteral("*.png")});
        if (made.isEmpty())
            return false;
        QDir().mkpath(folder);
        QFile::remove(QDir(folder).filePath(name));
        return QFile::copy(QDir(out.path()).filePath(made.first()), QDir(folder).filePath(name));
    }

    ~WestonTestServer() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};
