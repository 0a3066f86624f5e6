#include "banlist.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "core/nickrules.h"

namespace {

// A state file is a handful of bans; anything much larger is not ours.
constexpr qint64 kMaxStateFile = 4 * 1024 * 1024;

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

BanList::BanList(QString stateFile) : stateFile_(std::move(stateFile)) {}

bool BanList::expired(const Ban& ban, qint64 at) {
    return ban.untilMs != 0 && ban.untilMs <= at;
}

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

void BanList::ban(const QString& nick, const QString& address, qint64 durationMs) {
    dropExpired();
    Ban entry{nick, address, durationMs < 0 ? 0 : now() + durationMs};
    // A timed ban of no time at all still has an end.
    if (durationMs == 0)
        entry.untilMs = now();
    bans_.insert(nickrules::key(nick), entry);
}

bool BanList::unban(const QString& nick) {
    dropExpired();
    return bans_.remove(nickrules::key(nick)) > 0;
}

std::optional<BanList::Ban> BanList::find(const QString& nick, const QString& address) const {
    const qint64 at = now();
    const auto byNick = bans_.constFind(nickrules::key(nick));
    if (byNick != bans_.constEnd() && !expired(byNick.value(), at))
        return byNick.value();
    if (!address.isEmpty())
        for (const Ban& ban : bans_)
            if (ban.address == address && !expired(ban, at))
                return ban;
    return std::nullopt;
}

qint64 BanList::remainingMs(const Ban& ban) {
    if (ban.untilMs == 0)
        return -1;
    return std::max<qint64>(0, ban.untilMs - now());
}

bool BanList::load(QString* error) {
    bans_.clear();
    if (stateFile_.isEmpty())
        return true;
    QFile file(stateFile_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxStateFile), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not a ban list");
        return false;
    }
    const qint64 at = now();
    for (const QJsonValue value : document.object().value(QLatin1String("bans")).toArray()) {
        const QJsonObject o = value.toObject();
        Ban ban{o.value(QLatin1String("nick")).toString(),
                o.value(QLatin1String("address")).toString(),
                qint64(o.value(QLatin1String("until")).toDouble())};
        if (!ban.nick.isEmpty() && !expired(ban, at))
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
    QSaveFile file(stateFile_);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("bans"), list}}).toJson());
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
