#pragma once

#include <QString>

// The server's log lines on standard error. Lines about refusals and failures can come as
// fast as someone can open connections, so they go through a limit: at most one a second for
// each kind of line and address. The lines left out are counted; the count is written with
// the next line of that kind and address, or by flushCounts() once such lines have stopped
// for a second.
// Safe to call from any thread.
namespace serverlog {

void line(const QString& text);
// kind names the sort of line ("refused", "TLS handshake failed", ...); address is the peer's.
void limited(const QString& kind, const QString& address, const QString& text);
// Writes the counts of lines left out where such lines have stopped for a second, and forgets
// those records (call about once a second).
void flushCounts();

} // namespace serverlog
