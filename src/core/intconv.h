#pragma once

#include <QString>
#include <QtGlobal>

namespace intconv {

// The standard integer conversion used for every number that is received or typed:
// optional leading blanks, an optional "+" or "-", then decimal digits; "$", "x", "X" or
// "0x" in front of the digits makes them hexadecimal. The whole text must be the number
// (a trailing blank or line break fails) and it must fit a signed 32-bit integer.
// Throws ConversionError with a message that names the text.
qint32 toInt(const QString& text);

// The same rules; returns false instead of throwing.
bool tryToInt(const QString& text, qint32* value);

} // namespace intconv
