#pragma once

#include <QString>

namespace wire {

// Whether a client that has just removed a command's code would take text, the rest of that
// command, as a further command: the whole text "Ban" or "UnBan", or a text that starts with
// "#" and a capital Latin letter.
bool wouldReadAsCommand(const QString& text);

} // namespace wire
