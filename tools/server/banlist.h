#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// The bans the server keeps: by nick (under the nick rules, so a ban on "bob" holds for "BOB"
// and "bоb" too) and, for a ban given with the address, by the address the nick was
// connected from. A timed ban ends by itself. With a state folder the list is kept in one
// file there, replaced atomically on every change, so it survives a restart.
class BanList {
public:
    struct Ban {
        QString nick;       // as the operator typed it
        QString address;    // empty when only the nick is banned
        qint64 untilMs = 0; // end in milliseconds since the epoch; 0 for a ban without end
    };

    // stateFile empty: the list lives only as long as the process.
    explicit BanList(QString stateFile = {});

    // Reads the state file (a missing file is an empty list). False with a reason when it
    // cannot be read or is not a ban list.
    bool load(QString* error);
    // Writes the state file; false with a reason when it cannot be written.
    bool save(QString* error) const;

    // durationMs < 0: without end. Replaces an earlier ban of the same nick.
    void ban(const QString& nick, const QString& address, qint64 durationMs);
    // False when no ban held for that nick.
    bool unban(const QString& nick);
    // The ban of exactly this nick (under the nick rules), if one holds; and one put as it is
    // (a ban given on another node of the room).
    std::optional<Ban> ofNick(const QString& nick) const;
    void put(const Ban& ban);
    // Every ban that holds.
    QList<Ban> all() const;

    // The ban that holds now for a nick or for an address, if any.
    std::optional<Ban> find(const QString& nick, const QString& address) const;
    // Milliseconds a ban has left; -1 for a ban without end.
    static qint64 remainingMs(const Ban& ban);

    QString stateFile() const { return stateFile_; }

private:
    static bool expired(const Ban& ban, qint64 at);
    void dropExpired();

    QString stateFile_;
    QHash<QString, Ban> bans_; // by the nick's key (nickrules::key)
};
