#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace serverlist {

// The list icons: 0 globe, 1 prohibition sign, 2 house, 3 gear, 4 two networked computers.
// Any other number shows no picture.
constexpr int kIconCount = 5;

// One row of the server list. A row whose icon field failed to convert has no icon.
struct ServerEntry {
    QString name;
    QString host;
    QString port;
    QString online;
    std::optional<qint32> icon;

    bool operator==(const ServerEntry&) const = default;
};

// "Локальная сеть", localhost, 2009, "Нет данных", icon 4.
ServerEntry localNetworkRow();

// The nine rows a new connect dialog starts with, the local network first.
QList<ServerEntry> builtInRows();

// The outcome of filling the list from the cache file. On success the rows end with the
// local network row and error is empty. When a line's icon field is not a whole number the
// fill stops there: rows holds the rows before it and the failing row (four texts, no
// icon), no local network row, and error holds the conversion's own text.
struct FillResult {
    QList<ServerEntry> rows;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Fills from the bytes of the cache file: Windows-1251 text, one server per line, lines
// ended by CR LF or LF; each line is five fields each ended by "|" (name, host, port,
// online, icon), nothing trimmed, anything after the fifth "|" ignored.
FillResult fill(const QByteArray& cacheBytes);

} // namespace serverlist
