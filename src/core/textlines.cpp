/*
 * Walks from one LF to the next and copies each line without its ending: "a\r\n\nb\n" gives "a",
 * "" and "b".
 */
#include "core/textlines.h"

namespace textlines {

QStringList split(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) {
            lines.append(text.mid(start).toString());
            break;
        }
        qsizetype lineEnd = end;
        // The bound keeps the look back inside the current line.
        if (lineEnd > start && text[lineEnd - 1] == u'\r')
            --lineEnd;
        lines.append(text.mid(start, lineEnd - start).toString());
        start = end + 1;
    }
    return lines;
}

} // namespace textlines
