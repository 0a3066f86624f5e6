#pragma once

#include <QString>
#include <QtGlobal>

// Keeps the console quiet about conditions a desktop program expects: no sound server or
// audio device, no per-user runtime folder. Those messages come from Qt and its audio
// back end, not from the program, and the program already answers them its own way (a
// cue that cannot play gives the system beep). Every other message goes on to the handler
// that was installed before, so real faults are still reported.
//
// Call first thing in main(), before the application object exists.
void installMessageFilter();

// True for a message the filter drops (exposed so that the rule can be checked directly).
bool isExpectedConditionMessage(QtMsgType type, const QMessageLogContext& context,
                                const QString& message);
