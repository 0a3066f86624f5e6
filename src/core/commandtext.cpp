#include "commandtext.h"

namespace wire {

bool wouldReadAsCommand(const QString& text) {
    if (text == QLatin1String("Ban") || text == QLatin1String("UnBan"))
        return true;
    return text.size() >= 2 && text[0] == QLatin1Char('#') && text[1] >= QLatin1Char('A') &&
           text[1] <= QLatin1Char('Z');
}

} // namespace wire
