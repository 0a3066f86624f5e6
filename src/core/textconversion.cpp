#include "core/textconversion.h"

#include "core/textlines.h"

#include <array>

namespace textconversion {

namespace {

// The 32 letters А..Я (U+0410..U+042F) in order, then Ё; each table gives the upper-case
// and the lower-case letter's result. The lower-case letters are U+0430..U+044F and ё.
struct CyrillicRow {
    const char* upper;
    const char* lower;
};

// clang-format off
constexpr std::array<CyrillicRow, 33> TranslitTable = {{
    {"A", "a"}, {"B", "b"}, {"V", "v"}, {"G", "g"}, {"D", "d"}, {"E", "e"}, {"Zh", "zh"},
    {"Z", "z"}, {"I", "i"}, {"Y", "y"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"},
    {"O", "o"}, {"P", "p"}, {"R", "r"}, {"S", "s"}, {"T", "t"}, {"U", "u"}, {"F", "f"},
    {"Ch", "ch"}, {"Z", "z"}, {"Ch", "ch"}, {"Sh", "sh"}, {"Ch", "ch"}, {"'", "'"},
    {"Y", "y"}, {"'", "'"}, {"E", "e"}, {"Yu", "yu"}, {"Ya", "ya"},
    {"Ye", "ye"}, // Ё ё
}};

constexpr std::array<CyrillicRow, 33> RuToEnTable = {{
    {"F", "f"}, {",", ","}, {"D", "d"}, {"U", "u"}, {"L", "l"}, {"T", "t"}, {";", ";"},
    {"P", "p"}, {"B", "b"}, {"Q", "q"}, {"R", "r"}, {"K", "k"}, {"V", "v"}, {"Y", "y"},
    {"J", "j"}, {"G", "g"}, {"H", "h"}, {"C", "c"}, {"N", "n"}, {"E", "e"}, {"A", "a"},
    {"[", "["}, {"W", "w"}, {"X", "x"}, {"I", "i"}, {"O", "o"}, {"]", "]"}, {"S", "s"},
    {"M", "m"}, {"\"", "\""}, {".", "."}, {"Z", "z"},
    {"`", "`"}, // Ё ё
}};

// The Russian letter on the key of each Latin letter A..Z, as an offset from А (U+0410);
// lower case gives the lower-case letter.
constexpr std::array<int, 26> EnToRuLetters = {
    20, 8, 17, 2, 19, 0, 15, 16, 24, 14, 11, 4, 28, 18, 25, 7, 9, 10, 27, 5, 3, 12, 22, 23,
    13, 31,
};
// clang-format on

constexpr char16_t kCapitalYo = u'\u0401';
constexpr char16_t kSmallYo = u'\u0451';

// The row index of a Cyrillic letter and whether it is upper case, or -1.
int cyrillicRow(char16_t c, bool* upper) {
    if (c >= u'\u0410' && c <= u'\u042F') {
        *upper = true;
        return c - u'\u0410';
    }
    if (c >= u'\u0430' && c <= u'\u044F') {
        *upper = false;
        return c - u'\u0430';
    }
    if (c == kCapitalYo || c == kSmallYo) {
        *upper = c == kCapitalYo;
        return 32;
    }
    return -1;
}

QString byCyrillicTable(QStringView text, const std::array<CyrillicRow, 33>& table) {
    QString out;
    out.reserve(text.size() + text.size() / 4);
    for (const QChar ch : text) {
        bool upper = false;
        const int row = cyrillicRow(ch.unicode(), &upper);
        if (row < 0)
            out.append(ch);
        else
            out.append(QLatin1StringView(upper ? table[row].upper : table[row].lower));
    }
    return out;
}

char16_t russianLetter(int offset, bool upper) {
    return char16_t((upper ? u'\u0410' : u'\u0430') + offset);
}

// The Russian letter for one US key character, or the character itself.
char16_t enToRu(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return russianLetter(EnToRuLetters[c - u'A'], true);
    if (c >= u'a' && c <= u'z')
        return russianLetter(EnToRuLetters[c - u'a'], false);
    switch (c) {
    case u'`':
        return kSmallYo;
    case u'~':
        return kCapitalYo;
    case u'[':
        return u'х';
    case u'{':
        return u'Х';
    case u']':
        return u'ъ';
    case u'}':
        return u'Ъ';
    case u';':
        return u'ж';
    case u':':
        return u'Ж';
    case u',':
        return u'б';
    case u'<':
        return u'Б';
    case u'.':
        return u'ю';
    case u'>':
        return u'Ю';
    case u'"':
        return u'э';
    case u'@':
        return u'Э';
    default:
        return c;
    }
}

} // namespace

QString translit(QStringView text) {
    return byCyrillicTable(text, TranslitTable);
}

QString layoutRuToEn(QStringView text) {
    return byCyrillicTable(text, RuToEnTable);
}

QString layoutEnToRu(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    for (const QChar ch : text)
        *dst++ = enToRu(ch.unicode());
    return out;
}

QString applyByLines(const QString& text, Converter convert, QStringView lineEnd) {
    QString out;
    for (const QString& line : textlines::split(text)) {
        out += convert(line);
        out += lineEnd;
    }
    return out;
}

bool englishButtonFor(QStringView layoutName) {
    return layoutName == kUsEnglishLayout;
}

Converter recodeConverter(bool englishButtonDown) {
    return englishButtonDown ? &layoutEnToRu : &layoutRuToEn;
}

} // namespace textconversion
