/*
 * Converts between UTF-16 text and single bytes with one table of 64 characters and two ranges
 * handled by arithmetic. Decoding indexes the table directly; encoding and the search for missing
 * characters use a sorted copy built from it at compile time, so the two directions cannot drift
 * apart. Those two also sort characters by the same tests, so what missingCharacters lists is what
 * encode replaces with "?". A change to the tests in one must be made in the other.
 */
#include "core/cp1251.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace cp1251 {

namespace {

// Bytes 0x80..0xBF. 0xC0..0xFF are U+0410..U+044F in order; below 0x80 the code page is
// ASCII. 0x98 has no character in the code page; it decodes to U+0098, as the system's own
// conversion does, so every byte still gives one character and survives a round trip.
// clang-format off
constexpr std::array<char16_t, 64> High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};
// clang-format on

using Reverse = std::array<std::pair<char16_t, unsigned char>, High.size()>;

// The same 64 characters sorted by code point, for the encoder's binary search.
constexpr Reverse makeReverse() {
    Reverse r{};
    for (std::size_t i = 0; i < High.size(); ++i)
        r[i] = {High[i], static_cast<unsigned char>(0x80 + i)};
    // Pairs compare by character first, and each keeps its byte when moved: U+0402, first in High,
    // still carries 0x80.
    std::sort(r.begin(), r.end());
    return r;
}

constexpr Reverse kReverseHigh = makeReverse();

constexpr char kUnknown = '?';

bool inHigh(char16_t u) {
    const auto it = std::lower_bound(
        kReverseHigh.begin(), kReverseHigh.end(), u,
        [](const std::pair<char16_t, unsigned char>& e, char16_t c) { return e.first < c; });
    // The search stops at the first entry not below u, which may be a larger character or the end,
    // so both cases are ruled out.
    return it != kReverseHigh.end() && it->first == u;
}

} // namespace

QStringList missingCharacters(const QString& text) {
    QStringList missing;
    QSet<QString> seen;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80 || (u >= 0x0410 && u <= 0x044F))
            continue;
        QString character(text[i]);
        // A surrogate pair is joined into one entry; a half without its partner goes through the
        // table test and is listed alone.
        if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            character += text[++i];
        } else if (inHigh(u)) {
            continue;
        }
        if (!seen.contains(character)) {
            seen.insert(character);
            missing.append(character);
        }
    }
    return missing;
}

QString decode(const QByteArray& bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes) {
        // Where char is signed, byte 0xE0 would be negative and pass for ASCII without this cast.
        // As 0xE0 it gives 0x0410 + 0x20, U+0430.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            *out++ = b;
        else if (b < 0xC0)
            *out++ = High[b - 0x80];
        else
            *out++ = char16_t(0x0410 + (b - 0xC0));
    }
    return text;
}

QByteArray encode(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) {
            bytes.append(char(u));
        } else if (u >= 0x0410 && u <= 0x044F) {
            bytes.append(char(0xC0 + (u - 0x0410)));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // One character outside the basic plane: one "?", not one per half.
            bytes.append(kUnknown);
            ++i;
        } else {
            const auto it = std::lower_bound(kReverseHigh.begin(), kReverseHigh.end(), u,
                                             [](const std::pair<char16_t, unsigned char>& e,
                                                char16_t c) { return e.first < c; });
            // U+0451 stands at index 56 of High, so it becomes byte 0x80 + 56, 0xB8.
            bytes.append(it != kReverseHigh.end() && it->first == u ? char(it->second) : kUnknown);
        }
    }
    return bytes;
}

QString toCrLf(const QString& text) {
    QString out;
    // Counting every LF gives the most CRs that can be added, so the loop never outgrows the
    // reserved space.
    out.reserve(text.size() + text.count(u'\n'));
    QChar previous;
    for (const QChar c : text) {
        // previous holds the last input character, not an inserted CR, and starts as null, so a
        // leading LF gets its CR too. Two LFs in a row become two CR LF pairs.
        if (c == u'\n' && previous != u'\r')
            out.append(u'\r');
        out.append(c);
        previous = c;
    }
    return out;
}

} // namespace cp1251
