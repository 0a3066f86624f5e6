#include "core/systemserver.h"

namespace systemserver {

namespace {
QStringList& testBases() {
    static QStringList bases;
    return bases;
}
} // namespace

const QStringList& baseAddresses() {
    if (!testBases().isEmpty())
        return testBases();
    static const QStringList bases{QStringLiteral("http://127.0.0.1:2010"),
                                   QStringLiteral("http://tolvane.example.org"),
                                   QStringLiteral("http://tolvane.example.net")};
    return bases;
}

QString matchingBase(const QString& setting) {
    for (const QString& base : baseAddresses())
        if (base.compare(setting, Qt::CaseSensitive) == 0)
            return base;
    return QString();
}

namespace {
QString address(const QString& setting, QLatin1StringView file) {
    const QString base = matchingBase(setting);
    return base.isNull() ? QString() : base + file;
}
} // namespace

QString serverListAddress(const QString& setting) {
    return address(setting, QLatin1StringView("/brisvosrv.dat"));
}

QString newsAddress(const QString& setting) {
    return address(setting, QLatin1StringView("/news.dat"));
}

void setBaseAddressesForTests(const QStringList& bases) { testBases() = bases; }

} // namespace systemserver
