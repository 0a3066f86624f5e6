#include "core/receivedtext.h"

namespace receivedtext {

QString visibleControls(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\r' || u == u'\n')
            continue;
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
        else if (u == 0x98)
            c = QChar(char16_t(0xFFFD));
    }
    return out;
}

QString continuationPrefix() {
    return QStringLiteral("  ") + QChar(kContinuationMark) + QLatin1Char(' ');
}

QString markContinuations(const QString& line) {
    const QString prefix = continuationPrefix();
    QString out;
    out.reserve(line.size() + 16);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c != u'\r' && c != u'\n') {
            out.append(c);
            continue;
        }
        if (c == u'\r' && i + 1 < line.size() && line.at(i + 1) == u'\n')
            ++i;
        out.append(QLatin1String("\r\n"));
        out.append(prefix);
    }
    return out;
}

} // namespace receivedtext
