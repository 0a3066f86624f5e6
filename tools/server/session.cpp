#include "session.h"

#include <QTcpSocket>
#include <QTextStream>

#include <algorithm>

namespace {

// A client may send this many commands at once and this many per second on average. Typing
// a private message sends one notice per key stroke, and a send is followed by a burst of
// notices, so the bucket is generous; a script that floods the room is not.
constexpr double BucketSize = 40;
constexpr double RefillPerSecond = 20;
// After this many commands in a row over the limit the client is dropped.
constexpr int FloodDropLimit = 400;

} // namespace

ClientSession::ClientSession(QTcpSocket* socket, const Limits& limits, QObject* parent)
    : QObject(parent), socket_(socket), limits_(limits), tokens_(BucketSize) {
    socket_->setParent(this);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounded reads: the socket never holds more than one largest command plus one byte,
    // so a longer read is recognised as too long without buffering all of it.
    socket_->setReadBufferSize(MaxCommand + 1);
    peer = QStringLiteral("%1:%2").arg(socket_->peerAddress().toString()).arg(socket_->peerPort());
    pacer_.setSingleShot(true);
    refill_.start();
    connect(&pacer_, &QTimer::timeout, this, &ClientSession::pump);
    connect(socket_, &QTcpSocket::bytesWritten, this, &ClientSession::pump);
    connect(socket_, &QTcpSocket::readyRead, this, &ClientSession::onReadyRead);
    // What the client sent before the connection became a session (during the encryption
    // offer) is its first read.
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &ClientSession::onReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &ClientSession::finish);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e != QAbstractSocket::RemoteHostClosedError)
            finish();
    });
}

void ClientSession::send(const QByteArray& command) {
    if (finished_ || closing_)
        return;
    queue_.push_back({Kind::Plain, command});
    if (queued() > limits_.queueLimit) {
        abort(QStringLiteral("too slow: %1 commands waiting").arg(queued()));
        return;
    }
    pump();
}

void ClientSession::relay(const QByteArray& command) {
    if (finished_ || closing_)
        return;
    if (queued() >= limits_.queueLimit / 2 && socket_->bytesToWrite() == 0) {
        if (!shedding_) {
            shedding_ = true;
            QTextStream(stderr) << "busy room: dropping messages for "
                                << (nick.isEmpty() ? peer : nick) << " while " << queued()
                                << " commands wait" << Qt::endl;
        }
        return;
    }
    send(command);
}

void ClientSession::sendRoster(const QByteArray& roster, const QByteArray& versions) {
    if (finished_ || closing_)
        return;
    pendingRoster_ = roster;
    pendingVersions_ = versions;
    if (!rosterQueued_) {
        rosterQueued_ = true;
        queue_.push_back({Kind::Roster, {}});
        queue_.push_back({Kind::Versions, {}});
        if (queued() > limits_.queueLimit) {
            abort(QStringLiteral("too slow: %1 commands waiting").arg(queued()));
            return;
        }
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
    QTextStream(stderr) << "dropped " << (nick.isEmpty() ? peer : nick) << ": " << why << Qt::endl;
    queue_.clear();
    socket_->abort();
    finish();
}

void ClientSession::pump() {
    if (finished_)
        return;
    // The previous command must have left Qt's buffer, or two commands could go out in one
    // system write.
    if (socket_->bytesToWrite() > 0)
        return;
    if (queue_.empty()) {
        shedding_ = false;
        if (closing_ && socket_->state() == QAbstractSocket::ConnectedState)
            socket_->disconnectFromHost();
        return;
    }
    if (wroteOnce_) {
        const qint64 waited = sinceWrite_.elapsed();
        if (waited < limits_.gapMs) {
            if (!pacer_.isActive())
                pacer_.start(int(limits_.gapMs - waited));
            return;
        }
    }
    Out out = std::move(queue_.front());
    queue_.pop_front();
    QByteArray bytes;
    switch (out.kind) {
    case Kind::Plain:
        bytes = std::move(out.bytes);
        break;
    case Kind::Roster:
        bytes = pendingRoster_;
        versionsForSentRoster_ = pendingVersions_;
        rosterQueued_ = false;
        break;
    case Kind::Versions:
        bytes = versionsForSentRoster_;
        break;
    }
    socket_->write(bytes);
    sinceWrite_.start();
    wroteOnce_ = true;
    // bytesWritten (or the pause) brings the next command.
    if (!queue_.empty() && socket_->bytesToWrite() == 0)
        pacer_.start(limits_.gapMs);
}

bool ClientSession::takeToken() {
    tokens_ = std::min(BucketSize, tokens_ + refill_.restart() * RefillPerSecond / 1000.0);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        droppedInARow_ = 0;
        if (tokens_ >= BucketSize / 2)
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
    if (++droppedInARow_ >= FloodDropLimit) {
        abort(QStringLiteral("flooding"));
        return false;
    }
    if (!warnedFlood_) {
        warnedFlood_ = true;
        emit floodWarning();
    }
    return false;
}

void ClientSession::onReadyRead() {
    // The protocol has no delimiter: what one read brings is one command (the chat server
    // cuts a client's burst that arrived together).
    const QByteArray bytes = socket_->readAll();
    if (finished_ || closing_ || bytes.isEmpty())
        return;
    emit commandReceived(bytes);
}

void ClientSession::finish() {
    if (finished_)
        return;
    finished_ = true;
    pacer_.stop();
    // Reported from the event loop: a drop can happen in the middle of a loop over the
    // room (a broadcast that overflows this queue), which must not see the room change.
    QTimer::singleShot(0, this, [this] { emit closed(); });
}
