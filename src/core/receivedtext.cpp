/*
 * Makes received text fit to show in two separate passes: visibleControls() swaps control
 * characters for symbols but keeps CR and LF, so markContinuations() can still find the line
 * breaks and prefix what follows them.
 */
#include "core/receivedtext.h"

namespace receivedtext {

namespace {
char16_t visible(char16_t u) {
    if (u == u'\t' || u == u'\r' || u == u'\n')
        return u;
    // The symbols lie in the order of the codes: 0x00 gives U+2400, 0x1B gives U+241B.
    if (u < 0x20)
        return char16_t(0x2400 + u);
    if (u == 0x7F)
        return char16_t(0x2421);
    if (u == 0x98)
        return char16_t(0xFFFD);
    return u;
}
} // namespace

QString visibleControls(QString text) {
    // Changed in place, from the first character to change on: a text with no control
    // characters is handed back as it came.
    const QChar* const data = text.constData();
    qsizetype i = 0;
    while (i < text.size() && visible(data[i].unicode()) == data[i].unicode())
        ++i;
    if (i == text.size())
        return text;
    // The non-const data() detaches a shared buffer, so it waits until a change is certain.
    QChar* out = text.data();
    for (; i < text.size(); ++i)
        out[i] = QChar(visible(out[i].unicode()));
    return text;
}

QString continuationPrefix() {
    return QStringLiteral("  ") + QChar(kContinuationMark) + QLatin1Char(' ');
}

QString markContinuations(QString line) {
    if (!line.contains(u'\r') && !line.contains(u'\n'))
        return line;
    const QString prefix = continuationPrefix();
    QString out;
    out.reserve(line.size() + 16);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c != u'\r' && c != u'\n') {
            out.append(c);
            continue;
        }
        // CR LF is one break; without the skip its LF would add a second, empty continuation line.
        if (c == u'\r' && i + 1 < line.size() && line.at(i + 1) == u'\n')
            ++i;
        out.append(QLatin1String("\r\n"));
        out.append(prefix);
    }
    return out;
}

} // namespace receivedtext
