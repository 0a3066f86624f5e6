#include "cluster.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include <nats/nats.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "core/nickrules.h"

namespace {

QByteArray encodeBan(const BanList::Ban& ban) {
    return QJsonDocument(QJsonObject{{QStringLiteral("nick"), ban.nick},
                                     {QStringLiteral("address"), ban.address},
                                     {QStringLiteral("until"), QString::number(ban.untilMs)}})
        .toJson(QJsonDocument::Compact);
}

bool decodeBan(const QByteArray& value, BanList::Ban* ban) {
    const QJsonObject o = QJsonDocument::fromJson(value).object();
    ban->nick = o.value(QLatin1String("nick")).toString();
    ban->address = o.value(QLatin1String("address")).toString();
    ban->untilMs = o.value(QLatin1String("until")).toString().toLongLong();
    return !ban->nick.isEmpty();
}

// Opens the bucket, making it when it is not there yet.
natsStatus openBucket(kvStore** kv, jsCtx* js, const QByteArray& name, int replicas) {
    natsStatus s = js_KeyValue(kv, js, name.constData());
    if (s == NATS_OK)
        return s;
    kvConfig cfg;
    kvConfig_Init(&cfg);
    cfg.Bucket = name.constData();
    cfg.History = 1;
    cfg.Replicas = replicas;
    s = js_CreateKeyValue(kv, js, &cfg);
    if (s != NATS_OK) // another node made it meanwhile
        s = js_KeyValue(kv, js, name.constData());
    return s;
}

void log(const QString& line) {
    QTextStream(stderr) << line << Qt::endl;
}

QString statusText(natsStatus s) {
    return QString::fromUtf8(natsStatus_GetText(s));
}

// Room names go into subjects and bucket names, which take only these characters.
QString safeName(const QString& room) {
    QString out;
    for (const QChar c : room) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        out += plain ? QString(c) : QString::number(c.unicode(), 16).prepend(u'x');
    }
    return out;
}

// A sameness key (any text) as a bucket key.
QByteArray bucketKey(const QString& key) {
    return "n" +
           key.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString fromBucketKey(const QByteArray& key) {
    return QString::fromUtf8(QByteArray::fromBase64(
        key.mid(1), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A member in the bucket: lines of node, announced, since, version, the address it is
// connected from, then the nick (a nick holds no line break).
QByteArray encodeMember(const Cluster::Member& m) {
    return (m.node + u'\n' + (m.announced ? u'1' : u'0') + u'\n' + QString::number(m.since) +
            u'\n' + m.version + u'\n' + m.address + u'\n' + m.nick)
        .toUtf8();
}

bool decodeMember(const QByteArray& value, Cluster::Member* m) {
    const QList<QByteArray> parts = value.split('\n');
    if (parts.size() != 6)
        return false;
    m->node = QString::fromUtf8(parts[0]);
    m->announced = parts[1] == "1";
    m->since = parts[2].toLongLong();
    m->version = QString::fromUtf8(parts[3]);
    m->address = QString::fromUtf8(parts[4]);
    m->nick = QString::fromUtf8(parts[5]);
    return !m->nick.isEmpty();
}

// Messages on the room's subject: a kind, the sending node, then fields, one a line, the
// last running to the end (a command may hold line breaks).
constexpr char kPublic = 'P';
constexpr char kDirected = 'T';
constexpr char kAll = 'A';
constexpr char kHeartbeat = 'H';
constexpr char kResend = 'R';

} // namespace

struct Cluster::Shared {
    QPointer<Cluster> owner;
    natsConnection* connection = nullptr;
    jsCtx* js = nullptr;
    kvStore* nicks = nullptr;
    kvStore* bans = nullptr;
    kvWatcher* banWatch = nullptr;
    natsSubscription* subscription = nullptr;
    std::atomic<bool> stopping{false};

    // Runs fn on the owner's thread, unless it is gone or stopping.
    template <typename F> void post(F fn) {
        if (stopping)
            return;
        Cluster* o = owner.data();
        if (o)
            QMetaObject::invokeMethod(o, std::move(fn), Qt::QueuedConnection);
    }
};

void Cluster::natsMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* shared = static_cast<Shared*>(closure);
    QByteArray subject(natsMsg_GetSubject(msg));
    QByteArray data(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
    natsMsg_Destroy(msg);
    Cluster* owner = shared->owner.data();
    shared->post([owner, subject, data] { owner->onMessage(subject, data); });
}

void Cluster::natsDisconnected(natsConnection*, void* closure) {
    auto* shared = static_cast<Shared*>(closure);
    Cluster* owner = shared->owner.data();
    shared->post([owner] { owner->onDisconnected(); });
}

void Cluster::natsReconnected(natsConnection*, void* closure) {
    auto* shared = static_cast<Shared*>(closure);
    Cluster* owner = shared->owner.data();
    shared->post([owner] { owner->onReconnected(); });
}

Cluster::Cluster(const Settings& settings, QObject* parent)
    : QObject(parent), settings_(settings), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    node_ = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
    subjectBase_ = "tolvane." + safeName(settings_.room).toUtf8();
    clock_.start();
    heartbeat_.setInterval(kHeartbeatMs);
    connect(&heartbeat_, &QTimer::timeout, this, &Cluster::heartbeat);
    sweep_.setInterval(kHeartbeatMs / 2);
    connect(&sweep_, &QTimer::timeout, this, &Cluster::sweep);
}

Cluster::~Cluster() {
    stop();
}

bool Cluster::start(QString* error) {
    natsOptions* opts = nullptr;
    natsStatus s = natsOptions_Create(&opts);
    std::vector<QByteArray> urls;
    urls.reserve(size_t(settings_.urls.size()));
    for (const QString& url : settings_.urls)
        urls.push_back(url.toUtf8());
    std::vector<const char*> servers;
    servers.reserve(urls.size());
    for (const QByteArray& url : urls)
        servers.push_back(url.constData());
    if (s == NATS_OK)
        s = natsOptions_SetServers(opts, servers.data(), int(servers.size()));
    if (s == NATS_OK)
        s = natsOptions_SetTimeout(opts, 2000);
    // The servers are tried in the order given, so the nearest can come first.
    if (s == NATS_OK)
        s = natsOptions_SetNoRandomize(opts, true);
    // A server that stops closes the connection at once; one cut off by the network is noticed
    // within a few seconds (not sooner: a loaded machine answers late). Reconnects go on for
    // ever.
    if (s == NATS_OK)
        s = natsOptions_SetPingInterval(opts, 2000);
    if (s == NATS_OK)
        s = natsOptions_SetMaxPingsOut(opts, 3);
    if (s == NATS_OK)
        s = natsOptions_SetMaxReconnect(opts, -1);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectWait(opts, 250);
    if (s == NATS_OK)
        s = natsOptions_SetReconnectBufSize(opts, 32 * 1024 * 1024);
    // A node delivers its own clients' commands itself.
    if (s == NATS_OK)
        s = natsOptions_SetNoEcho(opts, true);
    if (s == NATS_OK)
        s = natsOptions_SetName(opts, "tolvane-server");
    if (s == NATS_OK)
        s = natsOptions_SetDisconnectedCB(opts, &Cluster::natsDisconnected, shared_.get());
    if (s == NATS_OK)
        s = natsOptions_SetReconnectedCB(opts, &Cluster::natsReconnected, shared_.get());
    if (s == NATS_OK)
        s = natsConnection_Connect(&shared_->connection, opts);
    natsOptions_Destroy(opts);
    if (s != NATS_OK) {
        *error = QStringLiteral("cannot reach NATS at %1: %2")
                     .arg(settings_.urls.join(u','), statusText(s));
        return false;
    }
    jsOptions jsOpts;
    jsOptions_Init(&jsOpts);
    jsOpts.Wait = 3000;
    s = natsConnection_JetStream(&shared_->js, shared_->connection, &jsOpts);
    const QByteArray base = "tolvane_" + safeName(settings_.room).toUtf8();
    // Kept on three servers when the room names three or more, so that one of them may stop.
    const int replicas = settings_.urls.size() >= 3 ? 3 : 1;
    if (s == NATS_OK)
        s = openBucket(&shared_->nicks, shared_->js, base + "_nicks", replicas);
    if (s == NATS_OK)
        s = openBucket(&shared_->bans, shared_->js, base + "_bans", replicas);
    // The bans that hold come before the first client.
    if (s == NATS_OK)
        s = kvStore_WatchAll(&shared_->banWatch, shared_->bans, nullptr);
    while (s == NATS_OK) {
        kvEntry* entry = nullptr;
        s = kvWatcher_Next(&entry, shared_->banWatch, 5000);
        if (s != NATS_OK || !entry)
            break;
        BanList::Ban ban;
        const QByteArray value(static_cast<const char*>(kvEntry_Value(entry)),
                               kvEntry_ValueLen(entry));
        if (kvEntry_Operation(entry) == kvOp_Put && decodeBan(value, &ban)) {
            bans_.insert(QByteArray(kvEntry_Key(entry)), ban);
            initialBans_ << ban;
        }
        kvEntry_Destroy(entry);
    }
    if (s != NATS_OK) {
        *error = QStringLiteral("NATS at %1 gives no key-value bucket (is JetStream on? "
                                "nats-server -js): %2")
                     .arg(settings_.urls.join(u','), statusText(s));
        stop();
        return false;
    }
    s = natsConnection_Subscribe(&shared_->subscription, shared_->connection,
                                 subjectBase_.constData(), &Cluster::natsMessage, shared_.get());
    if (s == NATS_OK)
        s = natsConnection_Flush(shared_->connection);
    if (s != NATS_OK) {
        *error = QStringLiteral("cannot subscribe at NATS: %1").arg(statusText(s));
        stop();
        return false;
    }
    worker_ = new QThread(this);
    workerContext_ = new QObject;
    workerContext_->moveToThread(worker_);
    connect(worker_, &QThread::finished, workerContext_, &QObject::deleteLater);
    worker_->start();
    connected_ = true;
    started_ = true;
    watcher_ = std::thread([this] { watchLoop(); });
    banWatcher_ = std::thread([this] { watchBans(); });
    heartbeat();
    heartbeat_.start();
    sweep_.start();
    return true;
}

void Cluster::stop() {
    // A node that stops in order frees its nicks at once.
    if (connected_ && shared_->nicks)
        for (auto it = own_.cbegin(); it != own_.cend(); ++it)
            kvStore_Delete(shared_->nicks, bucketKey(it.key()).constData());
    own_.clear();
    heartbeat_.stop();
    sweep_.stop();
    shared_->stopping = true;
    if (watcher_.joinable())
        watcher_.join();
    if (banWatcher_.joinable())
        banWatcher_.join();
    if (shared_->banWatch) {
        kvWatcher_Destroy(shared_->banWatch);
        shared_->banWatch = nullptr;
    }
    if (shared_->bans) {
        kvStore_Destroy(shared_->bans);
        shared_->bans = nullptr;
    }
    if (worker_) {
        worker_->quit();
        worker_->wait();
        worker_ = nullptr;
    }
    if (shared_->subscription) {
        natsSubscription_Unsubscribe(shared_->subscription);
        natsSubscription_Destroy(shared_->subscription);
        shared_->subscription = nullptr;
    }
    if (shared_->nicks) {
        kvStore_Destroy(shared_->nicks);
        shared_->nicks = nullptr;
    }
    if (shared_->js) {
        jsCtx_Destroy(shared_->js);
        shared_->js = nullptr;
    }
    if (shared_->connection) {
        natsConnection_Close(shared_->connection);
        natsConnection_Destroy(shared_->connection);
        shared_->connection = nullptr;
    }
    connected_ = false;
}

// The watch of the nicks bucket, on a thread of its own: the current values first (ended by
// an empty entry), then every change, all in revision order. The watch is kept across
// reconnects: libnats' ordered consumer behind it makes itself again where the server lost it
// and goes on after the last revision delivered, so nothing changed meanwhile is missed.
// (It is never destroyed while NATS may be resetting it: that races inside libnats.)
void Cluster::watchLoop() {
    std::shared_ptr<Shared> shared = shared_;
    kvWatcher* watcher = nullptr;
    while (!shared->stopping) {
        if (!watcher && kvStore_WatchAll(&watcher, shared->nicks, nullptr) != NATS_OK) {
            watcher = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        kvEntry* entry = nullptr;
        const natsStatus s = kvWatcher_Next(&entry, watcher, 250);
        if (s == NATS_TIMEOUT)
            continue;
        if (s != NATS_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        Cluster* owner = shared->owner.data();
        if (!entry) {
            shared->post([owner] { owner->onInitialDone(); });
            continue;
        }
        const QByteArray key(kvEntry_Key(entry));
        const QByteArray value(static_cast<const char*>(kvEntry_Value(entry)),
                               kvEntry_ValueLen(entry));
        const quint64 revision = kvEntry_Revision(entry);
        const bool deleted = kvEntry_Operation(entry) != kvOp_Put;
        kvEntry_Destroy(entry);
        shared->post([owner, key, value, revision, deleted] {
            owner->onEntry(fromBucketKey(key), value, revision, deleted);
        });
    }
    if (watcher)
        kvWatcher_Destroy(watcher);
}

// Changes of the bans, on a thread of their own (kept across reconnects as the nick watch).
void Cluster::watchBans() {
    std::shared_ptr<Shared> shared = shared_;
    while (!shared->stopping) {
        kvEntry* entry = nullptr;
        const natsStatus s = kvWatcher_Next(&entry, shared->banWatch, 250);
        if (s == NATS_TIMEOUT || (s == NATS_OK && !entry))
            continue;
        if (s != NATS_OK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const QByteArray key(kvEntry_Key(entry));
        const QByteArray value(static_cast<const char*>(kvEntry_Value(entry)),
                               kvEntry_ValueLen(entry));
        const bool deleted = kvEntry_Operation(entry) != kvOp_Put;
        kvEntry_Destroy(entry);
        Cluster* owner = shared->owner.data();
        shared->post([owner, key, value, deleted] { owner->onBanEntry(key, value, deleted); });
    }
}

void Cluster::onBanEntry(const QByteArray& key, const QByteArray& value, bool deleted) {
    BanList::Ban ban;
    if (deleted) {
        const auto it = bans_.constFind(key);
        if (it == bans_.constEnd())
            return;
        ban = *it;
        bans_.erase(it);
        emit banChanged(ban, true);
        return;
    }
    if (!decodeBan(value, &ban))
        return;
    bans_.insert(key, ban);
    emit banChanged(ban, false);
}

void Cluster::putBan(const BanList::Ban& ban) {
    writeBan(bucketKey(nickrules::key(ban.nick)), ban);
}

void Cluster::deleteBan(const QString& nick) {
    writeBan(bucketKey(nickrules::key(nick)), std::nullopt);
}

// A ban given (or lifted: none) on this node goes into the bucket; one that cannot be written
// (NATS away) is written again on the next reconnect.
void Cluster::writeBan(const QByteArray& key, const std::optional<BanList::Ban>& ban) {
    unwrittenBans_.insert(key, ban);
    if (!connected_)
        return;
    const QByteArray value = ban ? encodeBan(*ban) : QByteArray();
    std::shared_ptr<Shared> shared = shared_;
    QPointer<Cluster> self(this);
    runOnWorker([shared, self, key, value, ban] {
        const natsStatus s = ban ? kvStore_Put(nullptr, shared->bans, key.constData(),
                                               value.constData(), int(value.size()))
                                 : kvStore_Delete(shared->bans, key.constData());
        if (s != NATS_OK) {
            shared->post([self, key, ban] {
                self->retryLater([self, key] {
                    const auto it = self->unwrittenBans_.constFind(key);
                    if (it != self->unwrittenBans_.constEnd())
                        self->writeBan(key, *it);
                });
            });
            return;
        }
        shared->post([self, key, ban] {
            // Written, unless a newer change of the same nick waits.
            const auto it = self->unwrittenBans_.constFind(key);
            if (it != self->unwrittenBans_.constEnd() && bool(*it) == bool(ban) &&
                (!ban || encodeBan(**it) == encodeBan(*ban)))
                self->unwrittenBans_.erase(it);
        });
    });
}

void Cluster::runOnWorker(std::function<void()> job) {
    if (worker_)
        QMetaObject::invokeMethod(workerContext_, std::move(job), Qt::QueuedConnection);
}

void Cluster::claim(const QString& key, const QString& nick, const QString& address,
                    const std::function<void(bool)>& done) {
    Member m;
    m.nick = nick;
    m.address = address;
    m.node = node_;
    m.since = QDateTime::currentMSecsSinceEpoch();
    if (!connected_) {
        // Cut off from the room: this node decides alone, and claims again on its return.
        const bool free = !members_.contains(key);
        if (free) {
            own_.insert(key, m);
            members_.insert(key, m);
        }
        QTimer::singleShot(0, this, [done, free] { done(free); });
        return;
    }
    const QByteArray k = bucketKey(key);
    const QByteArray value = encodeMember(m);
    std::shared_ptr<Shared> shared = shared_;
    QPointer<Cluster> self(this);
    runOnWorker([shared, k, value, done, self, key, m] {
        uint64_t revision = 0;
        const natsStatus s = kvStore_Create(&revision, shared->nicks, k.constData(),
                                            value.constData(), int(value.size()));
        shared->post([self, done, key, m, revision, ok = s == NATS_OK] {
            if (ok) {
                Member own = m;
                own.revision = revision;
                self->own_.insert(key, own);
            }
            done(ok);
        });
    });
}

void Cluster::announce(const QString& key, const QString& version) {
    auto it = own_.find(key);
    if (it == own_.end())
        return;
    it->announced = true;
    it->version = version;
    if (!connected_) {
        const auto shown = members_.constFind(key);
        if (shown != members_.constEnd() && shown->announced)
            emit memberLeft(shown->nick);
        members_.insert(key, *it);
        emit memberAnnounced(it->nick, it->version);
        return;
    }
    const QByteArray k = bucketKey(key);
    const QByteArray value = encodeMember(*it);
    std::shared_ptr<Shared> shared = shared_;
    runOnWorker([shared, k, value] {
        kvStore_Put(nullptr, shared->nicks, k.constData(), value.constData(), int(value.size()));
    });
}

void Cluster::release(const QString& key) {
    if (!own_.remove(key))
        return;
    // Gone from this node's roster at once; the others learn it from the bucket.
    removeMember(key);
    freeKey(key);
}

// Deletes this node's key from the bucket; while NATS is away, on the reconnect.
void Cluster::freeKey(const QString& key) {
    if (!connected_) {
        unfreed_.insert(key);
        return;
    }
    const QByteArray k = bucketKey(key);
    std::shared_ptr<Shared> shared = shared_;
    QPointer<Cluster> self(this);
    runOnWorker([shared, self, k, key] {
        if (kvStore_Delete(shared->nicks, k.constData()) != NATS_OK)
            shared->post([self, key] {
                self->retryLater([self, key] {
                    if (!self->own_.contains(key))
                        self->freeKey(key);
                });
            });
    });
}

const Cluster::Member* Cluster::remoteByNick(const QString& nick) const {
    for (const Member& m : members_)
        if (m.node != node_ && m.announced && m.nick == nick)
            return &m;
    return nullptr;
}

const Cluster::Member* Cluster::remoteByKey(const QString& key) const {
    const auto it = members_.constFind(key);
    return it != members_.constEnd() && it->node != node_ && it->announced ? &*it : nullptr;
}

bool Cluster::heldElsewhere(const QString& key) const {
    const auto it = members_.constFind(key);
    return it != members_.constEnd() && it->node != node_;
}

QList<Cluster::Member> Cluster::ordered() const {
    QList<Member> out;
    for (const Member& m : members_)
        if (shown(m))
            out << m;
    std::sort(out.begin(), out.end(),
              [](const Member& a, const Member& b) { return a.revision < b.revision; });
    return out;
}

void Cluster::onEntry(const QString& key, const QByteArray& value, quint64 revision, bool deleted) {
    Member m;
    const bool valid = !deleted && decodeMember(value, &m);
    m.revision = revision;
    if (syncing_) {
        if (valid)
            syncMembers_.insert(key, m);
        else
            syncMembers_.remove(key);
        return;
    }
    const auto mine = own_.constFind(key);
    if (mine != own_.constEnd()) {
        // Freed by a node that took this one for gone: claimed again. Written by another
        // node (both held it while cut off): the claim decides who joined first.
        if (!valid) {
            reclaim(key);
            return;
        }
        if (m.node != node_)
            reclaim(key);
    }
    if (!keySeen_.contains(key))
        keySeen_.insert(key, clock_.elapsed());
    const auto old = members_.constFind(key);
    if (old != members_.constEnd() && shown(*old))
        emit memberLeft(old->nick);
    if (!valid) {
        members_.remove(key);
        keySeen_.remove(key);
        return;
    }
    members_.insert(key, m);
    if (shown(m))
        emit memberAnnounced(m.nick, m.version);
}

// Cut off from NATS, the room is this node's members; the others are kept for the return.
bool Cluster::shown(const Member& m) const {
    return m.announced && (connected_ || m.node == node_);
}

void Cluster::onInitialDone() {
    if (!syncing_)
        return;
    syncing_ = false;
    members_ = std::exchange(syncMembers_, {});
    // Claims made before the watch began stand as this node knows them.
    for (auto it = own_.cbegin(); it != own_.cend(); ++it)
        if (!members_.contains(it.key()))
            members_.insert(it.key(), it.value());
    const qint64 now = clock_.elapsed();
    keySeen_.clear();
    for (auto it = members_.cbegin(); it != members_.cend(); ++it)
        keySeen_.insert(it.key(), now);
    emit rosterReset(ordered());
}

// Every command a node publishes carries its number (counted per node); a receiver hands on
// each in order, holds what comes after a gap and asks the sender for what is missing, and
// the heartbeat tells the last number, so that a message lost while a NATS server stopped is
// sent again.
void Cluster::onMessage(const QByteArray&, const QByteArray& data) {
    if (data.size() < 18 || data[17] != '\n')
        return;
    const char kind = data[0];
    const QString from = QString::fromLatin1(data.mid(1, 16));
    if (from == node_)
        return;
    const qint64 now = clock_.elapsed();
    lastHeard_.insert(from, now);
    QByteArray rest = data.mid(18);
    const qsizetype end = rest.indexOf('\n');
    const quint64 number = rest.left(end < 0 ? rest.size() : end).toULongLong();
    rest = end < 0 ? QByteArray() : rest.mid(end + 1);
    Origin& o = origins_[from];
    if (kind == kResend) {
        // "node \n first \n last": what this node is asked to send again.
        const QList<QByteArray> f = rest.split('\n');
        if (f.size() == 3 && QString::fromLatin1(f[0]) == node_)
            resend(f[1].toULongLong(), f[2].toULongLong());
        return;
    }
    if (kind == kHeartbeat) {
        // The sender's last number: whatever this node has not handed on up to it was lost
        // (also when later commands are held: the answer to an earlier request may be lost
        // too).
        if (!o.known) {
            o.known = true;
            o.last = number;
        } else if (number > o.last) {
            askAgain(from, o, number);
        }
        return;
    }
    if (!o.known) {
        o.known = true;
        o.last = number - 1;
    }
    if (number <= o.last)
        return; // already handed on
    o.held.emplace(number, std::make_pair(kind, rest));
    handOnHeld(o);
    if (!o.held.empty())
        askAgain(from, o, o.held.begin()->first - 1);
}

// Hands on what follows the last number handed on without a gap; a gap closed ends its
// asking.
void Cluster::handOnHeld(Origin& o) {
    while (!o.held.empty() && o.held.begin()->first == o.last + 1) {
        const auto [k, body] = o.held.begin()->second;
        o.held.erase(o.held.begin());
        ++o.last;
        handOn(k, body);
    }
    if (o.held.empty()) {
        o.askedAt = -1;
        o.gapSince = -1;
    }
}

// Asks the sender for the commands after the last one handed on up to upTo, again at most
// every kAskAgainMs while the gap stays open; after kGapKeptMs the gap is given up (the
// sender keeps only its newest commands) and what follows it is handed on.
void Cluster::askAgain(const QString& node, Origin& o, quint64 upTo) {
    const qint64 now = clock_.elapsed();
    if (o.gapSince < 0) {
        o.gapSince = now;
    } else if (now - o.gapSince > kGapKeptMs) {
        o.last = o.held.empty() ? upTo : o.held.begin()->first - 1;
        handOnHeld(o);
        o.askedAt = -1;
        o.gapSince = -1;
        return;
    }
    if (o.askedAt >= 0 && now - o.askedAt < kAskAgainMs)
        return;
    o.askedAt = now;
    requestResend(node, o.last + 1, upTo);
}

void Cluster::requestResend(const QString& node, quint64 first, quint64 last) {
    publishNumbered(
        kResend, (node + u'\n' + QString::number(first) + u'\n' + QString::number(last)).toUtf8(),
        false);
}

void Cluster::resend(quint64 first, quint64 last) {
    for (const Sent& sent : sentLog_)
        if (sent.number >= first && sent.number <= last)
            publish(subjectBase_, sent.data);
}

void Cluster::handOn(char kind, const QByteArray& body) {
    if (kind == kAll) {
        emit allReceived(QString::fromUtf8(body));
        return;
    }
    const qsizetype first = body.indexOf('\n');
    if (first < 0)
        return;
    if (kind == kPublic) {
        emit publicReceived(QString::fromUtf8(body.left(first)),
                            QString::fromUtf8(body.mid(first + 1)));
        return;
    }
    const qsizetype second = body.indexOf('\n', first + 1);
    if (kind == kDirected && second > 0)
        emit directedReceived(QString::fromUtf8(body.left(first)),
                              QString::fromUtf8(body.mid(first + 1, second - first - 1)),
                              QString::fromUtf8(body.mid(second + 1)));
}

void Cluster::publish(const QByteArray& subject, const QByteArray& data) {
    if (shared_->connection)
        natsConnection_Publish(shared_->connection, subject.constData(), data.constData(),
                               int(data.size()));
}

// counted: a command of the room, numbered and kept for resending; otherwise the current
// number goes along (heartbeats, requests).
void Cluster::publishNumbered(char kind, const QByteArray& body, bool counted) {
    if (counted)
        ++sent_;
    const QByteArray data =
        kind + node_.toLatin1() + '\n' + QByteArray::number(sent_) + '\n' + body;
    if (counted) {
        sentLog_.push_back({sent_, data});
        while (sentLog_.size() > kSentKept)
            sentLog_.pop_front();
    }
    publish(subjectBase_, data);
}

void Cluster::publishPublic(const QString& sender, const QString& command) {
    publishNumbered(kPublic, (sender + u'\n' + command).toUtf8(), true);
}

void Cluster::publishTo(const QString& target, const QString& sender, const QString& command) {
    publishNumbered(kDirected, (target + u'\n' + sender + u'\n' + command).toUtf8(), true);
}

void Cluster::publishToAll(const QString& command) {
    publishNumbered(kAll, command.toUtf8(), true);
}

void Cluster::heartbeat() {
    publishNumbered(kHeartbeat, {}, false);
}

void Cluster::removeMember(const QString& key) {
    const auto it = members_.find(key);
    if (it == members_.end())
        return;
    if (it->announced)
        emit memberLeft(it->nick);
    members_.erase(it);
    keySeen_.remove(key);
}

// Members of nodes not heard for a while leave the room; their nicks are freed in the
// bucket (by every node that notices: deleting twice is harmless).
void Cluster::sweep() {
    if (!connected_ || syncing_)
        return;
    const qint64 now = clock_.elapsed();
    QStringList gone;
    for (auto it = members_.cbegin(); it != members_.cend(); ++it) {
        if (it->node == node_)
            continue;
        const qint64 heard = std::max(lastHeard_.value(it->node, -1), keySeen_.value(it.key(), 0));
        if (now - heard > kHeartbeatTimeoutMs)
            gone << it.key();
    }
    std::shared_ptr<Shared> shared = shared_;
    for (const QString& key : gone) {
        removeMember(key);
        const QByteArray k = bucketKey(key);
        runOnWorker([shared, k] { kvStore_Delete(shared->nicks, k.constData()); });
    }
}

void Cluster::onDisconnected() {
    if (!connected_)
        return;
    connected_ = false;
    log(QStringLiteral("lost the connection to NATS: serving this node's clients as a room of "
                       "their own until it is back"));
    emit rosterReset(ordered());
}

void Cluster::onReconnected() {
    if (connected_)
        return;
    connected_ = true;
    log(QStringLiteral("connected to NATS again: rejoining the room"));
    // The room as known before, with the changes made meanwhile following from the watch;
    // every node has a while to be heard again before its members are taken for gone.
    lastHeard_.clear();
    const qint64 now = clock_.elapsed();
    for (auto it = keySeen_.begin(); it != keySeen_.end(); ++it)
        it.value() = now;
    emit rosterReset(ordered());
    // What the other nodes published while this one was away is lost to it: ask each for all
    // it sent after the last command handed on here (its newest are kept for this).
    for (auto it = origins_.begin(); it != origins_.end(); ++it)
        if (it->known)
            requestResend(it.key(), it->last + 1, std::numeric_limits<quint64>::max());
    const auto unwritten = unwrittenBans_;
    for (auto it = unwritten.cbegin(); it != unwritten.cend(); ++it)
        writeBan(it.key(), it.value());
    const QSet<QString> unfreed = std::exchange(unfreed_, {});
    for (const QString& key : unfreed)
        if (!own_.contains(key))
            freeKey(key);
    rejoin();
}

// After a time cut off, this node's claims are made again.
void Cluster::rejoin() {
    for (auto it = own_.cbegin(); it != own_.cend(); ++it)
        reclaim(it.key());
}

// Claims a nick of this node's clients again in the bucket (after a time away from NATS, or
// when another node freed it taking this one for gone). When another node holds it meanwhile,
// the member who joined later loses it: this node here (nickLost), or the other, which learns
// it from the watch when this node takes the key over.
void Cluster::reclaim(const QString& key) {
    const auto it = own_.constFind(key);
    if (it == own_.constEnd() || !connected_)
        return;
    const Member& mine = *it;
    const QByteArray k = bucketKey(key);
    const QByteArray value = encodeMember(mine);
    std::shared_ptr<Shared> shared = shared_;
    QPointer<Cluster> self(this);
    runOnWorker([shared, self, key, k, value, mine] {
        bool lost = false;
        bool done = false;
        for (int attempt = 0; attempt < 3 && !done && !lost; ++attempt) {
            if (kvStore_Create(nullptr, shared->nicks, k.constData(), value.constData(),
                               int(value.size())) == NATS_OK) {
                done = true;
                break;
            }
            kvEntry* entry = nullptr;
            const natsStatus s = kvStore_Get(&entry, shared->nicks, k.constData());
            if (s == NATS_NOT_FOUND)
                continue; // deleted meanwhile: create it again
            if (s != NATS_OK || !entry)
                break; // JetStream not ready yet, or NATS away again: tried again later
            Member holder;
            const bool valid = decodeMember(
                QByteArray(static_cast<const char*>(kvEntry_Value(entry)), kvEntry_ValueLen(entry)),
                &holder);
            const uint64_t revision = kvEntry_Revision(entry);
            kvEntry_Destroy(entry);
            const bool ours = valid && holder.node == mine.node;
            if (!ours && valid &&
                std::pair(holder.since, holder.node) < std::pair(mine.since, mine.node)) {
                lost = true;
                break;
            }
            done = kvStore_Update(nullptr, shared->nicks, k.constData(), value.constData(),
                                  int(value.size()), revision) == NATS_OK;
        }
        shared->post([self, key, lost, done] {
            if (lost)
                self->loseNick(key);
            else if (!done)
                self->retryLater([self, key] { self->reclaim(key); });
        });
    });
}

// A bucket write that failed while NATS is there (JetStream still choosing its leader after
// a restart, say) is made again a moment later; one that failed with NATS away is made again
// on the reconnect.
void Cluster::retryLater(const std::function<void()>& job) {
    QTimer::singleShot(kRetryMs, this, [this, job] {
        if (connected_)
            job();
    });
}

void Cluster::loseNick(const QString& key) {
    if (own_.remove(key))
        emit nickLost(key);
}
