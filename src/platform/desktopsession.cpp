#include "platform/desktopsession.h"

#include <QGuiApplication>
#include <QWidget>

namespace desktopsession {

bool isWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void bringToFront(QWidget* window) {
    window->raise();
    if (!isWayland())
        window->activateWindow();
}

} // namespace desktopsession
