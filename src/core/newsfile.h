#pragma once

#include <QByteArray>
#include <QString>

namespace newsfile {

// What the news label holds: the caption it shows and the link a click opens.
struct News {
    QString caption;
    QString link; // a web address without its scheme

    bool operator==(const News&) const = default;
};

// The caption and link the label shows until news has arrived.
News defaults();

// The news from the bytes of the cache file (Windows-1251, lines ended by CR LF or LF):
// line 1 is the caption, line 2 the link (empty when missing), later lines are ignored. An
// empty first line, or an empty file, gives the defaults.
News fromCache(const QByteArray& cacheBytes);

// The address a click on the label opens: "http://" followed by the link.
QString openAddress(const QString& link);

} // namespace newsfile
