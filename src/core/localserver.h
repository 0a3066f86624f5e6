#pragma once

#include <QString>

// The companion server on this machine: the "Локальная сеть" row of the server list and the
// first system server address name its default ports, 2009 and 2010. A run of the program
// may be told other ports (scripts/run.sh starts a server on free ones when these are
// taken); they hold for that run only and never reach the settings store: a remembered value
// that names a default port is used as the run's port, and stored as the default again.
namespace localserver {

constexpr int kDefaultChatPort = 2009;
constexpr int kDefaultHttpPort = 2010;

int chatPort();
int httpPort();
// For this run; 0 keeps the default.
void setPorts(int chatPort, int httpPort);

// localhost or 127.0.0.1, letter case aside.
bool isLocalHost(const QString& host);
// The port the connect dialog shows for a remembered host and port, and the port it
// remembers for the host and port it shows.
QString portForRun(const QString& host, const QString& storedPort);
QString portToStore(const QString& host, const QString& shownPort);

} // namespace localserver
