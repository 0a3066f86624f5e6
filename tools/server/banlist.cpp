/*
 * Holds bans in memory, one for each nick key, and carries them to and from a JSON state file. A
 * ban ends at a wall-clock time in milliseconds, with 0 for no end. Lookups pass over ended bans
 * without erasing them, while put(), ban() and unban() erase them before their own change. Changes
 * stay in memory until save() is called, and load() replaces what memory holds. With an empty file
 * name both succeed and touch no file.
 */
#include "banlist.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/nickrules.h"
#include "statefile.h"

namespace {

// A state file is a handful of bans; anything much larger is not ours.
constexpr qint64 kMaxStateFile = 4 * 1024 * 1024;

// Wall-clock time, because the end times are stored and must keep their meaning after a restart.
qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

BanList::BanList(QString stateFile) : stateFile_(std::move(stateFile)) {}

// The test for 0 comes first, or a ban without end would count as long past. The end itself is
// already outside the ban.
bool BanList::expired(const Ban& ban, qint64 at) {
    return ban.untilMs != 0 && ban.untilMs <= at;
}

// erase() returns the entry after the erased one, so the iterator moves on only when the entry is
// kept.
void BanList::dropExpired() {
    const qint64 at = now();
    for (auto it = bans_.begin(); it != bans_.end();)
        it = expired(it.value(), at) ? bans_.erase(it) : std::next(it);
}

std::optional<BanList::Ban> BanList::ofNick(const QString& nick) const {
    const auto it = bans_.constFind(nickrules::key(nick));
    if (it == bans_.constEnd() || expired(*it, now()))
        return std::nullopt;
    return *it;
}

// Takes the end time as it stands, where ban() works it out from a duration. An entry under the
// same nick key is replaced.
void BanList::put(const Ban& ban) {
    dropExpired();
    bans_.insert(nickrules::key(ban.nick), ban);
}

QList<BanList::Ban> BanList::all() const {
    QList<Ban> out;
    const qint64 at = now();
    for (const Ban& b : bans_)
        if (!expired(b, at))
            out << b;
    return out;
}

// A negative duration means no end. Otherwise 60000 at time 1000000 gives an end of 1060000. A
// second ban of the same nick replaces the first, even if it ends sooner.
void BanList::ban(const QString& nick, const QString& address, qint64 durationMs) {
    dropExpired();
    Ban entry{nick, address, durationMs < 0 ? 0 : now() + durationMs};
    // A timed ban of no time at all still has an end.
    if (durationMs == 0)
        entry.untilMs = now();
    bans_.insert(nickrules::key(nick), entry);
}

// Ended bans go first, so true means that a ban still in force was lifted.
bool BanList::unban(const QString& nick) {
    dropExpired();
    return bans_.remove(nickrules::key(nick)) > 0;
}

std::optional<BanList::Ban> BanList::find(const QString& nick, const QString& address) const {
    const qint64 at = now();
    const auto byNick = bans_.constFind(nickrules::key(nick));
    if (byNick != bans_.constEnd() && !expired(byNick.value(), at))
        return byNick.value();
    // Bans without an address hold an empty one, so an empty address would match any of them.
    if (!address.isEmpty())
        for (const Ban& ban : bans_)
            if (ban.address == address && !expired(ban, at))
                return ban;
    return std::nullopt;
}

qint64 BanList::remainingMs(const Ban& ban) {
    if (ban.untilMs == 0)
        return -1;
    // Held at 0 because -1 means no end: a ban that ended a moment ago must not look permanent.
    return std::max<qint64>(0, ban.untilMs - now());
}

// The error pointer must be valid, as each failure writes to it. After a failure the list is empty
// or holds just the entries before the bad one, so a save() then would overwrite the file with
// less than it had.
bool BanList::load(QString* error) {
    bans_.clear();
    if (stateFile_.isEmpty())
        return true;
    const QByteArray name = QFile::encodeName(stateFile_);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No file yet is an empty list, not an error.
        if (errno == ENOENT)
            return true;
        *error = errno == ELOOP ? QStringLiteral("a symbolic link: files of the state folder are "
                                                 "never followed")
                                : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QFile file;
    // Once open, the QFile closes the descriptor, so the returns further down need not. If opening
    // fails it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    // One byte more than allowed is asked for, to tell a file of exactly 4194304 bytes, which
    // passes, from a longer one.
    const QByteArray bytes = file.read(kMaxStateFile + 1);
    if (bytes.size() > kMaxStateFile) {
        *error = QStringLiteral("too large (over %1 MiB) for a ban list").arg(kMaxStateFile >> 20);
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    const QJsonValue list = document.object().value(QLatin1String("bans"));
    // An object without "bans" is taken as an empty list; "bans" of another type is refused.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !(list.isArray() || list.isUndefined())) {
        *error = QStringLiteral("not a ban list");
        return false;
    }
    const qint64 at = now();
    int index = 0;
    for (const QJsonValue value : list.toArray()) {
        ++index;
        // A ban that cannot be read is an error: dropping it would free whom it held.
        const QJsonObject o = value.toObject();
        const QJsonValue nick = o.value(QLatin1String("nick"));
        const QJsonValue address = o.value(QLatin1String("address"));
        const QJsonValue until = o.value(QLatin1String("until"));
        QString problem;
        if (!value.isObject())
            problem = QStringLiteral("not an object");
        else if (!nick.isString() || nick.toString().isEmpty())
            problem = QStringLiteral("\"nick\" is not a non-empty text");
        else if (!address.isUndefined() && !address.isString())
            problem = QStringLiteral("\"address\" is not a text");
        else if (!until.isUndefined() && (!until.isDouble() || until.toDouble() < 0))
            problem = QStringLiteral("\"until\" is not a time in milliseconds");
        // The nick and the problem are filled in by one arg() call, so a "%3" inside a nick is not
        // taken for a place to fill.
        if (!problem.isEmpty()) {
            *error =
                QStringLiteral("ban %1%2: %3")
                    .arg(index)
                    .arg(nick.isString() ? QStringLiteral(" (%1)").arg(nick.toString()) : QString(),
                         problem);
            return false;
        }
        // A missing "address" becomes empty and a missing "until" becomes 0, a ban without end;
        // save() leaves both out in just these cases.
        Ban ban{nick.toString(), address.toString(), qint64(until.toDouble())};
        if (!expired(ban, at))
            bans_.insert(nickrules::key(ban.nick), ban);
    }
    return true;
}

bool BanList::save(QString* error) const {
    if (stateFile_.isEmpty())
        return true;
    const qint64 at = now();
    QJsonArray list;
    for (const Ban& ban : bans_) {
        if (expired(ban, at))
            continue;
        QJsonObject o{{QStringLiteral("nick"), ban.nick}};
        if (!ban.address.isEmpty())
            o.insert(QStringLiteral("address"), ban.address);
        if (ban.untilMs != 0)
            o.insert(QStringLiteral("until"), double(ban.untilMs));
        list.append(o);
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("bans"), list}}).toJson();
    // Replaced atomically: a new file beside it, then renamed over it. The rename replaces a
    // symbolic link itself, never the file it points to.
    const QByteArray name = QFile::encodeName(stateFile_);
    // In the same folder, since rename() cannot cross file systems. A leftover from an interrupted
    // save is removed first, as O_EXCL refuses an existing file.
    const QByteArray temporary = name + ".new";
    ::unlink(temporary.constData());
    const int fd =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && statefile::writeAndSync(fd, bytes);
    // Kept before close() can change errno.
    int err = errno;
    if (fd >= 0)
        ::close(fd);
    // Renamed only after a complete write, so a failed save leaves the old file as it was.
    if (ok && ::rename(temporary.constData(), name.constData()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        *error = QString::fromLocal8Bit(std::strerror(err));
    }
    return ok;
}
