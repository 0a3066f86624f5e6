/*
 * Holds the members in a list and, beside it, a queue of encoded join and leave commands. Adding,
 * removing and clearing update both and mark the cached whole lists stale. Those are encoded at
 * the next request, so several changes in a row cost one encoding.
 */
#include "roster.h"

#include "core/cp1251.h"
#include "core/wire.h"

// Does not look for the nick first: to rename or update a member, remove the old entry before
// adding, or both stay listed.
void Roster::add(const QString& nick, const QString& version) {
    members_.append({nick, version});
    changes_.append(wire::memberJoined(cp1251::encode(nick), cp1251::encode(version)));
    built_ = false;
}

bool Roster::remove(const QString& nick) {
    const qsizetype at = indexOf(nick);
    if (at < 0)
        return false;
    members_.removeAt(at);
    changes_.append(wire::memberLeft(cp1251::encode(nick)));
    built_ = false;
    return true;
}

void Roster::clear() {
    for (const Member& m : std::as_const(members_))
        changes_.append(wire::memberLeft(cp1251::encode(m.nick)));
    members_.clear();
    built_ = false;
}

qsizetype Roster::indexOf(const QString& nick) const {
    for (qsizetype i = 0; i < members_.size(); ++i)
        if (members_[i].nick == nick)
            return i;
    return -1;
}

QStringList Roster::nicks() const {
    QStringList out;
    out.reserve(members_.size());
    for (const Member& m : members_)
        out << m.nick;
    return out;
}

void Roster::build() const {
    if (built_)
        return;
    QStringList nicks;
    QStringList versions;
    nicks.reserve(members_.size());
    versions.reserve(members_.size());
    for (const Member& m : members_) {
        nicks << m.nick;
        versions << m.version;
    }
    roster_ = cp1251::encode(wire::roster(nicks));
    versions_ = cp1251::encode(wire::versions(versions));
    built_ = true;
}

// The reference is to the cache, which the next build after a change overwrites.
const QByteArray& Roster::rosterBytes() const {
    build();
    return roster_;
}

const QByteArray& Roster::versionBytes() const {
    build();
    return versions_;
}

QList<QByteArray> Roster::takeChanges() {
    return std::exchange(changes_, {});
}
