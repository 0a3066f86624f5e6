#pragma once

#include <QByteArray>

class QIODevice;

namespace historytail {

// The last count lines of a text file, read from its end: only as much of the file as those
// lines take is read. Lines end with CR LF, a lone LF or a lone CR; a line break after the
// last line does not make a line of its own (it stays with the bytes returned). Whole lines
// only: the result starts at the file's start or right after a line break. A file with no
// more than count lines comes back whole; count 0 or less gives nothing. A read that fails
// gives nothing.
QByteArray lastLines(QIODevice& file, int count);

} // namespace historytail
