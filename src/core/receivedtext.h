#pragma once

#include <QString>

// How text from the server is made safe to show: one received message must never pass for
// several, nor for the program's own lines.
namespace receivedtext {

// Control characters other than tab and the line breaks become their visible symbols
// (U+2400 onwards; DEL is U+2421), so that none is acted on and a NUL cuts nothing. The one
// byte of Windows-1251 without a character (decoded as U+0098) becomes U+FFFD.
QString visibleControls(QString text);

// What starts each line of a message after its first in the views and the history. The
// arrow cannot come from the wire (Windows-1251 has no such character).
inline constexpr char16_t kContinuationMark = u'↳';
QString continuationPrefix();

// A line built from received text, made one line of the view: every line break in it (CR LF,
// a lone CR or LF) is followed by the continuation prefix, so only its first line starts at
// the margin. Line breaks in the result are CR LF.
QString markContinuations(QString line);

} // namespace receivedtext
