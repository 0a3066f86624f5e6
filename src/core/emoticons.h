#pragma once

#include <QList>
#include <QString>
#include <array>

namespace emoticons {

// The sixteen codes the composer inserts; the index is also the picture index of both sets.
inline constexpr int kCount = 16;
extern const std::array<const char*, kCount> Codes;

// One piece of a rendered chat line, in order.
struct Piece {
    enum Kind { Text, Picture, ReadOnlyOn, ReadOnlyOff } kind;
    QString text;   // Text: the run (never empty); Picture: the code as it was written
    int index = -1; // Picture: emoticon index 0..15
    bool operator==(const Piece&) const = default;
};

// Scans one line for emoticon codes and the read-only phrases. A NUL ends the line.
// Codes: the one that ends earliest wins, the longest among those ending at the same
// character; codes never overlap. The text of a web link (weblinks::find) holds no code: it
// stays whole inside its text run. A phrase event comes before the text run that holds it.
// Linear in the length of the line.
QList<Piece> scan(const QString& line);

} // namespace emoticons
