/*
 * Formats a time of day unpadded; an invalid QTime gives -1:-1:-1.
 */
#include "core/timestamp.h"

QString chatTimeStamp(const QTime& time) {
    return QStringLiteral("%1:%2:%3").arg(time.hour()).arg(time.minute()).arg(time.second());
}
