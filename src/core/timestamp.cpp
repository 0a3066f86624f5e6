#include "core/timestamp.h"

namespace {
// A number without a leading zero; the fields of a time have at most two digits.
void appendSmall(QString& out, int n) {
    if (n < 0 || n > 99) { // an invalid time's -1
        out.append(QString::number(n));
        return;
    }
    if (n >= 10)
        out.append(QChar(char16_t(u'0' + n / 10)));
    out.append(QChar(char16_t(u'0' + n % 10)));
}
} // namespace

// Every received text takes a stamp: built digit by digit, without a format string to parse.
QString chatTimeStamp(const QTime& time) {
    QString stamp;
    stamp.reserve(8);
    appendSmall(stamp, time.hour());
    stamp.append(QLatin1Char(':'));
    appendSmall(stamp, time.minute());
    stamp.append(QLatin1Char(':'));
    appendSmall(stamp, time.second());
    return stamp;
}
