#pragma once

#include <QByteArray>
#include <QList>

// Rosters that carry only what changed, for framed connections. After the switch to
// netstrings the server offers rosterOffer() ("#Qroster") as a netstring by itself; a client
// that answers exactly that, before its nick, gets the first roster ("#U") and versions list
// ("#L") whole, and after that one command per change: joined() for a member who came,
// left() for one who went (a rename is a leave, then a join). A newer whole "#U"/"#L" pair may
// still come at any time and replaces what the client holds. Bytes are Windows-1251 as on the
// wire; nicks are compared byte for byte.
namespace rosterdelta {

QByteArray rosterOffer(); // "#Qroster"

// "#Q+" nick ";" version: the member joins at the end of the roster.
QByteArray joined(const QByteArray& nick, const QByteArray& version);
// "#Q-" nick: the member leaves.
QByteArray left(const QByteArray& nick);

bool isChange(const QByteArray& text);

// The client's copy of the roster and the versions list, kept below whoever handles received
// texts: it takes every "#U", "#L" and change, and after a change gives the whole "#U" and
// "#L" texts the server would have sent instead.
class Lists {
public:
    // Takes a received text. True when it was a change (then rosterText() and versionsText()
    // are the lists after it); a "#U" or "#L" is recorded and handed on as it is (false).
    bool take(const QByteArray& text);

    QByteArray rosterText() const;   // "#U" nick ";" ...
    QByteArray versionsText() const; // "#L" entry ";" ...
    void clear();

private:
    QList<QByteArray> nicks_;
    QList<QByteArray> versions_;
};

} // namespace rosterdelta
