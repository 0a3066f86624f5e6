#include "session.h"

#include "serverlog.h"
#include "tlsoffer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <QTimerEvent>

#include <sys/uio.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A client may send this many commands at once and this many per second on average. Typing
// a private message sends one notice per key stroke, and a send is followed by a burst of
// notices, so the bucket is generous; a script that floods the room is not.
constexpr TokenRate kCommandRate{40, 20};
// After this many commands in a row over the limit the client is dropped.
constexpr int kFloodDropLimit = 400;
// Rosters a client may get at once, and then per second.
constexpr TokenRate kRosterRate{3, 1};

qint64 nowMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

} // namespace

ClientSession::ClientSession(std::unique_ptr<Connection> connection, const Limits& limits,
                             QObject* parent)
    : QObject(parent), connection_(std::move(connection)), limits_(limits) {
    connection_->setEvents(this);
    // Bounded reads: a read never takes more than one largest command plus one byte, so a
    // longer read is recognised as too long without buffering all of it.
    connection_->boundReads(kMaxCommand + 1);
    quint16 port = 0;
    const QHostAddress address = connection_->peerAddress(&port);
    state_.peer = QStringLiteral("%1:%2").arg(address.toString()).arg(port);
    // What the client sent before the connection became a session (during the encryption
    // offer) is its first read.
    if (connection_->hasBuffered())
        QTimer::singleShot(0, this, &ClientSession::onReadyRead);
}

// The session's timers are single shots without objects of their own.
void ClientSession::timerEvent(QTimerEvent* event) {
    const int id = event->timerId();
    if (id == pacer_.timerId()) {
        pacer_.stop();
        pump();
    } else if (id == offerWait_.timerId()) {
        offerWait_.stop();
        onOfferWaitOver();
    } else if (id == rosterTimer_.timerId()) {
        rosterTimer_.stop();
        queueRoster();
    } else {
        QObject::timerEvent(event);
    }
}

void ClientSession::offerFraming(int waitMs) {
    framing_ = Framing::Offered;
    // The offer leaves as a legacy command; whatever is queued behind it waits for the answer.
    queue_.push_back({Kind::Plain, netstring::framingOffer()});
    pump();
    offerWait_.start(waitMs, this);
}

// What the client has sent is read before the wait counts as unanswered: a late timer never
// beats an answer that is already in the system's buffer.
void ClientSession::onOfferWaitOver() {
    if (framing_ != Framing::Offered)
        return;
    if (connection_->unreadInSystem() && offerExtraWaits_++ < kUnreadWaitSteps) {
        offerWait_.start(kUnreadWaitStepMs, this);
        return;
    }
    settle(Framing::Legacy);
}

QSslSocket* ClientSession::releaseSocket() {
    if (finished_)
        return nullptr;
    // The connection object stays (inert) until the session goes: this may run inside its
    // own notification.
    QSslSocket* socket = connection_->releaseForHandshake();
    if (!socket) {
        connection_->abort();
        finish();
        return nullptr;
    }
    finished_ = true;
    pacer_.stop();
    offerWait_.stop();
    rosterTimer_.stop();
    queue_.clear();
    return socket;
}

void ClientSession::settle(Framing framing) {
    if (framing_ != Framing::Offered)
        return;
    offerWait_.stop();
    framing_ = framing;
    if (room_)
        room_->sessionFramingDecided(this);
    pump();
}

void ClientSession::onBytesWritten(qint64 bytes) {
    if (framing_ == Framing::Framed) {
        framedFlushed_ += bytes;
        while (!framedInFlight_.isEmpty() && framedInFlight_.front() <= framedFlushed_)
            framedInFlight_.removeFirst();
        if (framedInFlight_.isEmpty())
            framedInFlight_ = {};
    }
    pump();
}

void ClientSession::send(const QByteArray& command) {
    if (finished_ || closing_)
        return;
    queue_.push_back({Kind::Plain, command});
    if (queued() - relaysQueued_ > limits_.queueLimit) {
        abort(QStringLiteral("too slow: %1 commands waiting").arg(queued()));
        return;
    }
    pump();
}

// As many relayed commands as leave within a second, one per pause; the age bound above it
// leaves room for late timers on a loaded machine.
int ClientSession::relayCap() const {
    return std::max(1, std::min(limits_.queueLimit, kRelayBacklogMs / std::max(1, limits_.gapMs)));
}

void ClientSession::relay(const QByteArray& command) {
    if (finished_ || closing_)
        return;
    if (framing_ == Framing::Framed) {
        send(command);
        return;
    }
    const qint64 now = nowMs();
    queue_.push_back({Kind::Relay, command, now});
    ++relaysQueued_;
    if (relaysQueued_ > relayCap()) {
        // The oldest relayed command goes: what is left is the newest of the room.
        const auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                         [](const Out& o) { return o.kind == Kind::Relay; });
        queue_.erase(oldest);
        --relaysQueued_;
        noteShed();
    }
    pump();
}

void ClientSession::noteShed() {
    ++shed_;
    if (shedding_)
        return;
    shedding_ = true;
    QTextStream(stderr) << "busy room: dropping messages for " << logName()
                        << " so that what it gets is recent" << Qt::endl;
}

void ClientSession::sendRoster(const QByteArray& roster, const QByteArray& versions) {
    if (finished_ || closing_)
        return;
    pendingRoster_ = roster;
    pendingVersions_ = versions;
    if (rosterQueued_ || rosterHeld_)
        return; // the waiting pair now carries the newest snapshot
    const qint64 now = nowMs();
    if (rosterTokens_.take(kRosterRate, now)) {
        queueRoster();
        return;
    }
    rosterHeld_ = true;
    rosterTimer_.start(
        int((1 - rosterTokens_.available(kRosterRate, now)) * 1000 / kRosterRate.perSecond) + 1,
        this);
}

bool ClientSession::takesRosterChanges(qsizetype count) const {
    return state_.rosterChanges && rosterSent_ && !rosterQueued_ && !rosterHeld_ &&
           queued() - relaysQueued_ + count <= limits_.queueLimit / 2;
}

void ClientSession::sendRosterChanges(const QList<QByteArray>& changes) {
    if (finished_ || closing_)
        return;
    for (const QByteArray& change : changes)
        queue_.push_back({Kind::Plain, change});
    pump();
}

void ClientSession::queueRoster() {
    if (finished_ || closing_)
        return;
    if (rosterHeld_) {
        // The held pair goes now and uses the token that has come in meanwhile.
        rosterHeld_ = false;
        rosterTokens_.spend(kRosterRate, nowMs());
    }
    rosterQueued_ = true;
    queue_.push_back({Kind::Roster, {}});
    queue_.push_back({Kind::Versions, {}});
    if (queued() - relaysQueued_ > limits_.queueLimit) {
        abort(QStringLiteral("too slow: %1 commands waiting").arg(queued()));
        return;
    }
    pump();
}

void ClientSession::closeAfterQueue() {
    closing_ = true;
    pump();
}

void ClientSession::abort(const QString& why) {
    if (finished_)
        return;
    // The reason up to its details is the kind of line.
    serverlog::limited(why.section(QLatin1Char(':'), 0, 0), state_.address,
                       QStringLiteral("dropped %1: %2").arg(logName(), why));
    queue_.clear();
    relaysQueued_ = 0;
    framedInFlight_.clear();
    connection_->abort();
    finish();
}

QByteArray ClientSession::take(Out out) {
    switch (out.kind) {
    case Kind::Plain:
    case Kind::Relay:
        break;
    // Once taken, a snapshot is not held any more: a client that goes on with roster changes
    // would otherwise keep the room's lists as they were when it joined.
    case Kind::Roster:
        versionsForSentRoster_ = std::exchange(pendingVersions_, {});
        rosterQueued_ = false;
        rosterSent_ = true;
        return std::exchange(pendingRoster_, {});
    case Kind::Versions:
        return std::exchange(versionsForSentRoster_, {});
    }
    return std::move(out.bytes);
}

namespace {

// Sessions with framed commands waiting for the end of the loop's turn, and whether that end
// has been asked for. The room lives on one thread.
thread_local std::vector<ClientSession*> waitingForTurnEnd;
thread_local bool turnEndPosted = false;

// The netstring of a payload. A relayed command or a roster reaches every framed member as one
// shared buffer; its frame is made once and shared as well (the last few are remembered, by
// the buffer they were made of).
QByteArray frameOf(const QByteArray& payload) {
    struct Recent {
        QByteArray payload, frame;
    };
    thread_local Recent recent[8];
    thread_local int next = 0;
    for (const Recent& r : recent)
        if (!payload.isEmpty() && r.payload.constData() == payload.constData() &&
            r.payload.size() == payload.size())
            return r.frame;
    QByteArray frame = netstring::encode(payload);
    if (!payload.isDetached()) { // held by other clients' queues too
        recent[next] = {payload, frame};
        next = (next + 1) % 8;
    }
    return frame;
}

} // namespace

ClientSession::~ClientSession() {
    std::erase(waitingForTurnEnd, this);
}

// Framed commands leave once per turn of the event loop: all that reached a client in one turn
// go out in one system write, at the end of that turn — when the loop is about to wait for the
// system again, before it looks at the descriptors once more. A call posted for the same end
// stands in where a loop never waits (one that only processes what is there).
void ClientSession::pumpFramed() {
    if (queue_.empty()) {
        if (closing_ && connection_->isOpen())
            connection_->closeAfterOutput();
        return;
    }
    if (flushPending_)
        return;
    flushPending_ = true;
    waitingForTurnEnd.push_back(this);
    thread_local bool hooked = false;
    if (!hooked) {
        if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
            hooked = true;
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                             &ClientSession::flushTurn);
        }
    }
    if (!turnEndPosted) {
        turnEndPosted = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                turnEndPosted = false;
                flushTurn();
            },
            Qt::QueuedConnection);
    }
}

void ClientSession::flushTurn() {
    if (waitingForTurnEnd.empty())
        return;
    const std::vector<ClientSession*> sessions = std::move(waitingForTurnEnd);
    waitingForTurnEnd.clear();
    for (ClientSession* s : sessions)
        s->flushFramed();
}

void ClientSession::flushFramed() {
    flushPending_ = false;
    if (finished_ || queue_.empty())
        return;
    std::vector<QByteArray> frames;
    frames.reserve(queue_.size());
    for (Out& out : queue_)
        frames.push_back(frameOf(take(std::move(out))));
    // An empty queue holds no memory (a member's queue is empty nearly all the time).
    queue_ = {};
    // As much as the system takes now, in one gathered write.
    const auto framesCount = qsizetype(frames.size());
    SendPosition at;
    constexpr int kMaxParts = 64;
    while (at.buffer < framesCount) {
        iovec parts[kMaxParts];
        qint64 total = 0;
        const int count = gatherParts(frames.data(), framesCount, at, parts, kMaxParts, &total);
        const qint64 sent = connection_->sendNow(parts, count);
        if (sent <= 0)
            break;
        advancePosition(frames.data(), framesCount, sent, &at);
        if (sent < total)
            break;
    }
    const auto done = size_t(at.buffer);
    const qint64 offset = at.offset;
    // The rest waits in the connection, and counts as waiting until the system takes it.
    if (done < frames.size()) {
        const bool gathers = connection_->keepsBuffers();
        QByteArray rest;
        for (size_t i = done; i < frames.size(); ++i) {
            const QByteArray frame = i == done && offset > 0 ? frames[i].mid(offset) : frames[i];
            framedWritten_ += frame.size();
            framedInFlight_.push_back(framedWritten_);
            if (gathers)
                connection_->write(frame); // the shared frame itself, no copy
            else
                rest += frame;
        }
        if (!gathers)
            connection_->write(rest);
        // Encrypted (or behind earlier bytes): handed on in this turn as well, rather than by
        // a flush that each encrypted socket would post for a later one.
        connection_->flush();
    }
    if (closing_ && queue_.empty() && connection_->isOpen())
        connection_->closeAfterOutput();
}

void ClientSession::pump() {
    if (finished_)
        return;
    if (framing_ == Framing::Framed) {
        pumpFramed();
        return;
    }
    // The previous command must have left Qt's buffer, or two commands could go out in one
    // system write.
    if (connection_->bytesToWrite() > 0)
        return;
    // While the offer waits for its answer only the offer itself may leave.
    if (framing_ == Framing::Offered && wroteOnce_)
        return;
    // Relayed commands that have waited too long are shed.
    const qint64 now = nowMs();
    while (!queue_.empty() && queue_.front().kind == Kind::Relay &&
           now - queue_.front().queuedAtMs > kMaxRelayAgeMs) {
        queue_.pop_front();
        --relaysQueued_;
        noteShed();
    }
    if (queue_.empty()) {
        queue_ = {};
        if (shedding_ && shed_ > 0)
            QTextStream(stderr) << "busy room: " << shed_ << " messages dropped for " << logName()
                                << Qt::endl;
        shed_ = 0;
        shedding_ = false;
        if (closing_ && connection_->isOpen())
            connection_->closeAfterOutput();
        return;
    }
    if (wroteOnce_) {
        const qint64 waited = sinceWrite_.elapsed();
        if (waited < limits_.gapMs) {
            if (!pacer_.isActive())
                pacer_.start(int(limits_.gapMs - waited), this);
            return;
        }
    }
    Out out = std::move(queue_.front());
    queue_.pop_front();
    if (out.kind == Kind::Relay)
        --relaysQueued_;
    const QByteArray bytes = take(std::move(out));
    const iovec part{const_cast<char*>(bytes.constData()), size_t(bytes.size())};
    const qint64 sent = bytes.isEmpty() ? 0 : connection_->sendNow(&part, 1);
    if (sent < bytes.size())
        connection_->write(sent > 0 ? bytes.mid(sent) : bytes);
    sinceWrite_.start();
    wroteOnce_ = true;
    if (connection_->bytesToWrite() > 0)
        return; // the written notice brings the next command
    // The system took it whole: the pause brings the next one, or the close follows.
    if (!queue_.empty())
        pacer_.start(limits_.gapMs, this);
    else if (closing_ && connection_->isOpen())
        connection_->closeAfterOutput();
}

bool ClientSession::takeToken() {
    const qint64 now = nowMs();
    if (commandTokens_.take(kCommandRate, now)) {
        droppedInARow_ = 0;
        if (commandTokens_.available(kCommandRate, now) >= kCommandRate.burst / 2)
            warnedFlood_ = false;
        return true;
    }
    return false;
}

bool ClientSession::allowCommand() {
    if (finished_)
        return false;
    if (takeToken())
        return true;
    if (++droppedInARow_ >= kFloodDropLimit) {
        abort(QStringLiteral("flooding"));
        return false;
    }
    if (!warnedFlood_) {
        warnedFlood_ = true;
        if (room_)
            room_->sessionFloodWarning(this);
    }
    return false;
}

bool ClientSession::partialFrameOlderThan(qint64 ms) const {
    return frameStartedMs_ >= 0 && nowMs() - frameStartedMs_ > ms;
}

bool ClientSession::takeLateAnswer(QByteArray& bytes) {
    const QByteArray offer = netstring::framingOffer();
    if (framing_ != Framing::Legacy || !bytes.startsWith(offer) ||
        (bytes.size() > offer.size() && (bytes[offer.size()] < '0' || bytes[offer.size()] > '9')))
        return false;
    // The client answered after the wait and now speaks netstrings: "#N" goes again, framed.
    framing_ = Framing::Framed;
    framedFlushed_ = -connection_->bytesToWrite(); // the legacy bytes still on their way
    bytes.remove(0, offer.size());
    if (room_)
        room_->sessionFramingDecided(this);
    pump();
    return true;
}

void ClientSession::onReadyRead() {
    if (finished_ || closing_)
        return;
    QByteArray bytes;
    if (lateEncryption_ && !heardAny_) {
        // Only the answer is read: the client's hello behind it belongs to the handshake.
        const QByteArray expected = TlsOffer::offer();
        const QByteArray more = connection_->read(expected.size() - answerHead_.size());
        if (more.isEmpty())
            return;
        answerHead_ += more;
        if (answerHead_ == expected) {
            lateEncryption_ = false;
            answerHead_.clear();
            if (room_)
                room_->sessionEncryptionAnswered(this);
            return;
        }
        if (expected.startsWith(answerHead_))
            return; // the rest of the answer is on its way
        // No answer: what was read so far begins the client's first read.
        lateEncryption_ = false;
        bytes = std::exchange(answerHead_, {});
        bytes += connection_->read(kMaxCommand + 1 - bytes.size());
    } else {
        bytes = connection_->read(kMaxCommand + 1);
    }
    if (bytes.isEmpty())
        return;
    const bool first = !heardAny_;
    heardAny_ = true;
    if (first && takeLateAnswer(bytes) && bytes.isEmpty())
        return;
    if (framing_ == Framing::Offered) {
        // The answer is the offer itself. Netstrings the client sent right behind it may
        // share the read; a legacy command never starts with the offer and a digit.
        const QByteArray offer = netstring::framingOffer();
        if (bytes.startsWith(offer) &&
            (bytes.size() == offer.size() ||
             (bytes[offer.size()] >= '0' && bytes[offer.size()] <= '9'))) {
            settle(Framing::Framed);
            bytes.remove(0, offer.size());
            if (bytes.isEmpty())
                return;
        } else {
            settle(Framing::Legacy);
        }
    }
    if (framing_ == Framing::Framed) {
        // Each netstring's payload is one command, however the bytes arrived.
        const bool wasPending = decoder_.pendingBytes() > 0;
        if (!decoder_.feed(bytes)) {
            abort(decoder_.error());
            return;
        }
        // A frame's time runs from its first byte: a new one starts its own.
        if (decoder_.pendingBytes() == 0)
            frameStartedMs_ = -1;
        else if (!wasPending || decoder_.hasPayload())
            frameStartedMs_ = nowMs();
        while (decoder_.hasPayload() && !finished_ && !closing_) {
            const QByteArray command = decoder_.takePayload();
            if (room_)
                room_->sessionCommand(this, command);
        }
        return;
    }
    // Legacy framing has no delimiter: what one read brings is one command (the chat server
    // cuts a client's burst that arrived together).
    if (room_)
        room_->sessionCommand(this, bytes);
}

void ClientSession::finish() {
    if (finished_)
        return;
    finished_ = true;
    pacer_.stop();
    offerWait_.stop();
    rosterTimer_.stop();
    // Reported from the event loop: a drop can happen in the middle of a loop over the
    // room (a broadcast that overflows this queue), which must not see the room change.
    QTimer::singleShot(0, this, [this] {
        if (room_)
            room_->sessionClosed(this);
    });
}
