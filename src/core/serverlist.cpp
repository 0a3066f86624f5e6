/*
 * Supplies the rows of the server list, either the built-in set or those parsed from the cache
 * file's bytes. fill() decodes the bytes, splits them into lines and cuts each line into fields
 * with takeField(), which moves a view forward past each separator. Both ways include
 * localNetworkRow(), first in the built-in set and last in a successful fill.
 */
#include "core/serverlist.h"

#include "core/cp1251.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/localserver.h"
#include "core/textlines.h"

#include <QCoreApplication>

namespace serverlist {

ServerEntry localNetworkRow() {
    // The port is read at each call, so a row made before localserver::setPorts() keeps the old
    // one.
    return {QCoreApplication::translate("serverlist", "Локальная сеть"),
            QStringLiteral("localhost"), QString::number(localserver::chatPort()),
            QCoreApplication::translate("serverlist", "Нет данных"), 4};
}

QList<ServerEntry> builtInRows() {
    return {
        localNetworkRow(),
        {QStringLiteral("Tolvane Центральный"), QStringLiteral("chat.tolvane.example.org"),
         QStringLiteral("2009"), QStringLiteral("14.00 - 19.00"), 0},
        {QStringLiteral("Северный"), QStringLiteral("north.tolvane.example.org"),
         QStringLiteral("2222"), QStringLiteral("10.00 - 20.00"), 0},
        {QStringLiteral("Домашний"), QStringLiteral("192.0.2.10"), QStringLiteral("3333"),
         QStringLiteral("13.00 - 22.00"), 2},
        {QStringLiteral("Технический"), QStringLiteral("192.0.2.20"), QStringLiteral("5555"),
         QCoreApplication::translate("serverlist", "Нет данных"), 3},
        {QStringLiteral("Старый сервер"), QStringLiteral("old.tolvane.example.org"),
         QStringLiteral("2009"), QCoreApplication::translate("serverlist", "Отключен"), 1},
        {QStringLiteral("Южный"), QStringLiteral("south.tolvane.example.org"),
         QStringLiteral("2222"), QCoreApplication::translate("serverlist", "Недоступен"), 0},
        {QStringLiteral("Студенческий"), QStringLiteral("198.51.100.7"), QStringLiteral("3333"),
         QStringLiteral("10.00 - 20.00"), 2},
        {QStringLiteral("Ночной"), QStringLiteral("night.tolvane.example.org"),
         QStringLiteral("5555"), QStringLiteral("13.00 - 22.00"), 0},
    };
}

namespace {

// The text before the first "|" of what is left, which then loses that text and the "|".
// With no "|" left the field is empty and nothing is taken.
QString takeField(QStringView& rest) {
    const qsizetype bar = rest.indexOf(u'|');
    // The closing bar is required: in "A|B" the name is A, while B stays in the rest and every
    // later field comes out empty.
    if (bar < 0)
        return QString();
    QString field = rest.left(bar).toString();
    rest = rest.mid(bar + 1);
    return field;
}

} // namespace

FillResult fill(const QByteArray& cacheBytes) {
    FillResult result;
    const QString text = cp1251::decode(cacheBytes);
    for (const QString& line : textlines::split(text)) {
        QStringView rest(line);
        ServerEntry row;
        // Each call consumes its field from the rest, so the order of these calls is the column
        // order of the file.
        row.name = takeField(rest);
        row.host = takeField(rest);
        row.port = takeField(rest);
        row.online = takeField(rest);
        const QString iconField = takeField(rest);
        // Appended before the icon is converted, so that a failing row still reaches the caller
        // with its four texts and no icon.
        result.rows.append(row);
        try {
            result.rows.last().icon = intconv::toInt(iconField);
        } catch (const ConversionError& e) {
            result.error = e.text();
            return result;
        }
    }
    // Reached only when every line converted; a cache with no lines therefore gives this single
    // row.
    result.rows.append(localNetworkRow());
    return result;
}

} // namespace serverlist
