/*
 * Checks whether a text has the shape of a command and uses that check to decide where a blank
 * goes in.
 */
#include "core/commandtext.h"

#include "core/wire.h"

namespace wire {

bool wouldReadAsCommand(const QString& text) {
    if (text == wire::ban() || text == wire::unban())
        return true;
    return text.size() >= 2 && text[0] == QLatin1Char('#') && text[1] >= QLatin1Char('A') &&
           text[1] <= QLatin1Char('Z');
}

QString defusedForLegacy(const QString& command) {
    const qsizetype semicolon = command.lastIndexOf(QLatin1Char(';'));
    if (semicolon < 0 || !wouldReadAsCommand(command.mid(semicolon + 1)))
        return command;
    QString out = command;
    // "x;#A" becomes "x; #A", whose tail no longer starts with "#".
    out.insert(semicolon + 1, QLatin1Char(' '));
    return out;
}

} // namespace wire
