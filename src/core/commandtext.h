#pragma once

#include <QString>

namespace wire {

// Would a client without framing take this text, found at the end of a command (after its
// last ";"), as a further command of its own? It does for the whole text "Ban" or "UnBan"
// and for a text that starts with "#" and a capital Latin letter. A server never lets such
// a text reach a legacy client unchanged.
bool wouldReadAsCommand(const QString& text);

// A relayed command as a legacy client may get it: when the text after its last ";" would
// read as a command, one blank goes before that text; any other command is unchanged.
QString defusedForLegacy(const QString& command);

} // namespace wire
