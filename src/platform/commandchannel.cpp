#include "platform/commandchannel.h"

#include "platform/clientsocket.h"

#include "core/wire.h"

#include <QScopeGuard>
#include <QThread>
#include <QTimer>

CommandChannel::CommandChannel(ClientSocket& socket, QObject* parent)
    : QObject(parent), socket_(socket), sendTimer_(new QTimer(this)) {
    sendTimer_->setSingleShot(true);
    connect(sendTimer_, &QTimer::timeout, this, [this] { sendNextQueued(); });
    connect(&socket_, &ClientSocket::connected, this, [this] { onConnected(); });
    connect(&socket_, &ClientSocket::readyRead, this, [this] { onReadyRead(); });
    connect(&socket_, &ClientSocket::disconnected, this, [this] { onEnded(); });
    connect(&socket_, &ClientSocket::error, this, [this] { onEnded(); });
}

// Every connection starts in legacy framing with nothing sent and nothing lost.
void CommandChannel::onConnected() {
    ++connection_;
    framing_ = Framing::Legacy;
    decoder_ = netstring::Decoder(kMaxReceived);
    waiting_.clear();
    waitingBytes_ = 0;
    legacyNickAllowed_ = false;
    sentAny_ = false;
    sentFramed_ = false;
    rosterChanges_ = false;
    lists_.clear();
    listsWaiting_ = false;
    lost_ = 0;
    outgoing_.clear();
    sendTimer_->stop();
}

// Whoever ended the connection, what is still queued is lost: it never reaches the next one.
// Received netstrings still waiting are dropped too: the end comes before them only when
// this side closed or the connection failed, and then they are unread bytes of a socket
// that is gone.
void CommandChannel::onEnded() {
    ++connection_;
    lost_ = int(outgoing_.size());
    outgoing_.clear();
    sendTimer_->stop();
    decoder_ = netstring::Decoder(kMaxReceived);
    waiting_.clear();
    waitingBytes_ = 0;
}

void CommandChannel::onReadyRead() {
    if (framing_ == Framing::Legacy) {
        const QByteArray text = socket_.readAll();
        if (text == encryptionOffer() && !sentAny_ && !socket_.isEncrypting()) {
            // Taken: the answer, then the handshake. Inside the encryption the connection
            // starts over, so the answer does not count as sent on it.
            sendNow(encryptionOffer());
            socket_.startEncryption();
            sentAny_ = false;
            return;
        }
        if (text == netstring::framingOffer() && !sentAny_) {
            // Taken: the answer is the first and only legacy write of this connection.
            sendNow(netstring::framingOffer());
            if (socket_.isOpen())
                framing_ = Framing::Netstring;
            legacyNickAllowed_ = true;
            return;
        }
        emit received(text);
        return;
    }
    takeFromSocket();
    deliverNext();
}

void CommandChannel::takeFromSocket() {
    // Back-pressure: what is not read waits in the socket and then in the server.
    if (decoder_.failed() || waitingBytes_ > kMaxWaiting)
        return;
    const quint64 connection = connection_;
    QByteArray bytes = socket_.readAll();
    if (connection != connection_)
        return; // the read failed and ended the connection
    // A server on a slow path may have asked for the nick in legacy framing before the
    // answer to its offer reached it: a "#N" before the first netstring is that request.
    if (legacyNickAllowed_ && !bytes.isEmpty()) {
        legacyNickAllowed_ = false;
        const QByteArray nickRequest = wire::nickRequest().toLatin1();
        if (decoder_.pendingBytes() == 0 && bytes.startsWith(nickRequest)) {
            waiting_.push_back({decoded_++, nickRequest});
            waitingBytes_ += nickRequest.size();
            bytes.remove(0, nickRequest.size());
        }
    }
    decoder_.feed(bytes);
    while (decoder_.hasPayload())
        takePayload(decoder_.takePayload());
}

void CommandChannel::takePayload(const QByteArray& payload) {
    if (payload == wire::rosterOffer() && !sentFramed_ && !rosterChanges_) {
        rosterChanges_ = true;
        sentFramed_ = true;
        socket_.sendAll(netstring::encode(wire::rosterOffer()));
        return;
    }
    QByteArray nick;
    QByteArray version;
    if (rosterChanges_ &&
        wire::rosterChange(payload, &nick, &version) != wire::RosterChange::None) {
        lists_.take(payload);
        // A pair made from changes and not handed on yet takes this change too.
        if (listsWaiting_ && waiting_.size() >= 2) {
            waitingBytes_ -=
                waiting_[waiting_.size() - 2].text.size() + waiting_.back().text.size();
            waiting_[waiting_.size() - 2].text = lists_.rosterText();
            waiting_.back().text = lists_.versionsText();
            waitingBytes_ +=
                waiting_[waiting_.size() - 2].text.size() + waiting_.back().text.size();
            return;
        }
        waiting_.push_back({decoded_++, lists_.rosterText()});
        waiting_.push_back({decoded_++, lists_.versionsText()});
        waitingBytes_ += waiting_[waiting_.size() - 2].text.size() + waiting_.back().text.size();
        listsWaiting_ = true;
        return;
    }
    if (rosterChanges_)
        lists_.take(payload); // a whole "#U" or "#L" replaces what is kept
    waiting_.push_back({decoded_++, payload});
    waitingBytes_ += payload.size();
    listsWaiting_ = false;
}

void CommandChannel::scheduleDelivery() {
    const quint64 connection = connection_;
    QMetaObject::invokeMethod(
        this,
        [this, connection] {
            if (connection == connection_)
                deliverNext();
        },
        Qt::QueuedConnection);
}

// One netstring per turn of the event loop: the program may end after a text ("#E") before
// the next one is handled, and a burst does not hold up the window. A handler's nested event
// loop takes the next ones meanwhile.
void CommandChannel::deliverNext() {
    if (waiting_.empty()) {
        socket_.holdReads(false);
        if (decoder_.failed() && socket_.isOpen()) {
            // Nothing of the malformed frame is handed on; the connection cannot go on after it.
            // The close's end handling starts a fresh decoder: the reason is taken first.
            const bool oversized = decoder_.tooLarge();
            socket_.close();
            if (oversized)
                emit tooLarge();
            else
                emit protocolError();
        }
        return;
    }
    const QByteArray text = waiting_.front().text;
    waitingBytes_ -= text.size();
    waiting_.pop_front();
    if (waiting_.size() < 2)
        listsWaiting_ = false;
    socket_.holdReads(!waiting_.empty());
    if (!waiting_.empty() || decoder_.failed())
        scheduleDelivery();
    handlings_.append(decoded_);
    const auto done = qScopeGuard([this] { handlings_.removeLast(); });
    emit received(text);
}

QByteArray CommandChannel::readNext() {
    if (framing_ == Framing::Legacy)
        return socket_.readAll();
    takeFromSocket();
    const quint64 since = handlings_.isEmpty() ? 0 : handlings_.last();
    QByteArray text;
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->serial >= since) {
            text = it->text;
            waitingBytes_ -= text.size();
            waiting_.erase(it);
            listsWaiting_ = false;
            break;
        }
    }
    // What is left is handled in turn, each as its own text.
    socket_.holdReads(!waiting_.empty());
    if (!waiting_.empty() || decoder_.failed())
        scheduleDelivery();
    return text;
}

void CommandChannel::sendNow(const QByteArray& bytes) {
    sentAny_ = true;
    sinceLastSend_.start();
    socket_.send(bytes);
}

void CommandChannel::send(const QByteArray& command) {
    if (!socket_.isOpen())
        return;
    if (framing_ == Framing::Netstring) {
        // At once and whole: a lost tail would break every frame after it.
        sentAny_ = true;
        sentFramed_ = true;
        socket_.sendAll(netstring::encode(command));
        return;
    }
    const bool idle = outgoing_.isEmpty() &&
                      (!sinceLastSend_.isValid() || sinceLastSend_.elapsed() >= kCommandGap);
    if (idle) {
        sendNow(command);
        return;
    }
    outgoing_.enqueue(command);
    if (!sendTimer_->isActive()) {
        const qint64 waited = sinceLastSend_.isValid() ? sinceLastSend_.elapsed() : kCommandGap;
        sendTimer_->start(int(qMax<qint64>(0, kCommandGap - waited)));
    }
}

void CommandChannel::sendNextQueued() {
    if (outgoing_.isEmpty() || !socket_.isOpen())
        return;
    const qint64 waited = sinceLastSend_.isValid() ? sinceLastSend_.elapsed() : kCommandGap;
    if (waited < kCommandGap) {
        // A timer may fire a little early; the gap is kept whatever the timer's precision.
        sendTimer_->start(int(kCommandGap - waited));
        return;
    }
    sendNow(outgoing_.dequeue());
    if (!outgoing_.isEmpty())
        sendTimer_->start(kCommandGap);
}

void CommandChannel::close() {
    if (!socket_.isOpen())
        return;
    if (framing_ == Framing::Netstring)
        socket_.flushOutput(kCloseBound);
    else
        writeOutQueue();
    socket_.close();
}

// The queue goes out before the close, with its pauses, for at most kCloseBound. The waits
// block: the close runs inside a handler (a button, the window's close, a redirect) that
// expects the connection gone when it returns, and no other handler may run meanwhile.
void CommandChannel::writeOutQueue() {
    sendTimer_->stop();
    QElapsedTimer spent;
    spent.start();
    while (!outgoing_.isEmpty() && socket_.isOpen()) {
        const qint64 wait =
            sinceLastSend_.isValid() ? qMax<qint64>(0, kCommandGap - sinceLastSend_.elapsed()) : 0;
        if (spent.elapsed() + wait > kCloseBound)
            break;
        if (wait > 0)
            QThread::msleep(quint64(wait));
        sendNow(outgoing_.dequeue());
    }
}
