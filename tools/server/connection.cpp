#include "connection.h"

#include <QEvent>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpSocket>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace {

// Every clear connection of the room reads through this buffer (the room lives on one
// thread): a session keeps only what it still needs of a read, never a buffer of its own.
char* readBuffer(qsizetype size) {
    thread_local std::vector<char> buffer;
    if (qsizetype(buffer.size()) < size)
        buffer.resize(size_t(size));
    return buffer.data();
}

bool unreadInSystemBuffer(qintptr fd) {
    int pending = 0;
    return fd >= 0 && ::ioctl(int(fd), FIONREAD, &pending) == 0 && pending > 0;
}

// A gathered write that never blocks and never raises SIGPIPE; -1 with errno on failure.
ssize_t sendParts(int fd, const iovec* parts, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(parts);
    message.msg_iovlen = size_t(count);
    ssize_t sent = 0;
    do
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    return sent;
}

bool wouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

constexpr int kMaxParts = 64;

} // namespace

int gatherParts(const QByteArray* buffers, qsizetype count, const SendPosition& from, iovec* parts,
                int maxParts, qint64* total) {
    int filled = 0;
    *total = 0;
    for (qsizetype i = from.buffer; i < count && filled < maxParts; ++i, ++filled) {
        const qint64 skip = i == from.buffer ? from.offset : 0;
        parts[filled] = {const_cast<char*>(buffers[i].constData()) + skip,
                         size_t(buffers[i].size() - skip)};
        *total += buffers[i].size() - skip;
    }
    return filled;
}

void advancePosition(const QByteArray* buffers, qsizetype count, qint64 sent, SendPosition* at) {
    while (at->buffer < count && sent >= buffers[at->buffer].size() - at->offset) {
        sent -= buffers[at->buffer].size() - at->offset;
        at->offset = 0;
        ++at->buffer;
    }
    at->offset += sent;
}

QHostAddress peerAddressOf(qintptr descriptor, quint16* port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    if (port) {
        if (address.ss_family == AF_INET)
            *port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        else if (address.ss_family == AF_INET6)
            *port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

std::unique_ptr<Connection> Connection::adopt(QTcpSocket* socket) {
    socket->setParent(nullptr);
    const auto* ssl = qobject_cast<const QSslSocket*>(socket);
    // Qt gives no descriptor back, so the connection goes on under a copy of it once Qt has
    // handed on everything it was asked to write.
    if (!(ssl && ssl->isEncrypted()) && socket->state() == QAbstractSocket::ConnectedState &&
        socket->socketDescriptor() >= 0) {
        socket->flush();
        const int fd = socket->bytesToWrite() == 0
                           ? ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0)
                           : -1;
        if (fd >= 0) {
            QByteArray initial = socket->readAll();
            socket->abort();
            socket->deleteLater();
            return std::make_unique<DescriptorConnection>(fd, std::move(initial));
        }
    }
    return std::make_unique<SocketConnection>(socket);
}

// --- DescriptorConnection ---------------------------------------------------------------------

// A notifier that calls its connection directly: no signal connection per member.
class DescriptorConnection::Notifier final : public QSocketNotifier {
public:
    Notifier(int fd, Type type, DescriptorConnection* connection)
        : QSocketNotifier(fd, type), connection_(connection) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() != QEvent::SockAct && event->type() != QEvent::SockClose)
            return QSocketNotifier::event(event);
        if (type() == Read)
            connection_->onReadable();
        else
            connection_->onWritable();
        return true;
    }

private:
    DescriptorConnection* connection_;
};

DescriptorConnection::DescriptorConnection(qintptr descriptor, QByteArray initial)
    : fd_(int(descriptor)), initial_(std::move(initial)) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    // Commands are small and each should leave at once.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    readNotifier_ = new Notifier(fd_, QSocketNotifier::Read, this);
}

DescriptorConnection::~DescriptorConnection() {
    delete readNotifier_;
    delete writeNotifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

QHostAddress DescriptorConnection::peerAddress(quint16* port) const {
    return fd_ >= 0 ? peerAddressOf(fd_, port) : QHostAddress();
}

bool DescriptorConnection::hasBuffered() const {
    return !initial_.isEmpty();
}

bool DescriptorConnection::unreadInSystem() const {
    return unreadInSystemBuffer(fd_);
}

QByteArray DescriptorConnection::read(qsizetype max) {
    readThisTurn_ = true;
    if (max <= 0)
        return {};
    if (!initial_.isEmpty()) {
        if (initial_.size() <= max)
            return std::exchange(initial_, {});
        QByteArray head = initial_.left(max);
        initial_.remove(0, max);
        // The rest is a read of its own, in a later turn.
        if (readNotifier_)
            QMetaObject::invokeMethod(
                readNotifier_, [this] { onReadable(); }, Qt::QueuedConnection);
        return head;
    }
    if (fd_ < 0 || peerClosed_ || failed_)
        return {};
    char* buffer = readBuffer(max);
    ssize_t got = 0;
    do
        got = ::recv(fd_, buffer, size_t(max), 0);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return QByteArray(buffer, got);
    if (got == 0)
        peerClosed_ = true;
    else if (!wouldBlock())
        failed_ = true;
    return {};
}

void DescriptorConnection::onReadable() {
    if (fd_ < 0)
        return;
    readThisTurn_ = false;
    if (events_)
        events_->connectionReadable();
    if (fd_ < 0)
        return; // closed or given up meanwhile
    // A session that takes nothing now (it is closing) leaves what comes unread: it is
    // dropped, so that the notifier does not fire for it again and again.
    if (!readThisTurn_ && initial_.isEmpty() && !peerClosed_ && !failed_)
        read(4096);
    if (failed_) {
        closeNow(true);
        return;
    }
    // The peer's end: what is queued still leaves, then the connection closes.
    if (peerClosed_)
        closeAfterOutput();
}

qint64 DescriptorConnection::sendNow(const iovec* parts, int count) {
    if (fd_ < 0 || queuedBytes_ > 0)
        return -1;
    const ssize_t sent = sendParts(fd_, parts, count);
    // A failure is met again by the write of the rest, which closes the connection.
    return sent < 0 ? 0 : sent;
}

void DescriptorConnection::write(const QByteArray& bytes) {
    if (fd_ < 0 || bytes.isEmpty())
        return;
    queue_.append(bytes);
    queuedBytes_ += bytes.size();
    if (!writeNotifier_) {
        writeNotifier_ = new Notifier(fd_, QSocketNotifier::Write, this);
    }
    writeNotifier_->setEnabled(true);
}

bool DescriptorConnection::writeQueued() {
    while (!queue_.isEmpty()) {
        iovec parts[kMaxParts];
        qint64 total = 0;
        SendPosition at{0, queueOffset_};
        const int count =
            gatherParts(queue_.constData(), queue_.size(), at, parts, kMaxParts, &total);
        const ssize_t sent = sendParts(fd_, parts, count);
        if (sent < 0)
            return wouldBlock();
        queuedBytes_ -= sent;
        advancePosition(queue_.constData(), queue_.size(), sent, &at);
        queue_.remove(0, at.buffer);
        queueOffset_ = qsizetype(at.offset);
        if (sent < total)
            return true;
    }
    return true;
}

void DescriptorConnection::onWritable() {
    if (fd_ < 0)
        return;
    const qint64 before = queuedBytes_;
    if (!writeQueued()) {
        closeNow(true);
        return;
    }
    if (queuedBytes_ == 0 && writeNotifier_) {
        // Nothing waits: no notifier for writing until something does again.
        writeNotifier_->setEnabled(false);
        writeNotifier_->deleteLater();
        writeNotifier_ = nullptr;
    }
    if (before > queuedBytes_ && events_)
        events_->connectionWritten(before - queuedBytes_);
    if (fd_ >= 0 && closeWhenEmpty_ && queuedBytes_ == 0)
        closeNow(true);
}

void DescriptorConnection::closeAfterOutput() {
    if (fd_ < 0)
        return;
    readNotifier_->setEnabled(false);
    if (queuedBytes_ == 0)
        closeNow(true);
    else
        closeWhenEmpty_ = true;
}

void DescriptorConnection::abort() {
    closeNow(false);
}

void DescriptorConnection::stopWatching() {
    // Possibly from inside a notifier's own activation: they go once the loop is back.
    for (Notifier** notifier : {&readNotifier_, &writeNotifier_}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
}

void DescriptorConnection::closeNow(bool tell) {
    if (fd_ < 0)
        return;
    stopWatching();
    ::close(fd_);
    fd_ = -1;
    queue_.clear();
    queueOffset_ = 0;
    queuedBytes_ = 0;
    initial_.clear();
    if (tell && events_)
        events_->connectionClosed();
}

QSslSocket* DescriptorConnection::releaseForHandshake() {
    if (fd_ < 0)
        return nullptr;
    // What was queued in clear text goes if the system takes it now; the client skips it.
    writeQueued();
    stopWatching();
    const int fd = std::exchange(fd_, -1);
    queue_.clear();
    queuedBytes_ = 0;
    events_ = nullptr;
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        delete socket;
        if (::fcntl(fd, F_GETFD) != -1)
            ::close(fd);
        return nullptr;
    }
    return socket;
}

// --- SocketConnection -------------------------------------------------------------------------

SocketConnection::SocketConnection(QTcpSocket* socket) : socket_(socket) {
    socket_->setParent(nullptr);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    links_ << QObject::connect(socket_, &QTcpSocket::readyRead, socket_, [this] {
        if (events_)
            events_->connectionReadable();
    });
    links_ << QObject::connect(socket_, &QTcpSocket::bytesWritten, socket_, [this](qint64 n) {
        if (events_)
            events_->connectionWritten(n);
    });
    links_ << QObject::connect(socket_, &QTcpSocket::disconnected, socket_, [this] {
        if (events_)
            events_->connectionClosed();
    });
    links_ << QObject::connect(socket_, &QTcpSocket::errorOccurred, socket_,
                               [this](QAbstractSocket::SocketError e) {
                                   // The peer's end is followed by disconnected().
                                   if (e != QAbstractSocket::RemoteHostClosedError && events_)
                                       events_->connectionClosed();
                               });
}

SocketConnection::~SocketConnection() {
    if (!socket_)
        return;
    for (const QMetaObject::Connection& link : std::as_const(links_))
        QObject::disconnect(link);
    delete socket_;
}

QHostAddress SocketConnection::peerAddress(quint16* port) const {
    if (port)
        *port = socket_->peerPort();
    return socket_->peerAddress();
}

QByteArray SocketConnection::read(qsizetype max) {
    return socket_->read(max);
}

bool SocketConnection::hasBuffered() const {
    return socket_->bytesAvailable() > 0;
}

bool SocketConnection::unreadInSystem() const {
    return unreadInSystemBuffer(socket_->socketDescriptor());
}

qint64 SocketConnection::bytesToWrite() const {
    return socket_->bytesToWrite();
}

qint64 SocketConnection::sendNow(const iovec* parts, int count) {
    // Straight to the system while Qt holds nothing for it (Qt's write buffer is then never
    // allocated); encrypted bytes must go through the socket.
    if (socket_->bytesToWrite() > 0 || socket_->socketDescriptor() < 0)
        return -1;
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket_); ssl && ssl->isEncrypted())
        return -1;
    const ssize_t sent = sendParts(int(socket_->socketDescriptor()), parts, count);
    // Errors are left to the socket, which meets them again on its own write.
    return sent < 0 ? 0 : sent;
}

void SocketConnection::write(const QByteArray& bytes) {
    socket_->write(bytes);
}

void SocketConnection::flush() {
    socket_->flush();
}

void SocketConnection::boundReads(qint64 max) {
    socket_->setReadBufferSize(max);
}

bool SocketConnection::isOpen() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

void SocketConnection::closeAfterOutput() {
    socket_->disconnectFromHost();
}

void SocketConnection::abort() {
    for (const QMetaObject::Connection& link : std::as_const(links_))
        QObject::disconnect(link);
    links_.clear();
    socket_->abort();
}

QSslSocket* SocketConnection::releaseForHandshake() {
    for (const QMetaObject::Connection& link : std::as_const(links_))
        QObject::disconnect(link);
    links_.clear();
    events_ = nullptr;
    auto* ssl = qobject_cast<QSslSocket*>(socket_);
    if (!ssl)
        return nullptr; // stays ours, and goes with the connection
    socket_ = nullptr;
    return ssl;
}
