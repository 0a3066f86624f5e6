#include "nickrules.h"

#include "wire.h"

namespace nickrules {

namespace {

// Looked at after case folding, so only small letters appear on the left.
char16_t latinLookAlike(char16_t c) {
    switch (c) {
    case u'а':
        return u'a';
    case u'в':
        return u'b';
    case u'е':
    case u'ё':
        return u'e';
    case u'к':
        return u'k';
    case u'м':
        return u'm';
    case u'н':
        return u'h';
    case u'о':
        return u'o';
    case u'р':
        return u'p';
    case u'с':
        return u'c';
    case u'т':
        return u't';
    case u'у':
        return u'y';
    case u'х':
        return u'x';
    case u'ѕ':
        return u's';
    case u'і':
        return u'i';
    case u'ј':
        return u'j';
    case u'һ':
        return u'h';
    case u'ԁ':
        return u'd';
    case u'ԛ':
        return u'q';
    case u'ԝ':
        return u'w';
    case u'l':
        return u'i';
    default:
        return c;
    }
}

} // namespace

QString key(const QString& nick) {
    // Soft hyphens go first: one at an end would otherwise keep the blank beside it.
    QString visible = nick;
    visible.remove(QChar(0x00AD));
    QString folded = visible.simplified().toCaseFolded();
    for (QChar& c : folded)
        c = QChar(latinLookAlike(c.unicode()));
    return folded;
}

bool same(const QString& a, const QString& b) {
    return key(a) == key(b);
}

bool isReserved(const QString& nick) {
    // The Cyrillic С is drawn as a C but is the letter S: "Сеrver" reads as "Server". Two
    // users' nicks are not the same for it, a staff nick is.
    QString readAsLatin = nick;
    readAsLatin.replace(QChar(0x0421), QLatin1Char('S')).replace(QChar(0x0441), QLatin1Char('s'));
    const QString k = key(nick);
    const QString read = key(readAsLatin);
    for (const QString& reserved : wire::reservedNicks())
        if (key(reserved) == k || key(reserved) == read)
            return true;
    return false;
}

} // namespace nickrules
