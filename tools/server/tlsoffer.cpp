#include "tlsoffer.h"

#include <QSslSocket>

#include <utility>

#include "handshakepool.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool bytesWaitingInSystem(const QTcpSocket* socket) {
    int pending = 0;
    const qintptr fd = socket->socketDescriptor();
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &pending) == 0 && pending > 0;
}

ChatListener::~ChatListener() {
    for (const qintptr descriptor : std::as_const(descriptors_))
        ::close(int(descriptor));
}

qintptr ChatListener::nextDescriptor() {
    return descriptors_.isEmpty() ? -1 : descriptors_.takeFirst();
}

void ChatListener::incomingConnection(qintptr descriptor) {
    if (!offered_) {
        descriptors_.append(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}

TlsOffer::TlsOffer(QSslSocket* socket, const QSslConfiguration& configuration, int waitMs,
                   HandshakePool* pool, QObject* parent)
    : QObject(parent), socket_(socket), configuration_(configuration), pool_(pool),
      waitMs_(waitMs) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TlsOffer::onWaitOver);
    connect(socket_, &QSslSocket::readyRead, this, &TlsOffer::onReadyRead);
    connect(socket_, &QSslSocket::encrypted, this, [this] { handOn(true); });
    connect(socket_, &QSslSocket::disconnected, this,
            [this] { fail(QStringLiteral("closed during the encryption offer")); });
    connect(socket_, &QSslSocket::errorOccurred, this, [this] {
        fail(QStringLiteral("%1: %2").arg(handshaking_ ? QStringLiteral("TLS handshake failed")
                                                       : QStringLiteral("socket error"),
                                          socket_->errorString()));
    });
}

TlsOffer::~TlsOffer() {
    if (ticket_ && pool_)
        pool_->cancel(ticket_);
}

void TlsOffer::start() {
    socket_->write(offer());
    timer_.start(waitMs_);
}

void TlsOffer::startAnswered() {
    askForHandshake();
}

void TlsOffer::askForHandshake() {
    // Answered: nothing more is read until the handshake, which waits for its turn.
    handshaking_ = true;
    timer_.stop();
    emit answered();
}

void TlsOffer::beginHandshake() {
    if (done_)
        return;
    startHandshake();
}

void TlsOffer::onWaitOver() {
    if (handshaking_) {
        fail(QStringLiteral("TLS handshake not done in time"));
        return;
    }
    // What has arrived is read before the wait counts as unanswered.
    onReadyRead();
    if (handshaking_ || done_)
        return;
    if (bytesWaitingInSystem(socket_) && extraWaits_++ < kUnreadWaitSteps) {
        timer_.start(kUnreadWaitStepMs);
        return;
    }
    handOn(false);
}

void TlsOffer::startHandshake() {
    timer_.start(kHandshakeLimitMs);
    // This may run inside the socket's own signal (the answer was just read), and the socket
    // must not change threads while its code is still on the stack: it goes to the pool from
    // the event loop.
    QMetaObject::invokeMethod(this, &TlsOffer::handToPool, Qt::QueuedConnection);
}

void TlsOffer::handToPool() {
    if (done_)
        return;
    if (socket_->state() != QAbstractSocket::ConnectedState) {
        fail(QStringLiteral("closed during the encryption offer"));
        return;
    }
    // The socket goes to the pool as it is, with nothing of the client's hello read.
    QSslSocket* socket = std::exchange(socket_, nullptr);
    socket->disconnect(this);
    socket->setParent(nullptr);
    ticket_ = pool_->handshake(
        socket, configuration_, this,
        [this](QSslSocket* encrypted) {
            ticket_ = 0;
            socket_ = encrypted;
            handOn(true);
        },
        [this](const QString& why) {
            ticket_ = 0;
            fail(why);
        });
}

void TlsOffer::onReadyRead() {
    if (handshaking_ || done_)
        return;
    const QByteArray expected = offer();
    const QByteArray head = socket_->peek(expected.size());
    if (head == expected) {
        // The answer. What follows it, in the same read or later, is the client's hello.
        socket_->read(expected.size());
        askForHandshake();
        return;
    }
    // The first part of the answer: the rest is on its way. Anything else is not an answer
    // and stays unread for the connection in clear text.
    if (!head.isEmpty() && !expected.startsWith(head))
        handOn(false);
}

void TlsOffer::handOn(bool encrypted) {
    if (done_)
        return;
    done_ = true;
    timer_.stop();
    // Disconnected before the signal, so the new owner's use of the socket no longer reaches this
    // object.
    socket_->disconnect(this);
    emit decided(socket_, encrypted);
    deleteLater();
}

void TlsOffer::fail(const QString& why) {
    if (done_)
        return;
    done_ = true;
    timer_.stop();
    if (socket_)
        socket_->disconnect(this);
    // A handshake still in the pool is ended there, its socket closed on its own thread.
    if (ticket_ && pool_)
        pool_->cancel(std::exchange(ticket_, 0));
    emit failed(why);
    if (socket_) {
        socket_->abort();
        socket_->deleteLater();
    }
    deleteLater();
}
