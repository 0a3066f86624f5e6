#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The Windows-1251 edge: every byte on the wire and in the text files is one character of
// this code page. Conversion happens only here.
namespace cp1251 {

// Bytes to text. Every byte gives exactly one character; a NUL byte gives U+0000 and is kept.
QString decode(const QByteArray& bytes);

// Text to bytes. A character the code page lacks becomes "?".
QByteArray encode(const QString& text);

// The characters of text the code page lacks, each once, in the order they first appear (a
// character outside the basic plane is one entry of two UTF-16 units).
QStringList missingCharacters(const QString& text);

// Line breaks: a lone LF becomes CR LF (CR LF stays as it is).
QString toCrLf(const QString& text);

} // namespace cp1251
