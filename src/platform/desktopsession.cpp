/*
 * Raises windows and makes them active: directly off Wayland, and on Wayland only with a token
 * that setActivationToken() stored beforehand.
 */
#include "platform/desktopsession.h"

#include <QGuiApplication>
#include <QString>
#include <QWidget>

namespace desktopsession {

bool isWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

namespace {
QString activationToken;
}

void bringToFront(QWidget* window) {
    window->raise();
    if (!isWayland()) {
        window->activateWindow();
    } else if (!activationToken.isEmpty()) {
        // Qt's Wayland client presents the token it finds in the environment.
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
        // Each token serves one activation, so a later call without a new one only raises the
        // window.
        activationToken.clear();
        window->activateWindow();
    }
}

void setActivationToken(const QString& token) {
    activationToken = token;
}

} // namespace desktopsession
