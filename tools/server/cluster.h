#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <nats/nats.h>

#include "banlist.h"

class QThread;

// One room over several tolvane-server nodes, joined through NATS. Each node keeps its own
// clients; what the room shares goes through the NATS servers:
// - the nicks online, in a JetStream key-value bucket keyed by the nick's sameness key: a
//   join claims its key with the bucket's atomic create, so of two joins of the same nick on
//   two nodes exactly one wins; the bucket's revisions give every node the same roster order;
// - every relayed command, published once on the room's subject and delivered by each node
//   to its own clients;
// - a heartbeat of each node a second: a node not heard for HeartbeatTimeoutMs has left, and
//   the others remove its members and free their nicks.
//
// libnats calls back on its own threads; everything is handed to this object's thread with
// queued invocations, and the blocking key-value requests run on a worker thread of their
// own, their answers coming back the same way. No room state is touched off this thread.
class Cluster : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeartbeatMs = 1000;
    static constexpr int kHeartbeatTimeoutMs = 3000;

    struct Settings {
        QStringList urls; // nats://host:port
        QString room;
    };

    // One member of the room, as the bucket holds it.
    struct Member {
        QString nick;
        QString version;
        QString node;     // the node the member is connected to
        QString address;  // the address it is connected from
        qint64 since = 0; // ms since the epoch, when it joined
        bool announced = false;
        quint64 revision = 0;
    };

    explicit Cluster(const Settings& settings, QObject* parent = nullptr);
    ~Cluster() override;

    // Connects and opens the buckets. False (with a one-line reason) when NATS cannot be
    // reached or has no JetStream.
    bool start(QString* error);
    void stop();

    QString nodeId() const { return node_; }
    bool connected() const { return connected_; }

    // Claims the nick (its sameness key) for a client of this node connected from address;
    // done(true) when it is ours, done(false) when another holds it. Called back on this
    // thread.
    void claim(const QString& key, const QString& nick, const QString& address,
               const std::function<void(bool)>& done);
    // The claimed nick appears in the room with its version (again, when it changed).
    void announce(const QString& key, const QString& version);
    // The nick is free again.
    void release(const QString& key);

    // The member with that nick on another node, if any.
    const Member* remoteByNick(const QString& nick) const;
    // The member of another node whose nick is the same as this key, if any.
    const Member* remoteByKey(const QString& key) const;
    // A nick of another node the same as this key.
    bool heldElsewhere(const QString& key) const;

    // The room's bans, in a bucket of their own: kept by NATS across restarts of every node.
    // Those that held at start; then banChanged for each change made on any node.
    QList<BanList::Ban> initialBans() const { return initialBans_; }
    void putBan(const BanList::Ban& ban);
    void deleteBan(const QString& nick);

    // Relayed commands (text, converted at the nodes' edges).
    void publishPublic(const QString& sender, const QString& command);
    void publishTo(const QString& target, const QString& sender, const QString& command);
    void publishToAll(const QString& command);

signals:
    // The room's roster, in the order every node computes.
    void memberAnnounced(const QString& nick, const QString& version);
    void memberLeft(const QString& nick);
    // The whole roster changed at once (a rejoin, or NATS lost): these members, in order.
    void rosterReset(const QList<Cluster::Member>& members);
    // Commands from other nodes for this node's clients.
    void publicReceived(const QString& sender, const QString& command);
    void directedReceived(const QString& target, const QString& sender, const QString& command);
    void allReceived(const QString& command);
    // After a rejoin, a nick of this node was taken meanwhile elsewhere.
    void nickLost(const QString& key);
    // A ban given (lifted false) or lifted on some node.
    void banChanged(const BanList::Ban& ban, bool lifted);

public:
    struct Shared; // what libnats threads reach

private:
    static void natsMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure);
    static void natsDisconnected(natsConnection*, void* closure);
    static void natsReconnected(natsConnection*, void* closure);
    void watchLoop();
    void watchBans();
    void onBanEntry(const QByteArray& key, const QByteArray& value, bool deleted);
    void writeBan(const QByteArray& key, const std::optional<BanList::Ban>& ban);
    void onEntry(const QString& key, const QByteArray& value, quint64 revision, bool deleted);
    void onInitialDone();
    void onMessage(const QByteArray& subject, const QByteArray& data);
    void onDisconnected();
    void onReconnected();
    void sweep();
    void heartbeat();
    void runOnWorker(std::function<void()> job);
    void removeMember(const QString& key);
    QList<Member> ordered() const;
    void publish(const QByteArray& subject, const QByteArray& data);
    void publishNumbered(char kind, const QByteArray& body, bool counted);
    struct Origin {
        bool known = false;
        quint64 last = 0;                                    // the last number handed on
        std::map<quint64, std::pair<char, QByteArray>> held; // after a gap
        qint64 askedAt = -1;  // ms on clock_, the last request for the open gap
        qint64 gapSince = -1; // ms on clock_, when the open gap was noticed
    };
    static constexpr qint64 kAskAgainMs = 300;
    static constexpr qint64 kGapKeptMs = 5000;
    void handOnHeld(Origin& o);
    void askAgain(const QString& node, Origin& o, quint64 upTo);
    void requestResend(const QString& node, quint64 first, quint64 last);
    void resend(quint64 first, quint64 last);
    void handOn(char kind, const QByteArray& body);
    void rejoin();
    void reclaim(const QString& key);
    void loseNick(const QString& key);
    void freeKey(const QString& key);
    bool shown(const Member& m) const;
    static constexpr int kRetryMs = 500;
    void retryLater(const std::function<void()>& job);

    Settings settings_;
    QString node_;
    QByteArray subjectBase_;
    std::shared_ptr<Shared> shared_;
    QThread* worker_ = nullptr;
    QObject* workerContext_ = nullptr;
    std::thread watcher_;
    std::thread banWatcher_;
    QList<BanList::Ban> initialBans_;
    QHash<QByteArray, BanList::Ban> bans_; // by bucket key, as the bucket holds them
    // This node's ban changes not yet in the bucket (none: lifted), by bucket key.
    QHash<QByteArray, std::optional<BanList::Ban>> unwrittenBans_;
    bool connected_ = false;
    bool started_ = false;
    bool syncing_ = true;                // the initial values of the watch are coming
    QHash<QString, Member> members_;     // by key, every node's
    QHash<QString, Member> syncMembers_; // collected while syncing_
    QHash<QString, Member> own_;         // this node's claims, by key
    QSet<QString> unfreed_;              // keys released while NATS was away
    QHash<QString, qint64> lastHeard_;   // node -> ms on clock_
    // The commands this node published, the newest kept for resending.
    struct Sent {
        quint64 number;
        QByteArray data;
    };
    static constexpr size_t kSentKept = 20000;
    quint64 sent_ = 0;
    std::deque<Sent> sentLog_;
    QHash<QString, Origin> origins_;
    QHash<QString, qint64> keySeen_; // key -> ms on clock_ it was first seen
    QElapsedTimer clock_;
    QTimer heartbeat_;
    QTimer sweep_;
};
