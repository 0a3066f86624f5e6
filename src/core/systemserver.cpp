/*
 * Turns the system server setting into download addresses. The setting must equal an entry of one
 * shared list, which tests can replace; address() then puts in this run's HTTP port if the entry
 * is the local one, and appends the file name.
 */
#include "core/systemserver.h"

#include "core/localserver.h"

namespace systemserver {

namespace {
QStringList configuredBases() {
    return {QStringLiteral("http://127.0.0.1:2010"), QStringLiteral("http://tolvane.example.org"),
            QStringLiteral("http://tolvane.example.net")};
}

QStringList& bases() {
    // Built on first use and then shared, so a replacement shows through references that
    // baseAddresses() has already returned.
    static QStringList list = configuredBases();
    return list;
}
} // namespace

const QStringList& baseAddresses() {
    return bases();
}

void setBaseAddressesForTests(const QStringList& addresses) {
    bases() = addresses.isEmpty() ? configuredBases() : addresses;
}

QString matchingBase(const QString& setting) {
    for (const QString& base : baseAddresses())
        if (base.compare(setting, Qt::CaseSensitive) == 0)
            return base;
    return QString();
}

namespace {
// The local system server's address carries this run's port; the setting keeps naming it by
// its default address.
QString address(const QString& setting, QLatin1StringView file) {
    QString base = matchingBase(setting);
    if (base.isNull())
        return QString();
    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(localserver::kDefaultHttpPort);
    // Swapped only after the match: with a run port of 4010, a setting naming local port 2010
    // matches and gives 4010, while one naming 4010 itself matches no configured base.
    if (base == local)
        base = QStringLiteral("http://127.0.0.1:%1").arg(localserver::httpPort());
    return base + file;
}
} // namespace

QString serverListAddress(const QString& setting) {
    return address(setting, QLatin1StringView("/brisvosrv.dat"));
}

QString newsAddress(const QString& setting) {
    return address(setting, QLatin1StringView("/news.dat"));
}

} // namespace systemserver
