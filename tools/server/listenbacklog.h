#pragma once

#include <QFile>

#include <sys/socket.h>

// The longest queue of connections not yet accepted that the system allows. The kernel bounds
// every listen backlog by net.core.somaxconn, so asking for that value gets the most; a burst
// of joins then waits in the queue instead of losing its handshakes.
inline int systemListenBacklog() {
    QFile limit(QStringLiteral("/proc/sys/net/core/somaxconn"));
    bool ok = false;
    int value = 0;
    if (limit.open(QIODevice::ReadOnly))
        value = limit.readAll().trimmed().toInt(&ok);
    return ok && value > 0 ? value : SOMAXCONN;
}
