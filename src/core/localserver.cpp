/*
 * Holds this run's chat and HTTP ports, starting from the defaults, and swaps the chat port with
 * its default when a local host's remembered port is read or stored.
 */
#include "core/localserver.h"

namespace localserver {

namespace {
int& chat() {
    static int port = kDefaultChatPort;
    return port;
}
int& http() {
    static int port = kDefaultHttpPort;
    return port;
}
} // namespace

int chatPort() {
    return chat();
}

int httpPort() {
    return http();
}

void setPorts(int chatPort, int httpPort) {
    // Zero or a negative number puts the default back, even after an earlier call set another
    // port.
    chat() = chatPort > 0 ? chatPort : kDefaultChatPort;
    http() = httpPort > 0 ? httpPort : kDefaultHttpPort;
}

bool isLocalHost(const QString& host) {
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           host == QLatin1String("127.0.0.1");
}

QString portForRun(const QString& host, const QString& storedPort) {
    // With a run port of 4000, a stored 2009 becomes 4000, and portToStore() turns it back.
    if (isLocalHost(host) && storedPort == QString::number(kDefaultChatPort))
        return QString::number(chatPort());
    return storedPort;
}

QString portToStore(const QString& host, const QString& shownPort) {
    if (chatPort() != kDefaultChatPort && isLocalHost(host) &&
        shownPort == QString::number(chatPort()))
        return QString::number(kDefaultChatPort);
    return shownPort;
}

} // namespace localserver
