#include "core/emoticons.h"

#include "core/weblinks.h"

#include <QStringView>

namespace emoticons {

const std::array<const char*, kCount> Codes = {
    ":-@", "8-)", ":,(", "(blush)", ":-&", ":-(", "O :-)", ":*",
    "LOL", ":-$", ":-x", ":-)",     ":-o", ":-p", ":-\\",  ";-)",
};

namespace {

struct Sequence {
    QStringView text;
    int index;
};

// Everything recognised in a received line: the sixteen codes and their variants. Sorted by
// length, longest first, so that the first hit at a position is the longest one ending there.
constexpr Sequence kRecognised[] = {
    {u"(blush)", 3}, {u"O :-)", 6}, {u":,-(", 2}, {u":-@", 0},  {u"8-)", 1},  {u":,(", 2},
    {u":-&", 4},     {u":-(", 5},   {u":-p", 13}, {u";-)", 15}, {u"LOL", 8},  {u":-D", 8},
    {u":-$", 9},     {u":-x", 10},  {u":-X", 10}, {u":-)", 11}, {u":-o", 12}, {u":-\\", 14},
    {u":-/", 14},    {u":@", 0},    {u":(", 5},   {u":*", 7},   {u":D", 8},   {u":)", 11},
};

// Recognises "read-only on" and "read-only off" one character at a time. Once
// "read-only o" has been seen the machine stays there: each further "n" is another "on" and
// each "ff" another "off", until a character that fits neither drops the match.
class PhraseMatcher {
public:
    // Feeds one character; previous is the character before it in the line (0 at the start).
    Piece::Kind feed(QChar c, QChar previous) {
        if (state_ == kAfterO) {
            if (c == u'n')
                return Piece::ReadOnlyOn;
            if (c == u'f') {
                state_ = kAfterOF;
                return Piece::Text;
            }
        } else if (state_ == kAfterOF) {
            if (c == u'f') {
                state_ = kAfterO;
                return Piece::ReadOnlyOff;
            }
        } else if (state_ > 0 && c == kPrefix[state_]) {
            ++state_;
            return Piece::Text;
        }
        // No match goes on; a new one may start here. "r" occurs only at the front of the
        // prefix, so nothing else can be carried over. A quote right before the first letter
        // keeps the phrase from counting.
        state_ = (c == u'r' && previous != u'"') ? 1 : 0;
        return Piece::Text; // Text: nothing recognised
    }

private:
    static constexpr QStringView kPrefix = u"read-only o";
    static constexpr int kAfterO = 11; // Prefix.size()
    static constexpr int kAfterOF = 12;
    int state_ = 0;
};

// Length of the longest recognised sequence that ends at end (exclusive) and starts no
// earlier than from, with its index; 0 when none does.
int matchEndingAt(QStringView line, qsizetype from, qsizetype end, int* index) {
    for (const Sequence& s : kRecognised) {
        const qsizetype start = end - s.text.size();
        if (start < from || line[end - 1] != s.text.back())
            continue;
        if (line.sliced(start, s.text.size()) == s.text) {
            *index = s.index;
            return int(s.text.size());
        }
    }
    return 0;
}

} // namespace

QList<Piece> scan(const QString& line) {
    QStringView text(line);
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text = text.left(nul);

    QList<Piece> pieces;
    QList<Piece> phrases; // events of the run being collected
    qsizetype runStart = 0;

    auto flushRun = [&](qsizetype end) {
        pieces.append(phrases);
        phrases.clear();
        if (end == runStart)
            return;
        // A line that is one run is shared, not copied.
        if (end - runStart == line.size())
            pieces.append(Piece{Piece::Text, line});
        else
            pieces.append(Piece{Piece::Text, text.sliced(runStart, end - runStart).toString()});
    };

    // A code may neither start nor end inside a link; the phrases are looked for everywhere.
    const QList<weblinks::Span> links = weblinks::find(text);
    auto link = links.cbegin();
    qsizetype codesFrom = 0;

    PhraseMatcher phrase;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const Piece::Kind event = phrase.feed(text[i], i > 0 ? text[i - 1] : QChar());
        if (event != Piece::Text)
            phrases.append(Piece{event, {}, -1});

        for (; link != links.cend() && i >= link->start + link->length; ++link)
            codesFrom = link->start + link->length;
        if (link != links.cend() && i >= link->start)
            continue;
        int index = -1;
        const int length = matchEndingAt(text, qMax(runStart, codesFrom), i + 1, &index);
        if (length > 0) {
            flushRun(i + 1 - length);
            pieces.append(
                Piece{Piece::Picture, text.sliced(i + 1 - length, length).toString(), index});
            runStart = i + 1;
        }
    }
    flushRun(text.size());
    return pieces;
}

} // namespace emoticons
