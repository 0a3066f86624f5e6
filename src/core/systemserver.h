#pragma once

#include <QString>
#include <QStringList>

// The system server: the web server of the product that serves the server list and the news.
namespace systemserver {

// The configured base addresses, in the order the options offer them; the first is the
// default. The first is the local system server of the companion program.
const QStringList& baseAddresses();

// Tests put local responders in place of the configured addresses; an empty list brings the
// configured ones back. The program never calls this.
void setBaseAddressesForTests(const QStringList& addresses);

// The base address that the setting names: the one equal to it character for character
// (letter case counts), or a null string when none is.
QString matchingBase(const QString& setting);

// The download addresses for a setting, or a null string when the setting names no base.
QString serverListAddress(const QString& setting); // base + "/brisvosrv.dat"
QString newsAddress(const QString& setting);       // base + "/news.dat"

} // namespace systemserver
