#pragma once

#include <functional>

class QObject;

// SIGTERM (a session manager at logout), SIGINT and SIGHUP end the program through its
// ordinary exit instead of killing it. The handler only writes a byte into a socket pair;
// a notifier on the GUI thread reads it and calls onSignal there, once. A second signal
// while that exit runs (or hangs) ends the program at once, with the signal's usual effect.
// The notifier belongs to parent.
void installExitSignals(QObject* parent, std::function<void()> onSignal);
