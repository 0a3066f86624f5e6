#include "chatserver.h"

#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

#include "cluster.h"
#include "core/commandtext.h"
#include "core/cp1251.h"
#include "core/nickrules.h"
#include "core/rosterdelta.h"
#include "core/wire.h"
#include "listenbacklog.h"
#include "serverlog.h"

namespace {

constexpr qsizetype kMaxNick = 64;
constexpr qsizetype kMaxVersion = 32;
constexpr int kMaxIgnored = 500;
constexpr qint64 kTypingWarningEveryMs = 60000;
// The per-address join rate: a burst of this many joins (or renames), then this many a minute.
constexpr TokenRate kJoinRate{6, 4 / 60.0};
// Past this many addresses with no connection the join rate's records are swept.
constexpr qsizetype kAddressSweepAt = 4096;
// How long after its answer to "#V" a newcomer appears (and gets its first roster).
constexpr int kAnnounceAfterVersionMs = 150;
// How long a new connection waits for the answer to the framing offer before "#N".
constexpr int kFramingAnswerWaitMs = 500;

void log(const QString& line) {
    serverlog::line(line);
}

// Connections that have not joined yet have this long to do it, less as their class fills:
// the whole time while it is empty, down to the least once it is three quarters full.
constexpr qint64 kJoinTimeMostMs = 30000;
constexpr qint64 kJoinTimeLeastMs = 5000;
// A joined client's netstring must be complete within this time of its first byte.
constexpr int kFrameTimeMs = 30000;
constexpr int kSweepEveryMs = 250;
// Handshakes: from one address a burst of this many, then this many a second; for the whole
// server a larger burst and rate.
constexpr TokenRate kHandshakeRate{4, 2};
constexpr TokenRate kServerHandshakeRate{100, 100};
// Waiting handshakes are served this often, so that they go one or two at a time instead of
// in bursts that would hold the room up.
constexpr int kHandshakeTurnMs = 10;

// Bytes that are no character: NUL and 0x98, the one byte Windows-1251 leaves unassigned.
// They become "?" before anything else looks at the command.
QByteArray withoutInvalidBytes(QByteArray bytes) {
    for (char& c : bytes)
        if (c == '\0' || static_cast<unsigned char>(c) == 0x98)
            c = '?';
    return bytes;
}

// Why a nick cannot join, or an empty string when it can.
QString nickProblem(const QString& nick) {
    // Blanks and soft hyphens alone show as no nick at all.
    if (nickrules::key(nick).isEmpty())
        return QStringLiteral("Ник не может быть пустым.");
    if (nick.contains(QLatin1Char(';')))
        return QStringLiteral("Ник не может содержать знак \";\".");
    if (nick.size() > kMaxNick)
        return QStringLiteral("Ник длиннее %1 знаков.").arg(kMaxNick);
    for (const QChar c : nick)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QStringLiteral("Ник не может содержать управляющие символы.");
    if (nickrules::isReserved(nick))
        return QStringLiteral("Ник \"%1\" зарезервирован.").arg(nick);
    return {};
}

QString takenText(const QString& nick) {
    return QStringLiteral("Ник \"%1\" уже занят. Выберите другой.").arg(nick);
}

// The address a peer is counted and banned under; an IPv4 peer of a dual-stack socket
// ("::ffff:1.2.3.4") counts as its IPv4 address.
QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// A version text is one entry of "#L": no ";" (it would split the entry), no line breaks.
QString cleanVersion(QString text) {
    text.truncate(kMaxVersion);
    for (QChar& c : text)
        if (c == QLatin1Char(';') || c.unicode() < 0x20)
            c = QLatin1Char('?');
    return text;
}

} // namespace

ChatServer::ChatServer(const Settings& settings, BanList& bans, QObject* parent)
    : QObject(parent), settings_(settings), bans_(bans) {
    clock_.start();
    connect(&sweepTimer_, &QTimer::timeout, this, &ChatServer::sweep);
    connect(&handshakeTimer_, &QTimer::timeout, this, &ChatServer::serveHandshakes);
    sweepTimer_.start(kSweepEveryMs);
    server_.setEncryptionOffered(offersEncryption());
    if (offersEncryption())
        handshakes_ = std::make_unique<HandshakePool>(settings_.handshakeThreads);
    connect(&server_, &QTcpServer::newConnection, this, &ChatServer::accept);
}

bool ChatServer::listen(const QHostAddress& address, quint16 port) {
    // A burst of joins must not overflow the queue of connections not yet accepted: a client
    // whose handshake is dropped there waits for "#N" in vain.
    server_.setListenBacklogSize(systemListenBacklog());
    return server_.listen(address, port);
}

QStringList ChatServer::nicks() const {
    return roster_.nicks();
}

int ChatServer::onlineCount() const {
    return roster_.size();
}

ClientSession* ChatServer::findOnline(const QString& nick) const {
    for (ClientSession* s : sessions_)
        if (s->joined() && !s->closing() && s->state().nick == nick)
            return s;
    return nullptr;
}

ClientSession* ChatServer::findSame(const QString& nick, const ClientSession* except) const {
    ClientSession* s = byNickKey_.value(nickrules::key(nick));
    return s && s != except && !s->closing() ? s : nullptr;
}

void ChatServer::saveBans() {
    QString error;
    if (!bans_.save(&error))
        log(QStringLiteral("cannot write the bans to %1: %2").arg(bans_.stateFile(), error));
}

void ChatServer::tellBan(ClientSession* session, const BanList::Ban& ban) {
    const qint64 left = BanList::remainingMs(ban);
    session->send(cp1251::encode(
        left < 0 ? wire::ban()
                 : wire::timedBan(QString::number(std::min<qint64>(left, 0x7fffffff)))));
}

int ChatServer::ban(const QString& nick, qint64 durationMs, bool withAddress, QString* address,
                    QStringList* toldNicks) {
    QString bannedAddress;
    // A nick connected to another node of the room: that node tells it.
    const Cluster::Member* remote =
        cluster_ && !findSame(nick) ? cluster_->remoteByKey(nickrules::key(nick)) : nullptr;
    if (withAddress) {
        const ClientSession* online = findSame(nick);
        if (online)
            bannedAddress = online->state().address;
        else if (remote && !remote->address.isEmpty())
            bannedAddress = remote->address;
        else
            return -1;
    }
    if (remote && toldNicks)
        toldNicks->append(remote->nick);
    if (address)
        *address = bannedAddress;
    bans_.ban(nick, bannedAddress, durationMs);
    saveBans();
    log(QStringLiteral("banned %1%2%3")
            .arg(nick,
                 bannedAddress.isEmpty() ? QString() : QStringLiteral(" and ") + bannedAddress,
                 durationMs < 0 ? QString() : QStringLiteral(" for %1 ms").arg(durationMs)));
    if (cluster_ && !applyingRoomBan_)
        if (const auto given = bans_.ofNick(nick))
            cluster_->putBan(*given);
    return tellBanned(nick, bannedAddress, durationMs, toldNicks);
}

int ChatServer::tellBanned(const QString& nick, const QString& bannedAddress, qint64 durationMs,
                           QStringList* toldNicks) {
    const QString key = nickrules::key(nick);
    int told = 0;
    for (ClientSession* s : std::as_const(sessions_)) {
        if (!s->joined() || s->closing())
            continue;
        if (nickrules::key(s->state().nick) != key &&
            (bannedAddress.isEmpty() || s->state().address != bannedAddress))
            continue;
        // Told the time as given; a client that joins later is told the time left.
        s->send(cp1251::encode(durationMs < 0 ? wire::ban()
                                              : wire::timedBan(QString::number(durationMs))));
        ++told;
        if (toldNicks)
            toldNicks->append(s->state().nick);
    }
    return told;
}

int ChatServer::unban(const QString& nick, bool* wasBanned, QStringList* toldNicks) {
    // Told are the clients the unban frees (also those banned through the address banned
    // with the nick) and the nick's own, unless another ban still holds them.
    QSet<const ClientSession*> heldBefore;
    for (const ClientSession* s : std::as_const(sessions_))
        if (s->joined() && bans_.find(s->state().nick, s->state().address))
            heldBefore.insert(s);
    *wasBanned = bans_.unban(nick);
    if (*wasBanned) {
        saveBans();
        log(QStringLiteral("ban lifted: %1").arg(nick));
    }
    if (cluster_ && !applyingRoomBan_)
        cluster_->deleteBan(nick);
    const QString key = nickrules::key(nick);
    int told = 0;
    for (ClientSession* s : std::as_const(sessions_)) {
        if (!s->joined() || s->closing() ||
            (nickrules::key(s->state().nick) != key && !heldBefore.contains(s)) ||
            bans_.find(s->state().nick, s->state().address))
            continue;
        s->send(cp1251::encode(wire::unban()));
        s->state().toldBanned = false;
        ++told;
        if (toldNicks)
            toldNicks->append(s->state().nick);
    }
    return told;
}

void ChatServer::setCluster(Cluster* cluster) {
    cluster_ = cluster;
    // The room's bans are the bucket's; a change on any node holds here at once.
    for (const BanList::Ban& ban : cluster->initialBans())
        bans_.put(ban);
    connect(cluster, &Cluster::banChanged, this, [this](const BanList::Ban& ban, bool lifted) {
        applyingRoomBan_ = true;
        const auto held = bans_.ofNick(ban.nick);
        if (lifted) {
            bool was = false;
            if (held)
                unban(ban.nick, &was, nullptr);
        } else if (!held || held->address != ban.address || held->untilMs != ban.untilMs) {
            const qint64 left = BanList::remainingMs(ban);
            if (left != 0) {
                bans_.put(ban);
                log(QStringLiteral("banned %1 on another node").arg(ban.nick));
                tellBanned(ban.nick, ban.address, left, nullptr);
            }
        }
        applyingRoomBan_ = false;
    });
    connect(cluster, &Cluster::memberAnnounced, this,
            [this](const QString& nick, const QString& version) {
                roster_.add(nick, version);
                scheduleRoster();
            });
    connect(cluster, &Cluster::memberLeft, this, [this](const QString& nick) {
        if (roster_.remove(nick))
            scheduleRoster();
    });
    connect(cluster, &Cluster::rosterReset, this, [this](const QList<Cluster::Member>& members) {
        roster_.clear();
        for (const Cluster::Member& m : members)
            roster_.add(m.nick, m.version);
        roster_.markWhole();
        scheduleRoster();
    });
    connect(cluster, &Cluster::publicReceived, this, &ChatServer::deliverPublic);
    connect(cluster, &Cluster::directedReceived, this, &ChatServer::deliverTo);
    connect(cluster, &Cluster::allReceived, this, &ChatServer::sendToLocal);
    connect(cluster, &Cluster::nickLost, this, [this](const QString& key) {
        ClientSession* s = byNickKey_.value(key);
        if (!s || s->closing())
            return;
        log(QStringLiteral("%1 was taken on another node meanwhile").arg(s->state().nick));
        byNickKey_.remove(key);
        warn(s, takenText(s->state().nick));
        s->closeAfterQueue();
    });
}

void ChatServer::stop() {
    server_.close();
    for (ClientSession* s : std::as_const(sessions_))
        s->closeAfterQueue();
}

bool ChatServer::refuseBanned(ClientSession* session) {
    if (!bans_.find(session->state().nick, session->state().address)) {
        session->state().toldBanned = false;
        return false;
    }
    if (!session->state().toldBanned) {
        session->state().toldBanned = true;
        warn(session, QStringLiteral("Вы забанены на этом сервере: ваши сообщения и запросы не "
                                     "доставляются."));
    }
    return true;
}

bool ChatServer::takeJoinToken(const QString& address) {
    if (settings_.maxPerAddress == 0)
        return true;
    const qint64 now = clock_.elapsed();
    if (addresses_.size() >= kAddressSweepAt) {
        // Records of addresses that hold no connection and whose burst has grown back.
        for (auto it = addresses_.begin(); it != addresses_.end();) {
            const bool full = it->joins.available(kJoinRate, now) >= kJoinRate.burst;
            it = full && !connectionsPerAddress_.contains(it.key()) ? addresses_.erase(it)
                                                                    : std::next(it);
        }
    }
    return addresses_[address].joins.take(kJoinRate, now);
}

bool ChatServer::refuseOverAddressLimit(const QString& address) {
    if (settings_.maxPerAddress == 0 ||
        connectionsPerAddress_.value(address) < settings_.maxPerAddress)
        return false;
    serverlog::limited(QStringLiteral("refused: address limit"), address,
                       QStringLiteral("refused %1: %2 connections from this address already")
                           .arg(address)
                           .arg(connectionsPerAddress_.value(address)));
    return true;
}

QString ChatServer::renameProblem(ClientSession* session, const QString& nick) {
    QString problem = nickProblem(nick);
    if (problem.isEmpty() && (findSame(nick, session) ||
                              (cluster_ && cluster_->heldElsewhere(nickrules::key(nick)) &&
                               nickrules::key(nick) != nickrules::key(session->state().nick))))
        problem = takenText(nick);
    if (problem.isEmpty() && bans_.find(nick, {}))
        problem = QStringLiteral("Ник \"%1\" забанен на этом сервере.").arg(nick);
    if (problem.isEmpty() && !takeJoinToken(session->state().address))
        problem = QStringLiteral("Слишком частые смены ника. Подождите минуту.");
    return problem;
}

// Of a room on several nodes: the new nick is claimed in the room first; until the answer
// the command that renames and those after it wait; a nick another node took at the same
// moment is refused as taken, and the client keeps its nick.
void ChatServer::claimRename(ClientSession* session, const QString& nick, const QString& command) {
    heldWhileRenaming_.insert(session, {command});
    const QString key = nickrules::key(nick);
    QPointer<ClientSession> guard(session);
    cluster_->claim(key, nick, session->state().address, [this, guard, key, nick](bool ok) {
        if (!guard || guard->closing() || !heldWhileRenaming_.contains(guard)) {
            if (ok)
                cluster_->release(key);
            return;
        }
        QStringList held = heldWhileRenaming_.take(guard);
        if (ok && !findSame(nick, guard)) {
            applyRename(guard, nick);
        } else {
            if (ok)
                cluster_->release(key);
            warn(guard, QStringLiteral("Сообщение не доставлено: отправитель \"%1\" не "
                                       "совпадает с вашим ником \"%2\". %3")
                            .arg(nick, guard->state().nick, takenText(nick)));
            held.removeFirst();
        }
        // What waited goes on in order (a command may start another rename and wait again).
        while (!held.isEmpty() && guard && !guard->closing()) {
            if (heldWhileRenaming_.contains(guard)) {
                heldWhileRenaming_[guard] += held;
                break;
            }
            handle(guard, held.takeFirst());
        }
    });
}

void ChatServer::applyRename(ClientSession* session, const QString& nick) {
    const QString old = session->state().nick;
    byNickKey_.remove(nickrules::key(old));
    session->state().nick = nick;
    byNickKey_.insert(nickrules::key(nick), session);
    log(QStringLiteral("renamed %1 to %2 (%3)").arg(old, nick, session->state().peer));
    // Whoever ignored the old nick keeps ignoring the same user.
    for (ClientSession* s : std::as_const(sessions_))
        if (s->state().ignored.contains(old))
            s->state().ignored.insert(nick);
    if (cluster_) {
        // The room learns it from the bucket (the new nick is claimed already).
        if (nickrules::key(old) != nickrules::key(nick))
            cluster_->release(nickrules::key(old));
        if (session->state().announced)
            cluster_->announce(nickrules::key(nick), session->state().version);
        return;
    }
    // The room learns the new nick before the first message under it; the renamed member
    // comes last, as a leave and a join.
    if (session->state().announced) {
        roster_.remove(old);
        roster_.add(nick, session->state().version);
        sendRosterNow();
    }
}

void ChatServer::sendToAll(const QString& command) {
    sendToLocal(command);
    if (cluster_)
        cluster_->publishToAll(command);
}

void ChatServer::sendToLocal(const QString& command) {
    const QByteArray bytes = cp1251::encode(command);
    for (ClientSession* s : std::as_const(sessions_))
        if (s->joined())
            s->send(bytes);
}

bool ChatServer::sendTo(const QString& nick, const QString& command) {
    ClientSession* s = findOnline(nick);
    if (!s) {
        // A member of another node: its node delivers.
        if (cluster_ && cluster_->remoteByNick(nick)) {
            cluster_->publishTo(nick, QString(), command);
            return true;
        }
        return false;
    }
    s->send(cp1251::encode(command));
    return true;
}

int ChatServer::waitingCap() const {
    return std::max(1, settings_.maxClients / 4);
}

qint64 ChatServer::timeToJoinMs() const {
    const double fill = double(waiting_.size()) / waitingCap();
    const double share = std::min(1.0, fill / 0.75);
    return kJoinTimeMostMs - qint64(double(kJoinTimeMostMs - kJoinTimeLeastMs) * share);
}

void ChatServer::closeWaiting(std::map<quint64, Waiting>::iterator it, const QString& why) {
    const Waiting waiting = it->second;
    waiting_.erase(it);
    if (waiting.session)
        waiting.session->abort(why);
    else if (waiting.offer)
        waiting.offer->abandon(why);
}

bool ChatServer::takeHandshakeToken(const QString& address) {
    const qint64 now = clock_.elapsed();
    // The server's turn is looked at first; it is spent only with the address's.
    if (!serverHandshakes_.refill(kServerHandshakeRate, now) ||
        !addresses_[address].handshakes.take(kHandshakeRate, now))
        return false;
    return serverHandshakes_.take(kServerHandshakeRate, now);
}

// The waiting handshakes in order; one whose address has no turn yet lets the others pass.
void ChatServer::serveHandshakes() {
    if (handshakeQueue_.empty())
        handshakeTimer_.stop();
    for (auto it = handshakeQueue_.begin(); it != handshakeQueue_.end();) {
        if (!it->offer) {
            it = handshakeQueue_.erase(it);
            continue;
        }
        if (!takeHandshakeToken(it->address)) {
            if (serverHandshakes_.emptyAtLastRefill())
                return;
            ++it;
            continue;
        }
        const QPointer<TlsOffer> offer = it->offer;
        it = handshakeQueue_.erase(it);
        offer->beginHandshake();
    }
}

void ChatServer::sweep() {
    serverlog::flushCounts();
    const qint64 now = clock_.elapsed();
    const qint64 allowed = timeToJoinMs();
    // Oldest first: the first one still in its time ends the sweep of the class.
    while (!waiting_.empty() && now - waiting_.begin()->second.sinceMs > allowed)
        closeWaiting(waiting_.begin(),
                     QStringLiteral("not joined within %1 s").arg(allowed / 1000.0));
    for (ClientSession* s : std::as_const(sessions_))
        if (s->joined() && s->partialFrameOlderThan(kFrameTimeMs))
            s->abort(QStringLiteral("frame not complete within %1 s").arg(kFrameTimeMs / 1000));
}

quint64 ChatServer::admit(const QString& address) {
    // One address may not take every slot: past its share a new connection is closed at
    // once, and the ones it holds keep going.
    if (refuseOverAddressLimit(address))
        return 0;
    // Connections that have not joined yet are a class of their own, at most a quarter
    // of all: when it is full (or all slots are), its oldest is closed to admit this one,
    // so a crowd that connects and stalls never locks out those who join.
    const bool full = sessions_.size() + offersPending_ >= settings_.maxClients;
    if (!waiting_.empty() && (full || int(waiting_.size()) >= waitingCap())) {
        closeWaiting(waiting_.begin(),
                     QStringLiteral("not joined yet, closed to admit a newer connection"));
    } else if (full) {
        serverlog::limited(QStringLiteral("refused: full"), address,
                           QStringLiteral("refused %1: %2 clients connected")
                               .arg(address)
                               .arg(sessions_.size() + offersPending_));
        return 0;
    }
    // Counted from here on, also while the encryption offer runs.
    ++connectionsPerAddress_[address];
    const quint64 id = ++lastConnectionId_;
    waiting_[id] = Waiting{clock_.elapsed(), {}, {}};
    return id;
}

void ChatServer::accept() {
    // Handshakes that failed in the pool are counted out before anything new is admitted: the
    // client may have seen its connection close already, and connect again at once.
    if (handshakes_)
        handshakes_->takeEnded();
    // Without the encryption offer a connection is a descriptor of its own for its session.
    for (qintptr fd = server_.nextDescriptor(); fd >= 0; fd = server_.nextDescriptor()) {
        const QString address = addressText(peerAddressOf(fd));
        if (const quint64 id = admit(address))
            startSession(std::make_unique<DescriptorConnection>(fd), address, false, id);
        else
            ::close(int(fd));
    }
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QString address = addressText(socket->peerAddress());
        const quint64 id = admit(address);
        if (!id) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* ssl = offersEncryption() ? qobject_cast<QSslSocket*>(socket) : nullptr;
        if (!ssl) {
            startSession(socket, address, false, id);
            continue;
        }
        // The encryption offer comes first; the connection starts over after it.
        offerEncryption(ssl, address, false, id);
    }
}

void ChatServer::offerEncryption(QSslSocket* ssl, const QString& address, bool answered,
                                 quint64 id) {
    ++offersPending_;
    const QString peer =
        QStringLiteral("%1:%2").arg(ssl->peerAddress().toString()).arg(ssl->peerPort());
    auto* offer =
        new TlsOffer(ssl, settings_.tls, settings_.tlsAnswerWaitMs, handshakes_.get(), this);
    if (const auto it = waiting_.find(id); it != waiting_.end())
        it->second.offer = offer;
    connect(offer, &TlsOffer::answered, this, [this, offer, address] {
        if (handshakeQueue_.empty() && takeHandshakeToken(address)) {
            offer->beginHandshake();
            return;
        }
        serverlog::limited(QStringLiteral("handshake waits"), address,
                           QStringLiteral("handshake of %1 waits for its turn").arg(address));
        handshakeQueue_.push_back({offer, address});
        if (!handshakeTimer_.isActive())
            handshakeTimer_.start(kHandshakeTurnMs);
    });
    connect(offer, &TlsOffer::decided, this,
            [this, peer, address, answered, id](QTcpSocket* s, bool encrypted) {
                --offersPending_;
                if (encrypted)
                    log(QStringLiteral("encrypted connection with %1%2")
                            .arg(peer, answered ? QStringLiteral(" (late answer)") : QString()));
                startSession(s, address, !encrypted, id);
            });
    connect(offer, &TlsOffer::failed, this, [this, peer, address, id](const QString& why) {
        --offersPending_;
        waiting_.erase(id);
        if (--connectionsPerAddress_[address] <= 0)
            connectionsPerAddress_.remove(address);
        // The reason up to its details is the kind of line.
        serverlog::limited(why.section(QLatin1Char(':'), 0, 0), address,
                           QStringLiteral("dropped %1: %2").arg(peer, why));
    });
    if (answered)
        offer->startAnswered();
    else
        offer->start();
}

void ChatServer::startSession(QTcpSocket* socket, const QString& address, bool offeredInClear,
                              quint64 id) {
    startSession(Connection::adopt(socket), address, offeredInClear, id);
}

void ChatServer::startSession(std::unique_ptr<Connection> connection, const QString& address,
                              bool offeredInClear, quint64 id) {
    auto* session = new ClientSession(std::move(connection), settings_.limits, this);
    session->state().address = address;
    session->state().connectionId = id;
    sessions_.append(session);
    if (const auto it = waiting_.find(id); it != waiting_.end())
        it->second = Waiting{it->second.sinceMs, session, {}};
    session->setRoom(this);
    // A late answer to the encryption offer: what was sent in clear text is void, and the
    // connection starts over inside TLS (sessionEncryptionAnswered).
    if (offeredInClear)
        session->acceptLateEncryptionAnswer();
    session->offerFraming(kFramingAnswerWaitMs);
}

void ChatServer::sessionEncryptionAnswered(ClientSession* session) {
    QSslSocket* ssl = session->releaseSocket();
    if (!ssl)
        return; // the session closes as after an error
    sessions_.removeOne(session);
    session->deleteLater();
    offerEncryption(ssl, session->state().address, true, session->state().connectionId);
}

void ChatServer::sessionCommand(ClientSession* session, const QByteArray& command) {
    onCommand(session, command);
}

void ChatServer::sessionFloodWarning(ClientSession* session) {
    warn(session, QStringLiteral("Слишком много сообщений подряд. Подождите немного: "
                                 "лишние сообщения не доставлены."));
}

void ChatServer::sessionClosed(ClientSession* session) {
    onClosed(session);
}

// "#N" follows once the framing is settled: as a netstring when the client took the offer, as
// a legacy command otherwise. A framed client is offered roster changes first, and answers
// before its nick.
void ChatServer::sessionFramingDecided(ClientSession* session) {
    if (session->framed())
        session->send(wire::rosterOffer());
    session->send(cp1251::encode(wire::nickRequest()));
    if (session->framed())
        log(QStringLiteral("framed commands with %1").arg(session->state().peer));
}

void ChatServer::warn(ClientSession* session, const QString& text) {
    session->send(cp1251::encode(wire::warning(text)));
}

void ChatServer::onCommand(ClientSession* session, const QByteArray& raw) {
    if (session->closing())
        return;
    if (!session->joined() && !session->allowCommand())
        return;
    if (raw.size() > ClientSession::kMaxCommand) {
        // A joined client's over-long reads count against its flood limit as commands do.
        if (session->joined() && !session->allowCommand())
            return;
        warn(session, QStringLiteral("Сообщение слишком длинное (больше %1 байт) и не доставлено.")
                          .arg(ClientSession::kMaxCommand));
        return;
    }
    const QByteArray clean = withoutInvalidBytes(raw);
    const QString text = cp1251::decode(clean);
    if (!session->joined()) {
        if (session->state().claiming)
            return;
        if (session->framed() && raw == wire::rosterOffer()) {
            session->state().rosterChanges = true;
            return;
        }
        const wire::Request request = wire::parseRequest(text);
        if (request.kind == wire::RequestKind::NickAnswer)
            join(session, request.text, clean != raw);
        return;
    }
    // A netstring is one command as sent; only a legacy read may hold a burst.
    const QStringList commands =
        session->framed() ? QStringList{text} : wire::splitBurst(text, session->state().nick);
    for (const QString& command : commands) {
        if (!session->allowCommand() || session->closing())
            continue;
        // Behind a rename that waits for the room's answer.
        const auto held = heldWhileRenaming_.find(session);
        if (held != heldWhileRenaming_.end())
            held->append(command);
        else
            handle(session, command);
    }
}

void ChatServer::handle(ClientSession* session, const QString& text) {
    using Kind = wire::RequestKind;
    const wire::Request request = wire::parseRequest(text);
    // A banned client's messages, typing notices, questions and ignores go nowhere.
    switch (request.kind) {
    case Kind::PublicMessage:
    case Kind::PrivateMessage:
    case Kind::Typing:
    case Kind::TypingStopped:
    case Kind::InformationRequest:
    case Kind::Ignore:
        if (refuseBanned(session))
            return;
        break;
    default:
        break;
    }
    switch (request.kind) {
    case Kind::PublicMessage:
    case Kind::PrivateMessage:
    case Kind::Typing:
    case Kind::TypingStopped: {
        // A nick changed in the program shows first as a new sender: the client is renamed
        // when that nick is free.
        QString problem;
        if (request.sender != session->state().nick) {
            problem = renameProblem(session, request.sender);
            if (problem.isEmpty() && cluster_ &&
                nickrules::key(request.sender) != nickrules::key(session->state().nick)) {
                claimRename(session, request.sender, text);
                return;
            }
            if (problem.isEmpty())
                applyRename(session, request.sender);
        }
        if (!problem.isEmpty()) {
            // A typing notice goes out with every key stroke: one warning a minute is enough.
            const bool notice = request.kind == Kind::Typing || request.kind == Kind::TypingStopped;
            if (!notice || !session->state().typingWarned.isValid() ||
                session->state().typingWarned.hasExpired(kTypingWarningEveryMs)) {
                if (notice)
                    session->state().typingWarned.start();
                warn(session, QStringLiteral("Сообщение не доставлено: отправитель \"%1\" не "
                                             "совпадает с вашим ником \"%2\". %3")
                                  .arg(request.sender, session->state().nick, problem));
            }
            return;
        }
        if (request.kind == Kind::PublicMessage)
            relayPublic(session, request.text);
        else
            routeToTarget(session, request.kind, request.target, request.text);
        break;
    }
    case Kind::InformationRequest:
        answerInformation(session, request.text);
        break;
    case Kind::Ignore: {
        const QString& nick = request.text;
        // A name longer than any nick can never match a sender.
        if (nick.isEmpty() || nick.size() > kMaxNick || nick == session->state().nick)
            return;
        if (session->state().ignored.size() >= kMaxIgnored &&
            !session->state().ignored.contains(nick))
            return;
        session->state().ignored.insert(nick);
        session->send(cp1251::encode(wire::serverLine(
            QStringLiteral("Сообщения от %1 больше не показываются вам.").arg(nick))));
        break;
    }
    case Kind::VersionAnswer: {
        const QString version = cleanVersion(request.text);
        const bool changed = version != session->state().version;
        // Each change sends the room a roster: after the answer, changes go at the join
        // rate, and one over it is ignored.
        if (session->state().versionGiven && changed && !takeJoinToken(session->state().address))
            return;
        session->state().versionGiven = true;
        session->state().version = version;
        if (!session->state().announced) {
            // The answer leaves the program in the middle of its handling of "#V", whose file
            // stage takes what arrives meanwhile as a picture: the roster comes a moment later.
            if (!session->state().announcing) {
                session->state().announcing = true;
                QTimer::singleShot(kAnnounceAfterVersionMs, session, [this, session] {
                    if (!session->state().announced && !session->closing())
                        announce(session);
                });
            }
        } else if (changed && cluster_) {
            cluster_->announce(nickrules::key(session->state().nick), version);
        } else if (changed) {
            roster_.remove(session->state().nick);
            roster_.add(session->state().nick, version);
            scheduleRoster();
        }
        break;
    }
    case Kind::NickAnswer: // again, after the join
    case Kind::AcceptFile:
    case Kind::Unknown:
        break;
    }
}

void ChatServer::join(ClientSession* session, const QString& nick, bool invalidBytes) {
    if (session->state().claiming)
        return;
    QString problem =
        invalidBytes ? QStringLiteral("Ник содержит недопустимые символы.") : nickProblem(nick);
    if (problem.isEmpty() &&
        (findSame(nick) || (cluster_ && cluster_->heldElsewhere(nickrules::key(nick)))))
        problem = takenText(nick);
    if (problem.isEmpty() && !takeJoinToken(session->state().address))
        problem = QStringLiteral("Слишком много входов с вашего адреса подряд. Подождите минуту.");
    if (!problem.isEmpty()) {
        refuseJoin(session, problem);
        return;
    }
    if (!cluster_) {
        acceptJoin(session, nick);
        return;
    }
    // Of two joins of the same nick anywhere in the room, the bucket lets one through.
    session->state().claiming = true;
    const QString key = nickrules::key(nick);
    QPointer<ClientSession> guard(session);
    cluster_->claim(key, nick, session->state().address, [this, guard, key, nick](bool ok) {
        if (!guard || guard->closing() || findSame(nick)) {
            if (ok)
                cluster_->release(key);
            if (guard && ok && !guard->closing())
                refuseJoin(guard, takenText(nick));
            return;
        }
        guard->state().claiming = false;
        if (!ok)
            refuseJoin(guard, takenText(nick));
        else
            acceptJoin(guard, nick);
    });
}

void ChatServer::refuseJoin(ClientSession* session, const QString& problem) {
    serverlog::limited(
        QStringLiteral("refused nick"), session->state().address,
        QStringLiteral("refused nick from %1: %2").arg(session->state().peer, problem));
    warn(session, problem);
    session->closeAfterQueue();
}

void ChatServer::acceptJoin(ClientSession* session, const QString& nick) {
    session->state().nick = nick;
    waiting_.erase(session->state().connectionId);
    byNickKey_.insert(nickrules::key(nick), session);
    session->state().onlineSince = QDateTime::currentDateTime();
    log(QStringLiteral("joined %1 from %2").arg(nick, session->state().peer));
    session->send(cp1251::encode(wire::versionRequest()));
    // A ban holds across reconnects: the program learns it again at once.
    if (const auto holding = bans_.find(nick, session->state().address))
        tellBan(session, *holding);
    // The newcomer appears once its version is known, or after a short wait.
    QTimer::singleShot(settings_.versionWaitMs, session, [this, session] {
        if (!session->state().announced && !session->closing())
            announce(session);
    });
}

void ChatServer::announce(ClientSession* session) {
    session->state().announced = true;
    // A node of a larger room learns its own members from the room, in the room's order; the
    // roster goes out when the room has the newcomer (memberAnnounced), not before with the
    // newcomer missing from it.
    if (cluster_) {
        cluster_->announce(nickrules::key(session->state().nick), session->state().version);
        return;
    }
    roster_.add(session->state().nick, session->state().version);
    scheduleRoster();
}

void ChatServer::onClosed(ClientSession* session) {
    sessions_.removeOne(session);
    heldWhileRenaming_.remove(session);
    waiting_.erase(session->state().connectionId);
    if (--connectionsPerAddress_[session->state().address] <= 0)
        connectionsPerAddress_.remove(session->state().address);
    if (session->joined()) {
        const auto it = byNickKey_.constFind(nickrules::key(session->state().nick));
        if (it != byNickKey_.constEnd() && it.value() == session) {
            byNickKey_.erase(it);
            if (cluster_)
                cluster_->release(nickrules::key(session->state().nick));
        }
    }
    if (session->joined())
        log(QStringLiteral("left %1").arg(session->state().nick));
    if (session->state().announced && !cluster_) {
        roster_.remove(session->state().nick);
        scheduleRoster();
    }
    session->deleteLater();
}

// Joins and leaves that come together share one roster.
void ChatServer::scheduleRoster() {
    if (rosterScheduled_)
        return;
    rosterScheduled_ = true;
    QTimer::singleShot(0, this, &ChatServer::sendRosterNow);
}

void ChatServer::sendRosterNow() {
    rosterScheduled_ = false;
    // Clients that take changes get only those; the rest (and those not ready for changes)
    // the whole lists, built once.
    const QList<QByteArray> changes = roster_.takeChanges();
    const bool whole = roster_.takeWhole();
    for (ClientSession* s : std::as_const(sessions_)) {
        if (!s->state().announced)
            continue;
        if (!whole && s->takesRosterChanges(changes.size()))
            s->sendRosterChanges(changes);
        else
            s->sendRoster(roster_.rosterBytes(), roster_.versionBytes());
    }
}

void ChatServer::relayPublic(ClientSession* from, const QString& message) {
    const QString command = wire::publicMessage(from->state().nick, message);
    deliverPublic(from->state().nick, command);
    if (cluster_)
        cluster_->publishPublic(from->state().nick, command);
}

void ChatServer::deliverPublic(const QString& sender, const QString& command) {
    // Framed readers get the text as sent; legacy readers one that cannot read as a command.
    const QByteArray bytes = cp1251::encode(command);
    const QByteArray legacyBytes = cp1251::encode(wire::defusedForLegacy(command));
    for (ClientSession* s : std::as_const(sessions_))
        if (s->joined() && !s->state().ignored.contains(sender))
            s->relay(s->framed() ? bytes : legacyBytes);
}

void ChatServer::routeToTarget(ClientSession* from, wire::RequestKind kind, const QString& target,
                               const QString& tail) {
    ClientSession* to = findOnline(target);
    const bool elsewhere = !to && cluster_ && cluster_->remoteByNick(target);
    if (!to && !elsewhere) {
        if (kind == wire::RequestKind::PrivateMessage)
            warn(from,
                 QStringLiteral("Пользователь %1 не в сети: сообщение не доставлено.").arg(target));
        return;
    }
    QString command;
    if (kind == wire::RequestKind::PrivateMessage)
        command = wire::privateMessage(target, from->state().nick, tail);
    // A typing notice carries nothing but its fixed word; anything else after the fields
    // would be read by the receiver as further commands.
    else if (kind == wire::RequestKind::Typing)
        command = wire::typing(target, from->state().nick);
    else
        command = wire::typingStopped(target, from->state().nick);
    if (elsewhere)
        cluster_->publishTo(target, from->state().nick, command);
    else
        deliverTo(target, from->state().nick, command);
}

// A command for one client of this node: relayed from another client (sender), or the
// operator's (no sender).
void ChatServer::deliverTo(const QString& target, const QString& sender, const QString& command) {
    ClientSession* to = findOnline(target);
    if (!to)
        return;
    if (sender.isEmpty()) {
        to->send(cp1251::encode(command));
        return;
    }
    if (to->state().ignored.contains(sender))
        return;
    to->relay(cp1251::encode(to->framed() ? command : wire::defusedForLegacy(command)));
}

void ChatServer::answerInformation(ClientSession* asker, const QString& nick) {
    const ClientSession* about = findOnline(nick);
    const Cluster::Member* remote = !about && cluster_ ? cluster_->remoteByNick(nick) : nullptr;
    QString text;
    if (remote) {
        text = QStringLiteral("Ник: %1\r\nВ сети с: %2\r\nВерсия клиента: %3")
                   .arg(remote->nick,
                        QDateTime::fromMSecsSinceEpoch(remote->since)
                            .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                        remote->version.isEmpty() ? QStringLiteral("неизвестна") : remote->version);
    } else if (!about) {
        text = QStringLiteral("Пользователь %1 не в сети.").arg(nick);
    } else {
        text = QStringLiteral("Ник: %1\r\nВ сети с: %2\r\nВерсия клиента: %3")
                   .arg(about->state().nick,
                        about->state().onlineSince.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                        about->state().version.isEmpty() ? QStringLiteral("неизвестна")
                                                         : about->state().version);
    }
    asker->send(cp1251::encode(wire::information(text)));
}
