#pragma once

#include <QByteArray>
#include <QList>

// The client's side of roster changes (wire::rosterOffer()): a client that took the offer
// gets its first roster ("#U") and versions list ("#L") whole and then one command per
// change (wire::memberJoined, wire::memberLeft); a newer whole pair may still come at any
// time and replaces what the client holds. Lists keeps the two lists below whoever handles
// received texts and gives, after each change, the whole "#U" and "#L" texts the server would
// have sent instead. Bytes are Windows-1251 as on the wire; nicks are compared byte for byte.
namespace rosterdelta {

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
