#include "core/intconv.h"

#include "core/errors.h"

#include <QCoreApplication>

namespace intconv {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Leading blanks, a sign, then a decimal or hexadecimal body that runs to the end.
// Decimal must fit [-2^31, 2^31-1]. Hexadecimal may use all 32 bits; values above
// 0x7FFFFFFF are taken as their two's complement, as the classic conversion does, and a
// minus sign negates that 32-bit value.
bool convert(const QString& text, qint32* value) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    if (i == n)
        return false; // no digits at all

    quint64 magnitude = 0;
    if (hex) {
        for (; i < n; ++i) {
            const int d = hexDigit(text[i]);
            if (d < 0)
                return false;
            magnitude = magnitude * 16 + quint64(d);
            if (magnitude > 0xFFFFFFFFull)
                return false;
        }
        const quint32 bits = quint32(magnitude);
        *value = qint32(negative ? 0u - bits : bits);
        return true;
    }

    const quint64 limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return false;
        magnitude = magnitude * 10 + quint64(u - u'0');
        if (magnitude > limit)
            return false;
    }
    *value = negative ? qint32(0u - quint32(magnitude)) : qint32(magnitude);
    return true;
}

} // namespace

qint32 toInt(const QString& text) {
    qint32 value = 0;
    if (!convert(text, &value))
        throw ConversionError(
            QCoreApplication::translate("intconv", "\"%1\" не является допустимым целым числом")
                .arg(text));
    return value;
}

bool tryToInt(const QString& text, qint32* value) {
    qint32 result = 0;
    if (!convert(text, &result))
        return false;
    if (value)
        *value = result;
    return true;
}

} // namespace intconv
