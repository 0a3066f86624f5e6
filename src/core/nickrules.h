#pragma once

#include <QString>

// When two nicks are the same nick for the chat server: a nick that only differs from
// another in blanks at its ends or between words, in letter case, in invisible soft hyphens,
// or in a Cyrillic letter drawn like a Latin one (о/o, А/A, р/p, ...) cannot be told apart on
// screen, so it would let one user pass for another or for the server's staff.
namespace nickrules {

// The form under which nicks are compared: blanks trimmed and runs of blanks made one, soft
// hyphens removed, case folded, and every look-alike letter mapped to one Latin letter
// (the capital I and the small l, alike in many fonts, both to i).
QString key(const QString& nick);

// Whether a and b are the same nick.
bool same(const QString& a, const QString& b);

// Whether nick is the same as one of wire::reservedNicks().
bool isReserved(const QString& nick);

} // namespace nickrules
