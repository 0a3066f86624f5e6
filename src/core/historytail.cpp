#include "core/historytail.h"

#include <QIODevice>

namespace historytail {

QByteArray lastLines(QIODevice& file, int count) {
    if (count <= 0)
        return {};
    constexpr qint64 kChunk = 64 * 1024;
    const qint64 size = file.size();
    QByteArray tail; // the file's bytes from `from` to its end
    qint64 from = size;
    qsizetype at = -1; // the next byte to look at, going backwards through tail
    bool first = true; // a break at the very end ends the last line and is not counted
    int breaks = 0;
    for (;;) {
        // A LF at the start of what has been read may be the second half of a CR LF: the
        // byte before it is read first.
        if (at < 1 && from > 0) {
            const qint64 n = qMin(kChunk, from);
            from -= n;
            if (!file.seek(from))
                return {};
            const QByteArray chunk = file.read(n);
            if (chunk.size() != n)
                return {};
            tail.prepend(chunk);
            at += n;
            continue;
        }
        if (at < 0)
            return tail;
        const char c = tail.at(at);
        if (c != '\n' && c != '\r') {
            first = false;
            --at;
            continue;
        }
        const qsizetype lineStart = at + 1;
        if (c == '\n' && at > 0 && tail.at(at - 1) == '\r')
            --at;
        --at;
        if (first) {
            first = false;
            continue;
        }
        if (++breaks == count)
            return tail.mid(lineStart);
    }
}

} // namespace historytail
