#include "platform/clientsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fills addr for address:port; returns the length to pass to connect(), 0 when the address
// is neither IPv4 nor IPv6.
socklen_t makeSockAddr(const QHostAddress& address, quint16 port, sockaddr_storage& addr) {
    std::memset(&addr, 0, sizeof addr);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        const QString scope = address.scopeId();
        if (!scope.isEmpty()) {
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            in6->sin6_scope_id = numeric ? index : if_nametoindex(scope.toLocal8Bit().constData());
        }
        return sizeof(sockaddr_in6);
    }
    return 0;
}

bool wouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

} // namespace

ClientSocket::ClientSocket(QObject* parent) : QObject(parent) {}

ClientSocket::~ClientSocket() {
    // Quietly: whoever destroys the socket is not interested in its last words.
    if (lookupId_ != -1)
        QHostInfo::abortHostLookup(lookupId_);
    dropSocket();
}

void ClientSocket::open() {
    if (state_ == State::Established)
        return;

    // Abandon a pending attempt: its lookup result and its connect are ignored from now on.
    ++attempt_;
    if (lookupId_ != -1) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    dropSocket();
    addresses_.clear();

    state_ = State::LookingUp;
    const quint64 attempt = attempt_;
    QPointer<ClientSocket> self(this);
    emit lookup();
    // The handler may have destroyed us or started another attempt.
    if (!self || attempt != attempt_ || state_ != State::LookingUp)
        return;

    QHostAddress literal;
    if (literal.setAddress(host_)) {
        // Nothing to look up, but connecting still comes after open() has returned, like it
        // does after a real lookup.
        QMetaObject::invokeMethod(
            this,
            [this, attempt, literal] {
                if (attempt != attempt_ || state_ != State::LookingUp)
                    return;
                QHostInfo info;
                info.setAddresses({literal});
                lookedUp(info);
            },
            Qt::QueuedConnection);
        return;
    }

    lookupId_ = QHostInfo::lookupHost(host_, this, [this, attempt](const QHostInfo& info) {
        if (attempt != attempt_ || state_ != State::LookingUp)
            return;
        lookupId_ = -1;
        lookedUp(info);
    });
}

void ClientSocket::lookedUp(const QHostInfo& info) {
    addresses_.clear();
    if (info.error() == QHostInfo::NoError) {
        for (const QHostAddress& address : info.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol ||
                address.protocol() == QAbstractSocket::IPv6Protocol)
                addresses_.append(address);
        }
    }
    if (addresses_.isEmpty()) {
        fail(kHostNotFound);
        return;
    }

    state_ = State::Connecting;
    const quint64 attempt = attempt_;
    QPointer<ClientSocket> self(this);
    emit connecting();
    if (!self || attempt != attempt_ || state_ != State::Connecting)
        return;
    connectNext(EHOSTUNREACH);
}

void ClientSocket::connectNext(int lastErr) {
    if (port_ < 0 || port_ > 65535) {
        fail(EINVAL);
        return;
    }

    while (!addresses_.isEmpty()) {
        const QHostAddress address = addresses_.takeFirst();
        sockaddr_storage addr;
        const socklen_t len = makeSockAddr(address, quint16(port_), addr);
        if (len == 0)
            continue;

        const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        // Every command leaves at once and by itself: the server takes each read as one
        // command, so small writes must not wait to be joined.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
        const int err = rc < 0 ? errno : 0;

        if (rc == 0) {
            fd_ = fd;
            established();
            return;
        }
        if (err == EINPROGRESS || err == EINTR) {
            // EINTR: the connect goes on in the background, exactly as with EINPROGRESS.
            fd_ = fd;
            writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
            connect(writeNotifier_, &QSocketNotifier::activated, this, &ClientSocket::writable);
            return;
        }
        ::close(fd);
        lastErr = err;
    }
    fail(lastErr);
}

void ClientSocket::writable() {
    if (state_ != State::Connecting || fd_ < 0)
        return;

    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = errno;

    if (err == EINPROGRESS || err == EALREADY)
        return; // not decided yet
    if (err != 0) {
        // Refused or unreachable: the next address of the host, if it has one.
        dropSocket();
        connectNext(err);
        return;
    }

    retireNotifier(writeNotifier_);
    established();
}

void ClientSocket::established() {
    state_ = State::Established;
    addresses_.clear();
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ClientSocket::readable);
    emit connected();
}

void ClientSocket::readable() {
    if (state_ != State::Established || fd_ < 0)
        return;

    // Look without taking: the bytes belong to whoever handles readyRead.
    char probe;
    ssize_t n;
    do {
        n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);

    if (n > 0) {
        // The notifier stays enabled during the handler: when the handler runs a nested
        // event loop, data arriving meanwhile is announced inside that loop.
        emit readyRead();
        return;
    }
    if (n == 0) {
        dropSocket();
        state_ = State::Idle;
        emit disconnected();
        return;
    }
    const int err = errno;
    if (wouldBlock(err))
        return;
    fail(err);
}

QByteArray ClientSocket::readAll() {
    QByteArray result;
    if (state_ != State::Established || fd_ < 0)
        return result;

    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        // The peer's close (n == 0) is left to the read notifier, which sees it next.
        if (n == 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (!wouldBlock(err))
            fail(err);
        break;
    }
    return result;
}

void ClientSocket::send(const QByteArray& bytes) {
    if (state_ != State::Established || fd_ < 0 || bytes.isEmpty())
        return;

    ssize_t n;
    do {
        n = ::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);

    // A part taken, or nothing because the buffer is full: the rest is dropped.
    if (n >= 0)
        return;
    const int err = errno;
    if (wouldBlock(err))
        return;
    fail(err);
}

qsizetype ClientSocket::writeSome(const char* data, qsizetype size) {
    ssize_t n;
    do {
        n = ::send(fd_, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        return qsizetype(n);
    const int err = errno;
    if (wouldBlock(err))
        return 0;
    fail(err);
    return -1;
}

void ClientSocket::sendAll(const QByteArray& bytes) {
    if (state_ != State::Established || fd_ < 0 || bytes.isEmpty())
        return;
    if (!output_.isEmpty()) {
        output_ += bytes; // behind what waits already
        return;
    }
    const qsizetype n = writeSome(bytes.constData(), bytes.size());
    if (n < 0 || n == bytes.size())
        return;
    output_ = bytes.mid(n);
    outputNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(outputNotifier_, &QSocketNotifier::activated, this, &ClientSocket::writeOutput);
}

void ClientSocket::writeOutput() {
    if (state_ != State::Established || fd_ < 0 || output_.isEmpty())
        return;
    const qsizetype n = writeSome(output_.constData(), output_.size());
    if (n < 0)
        return; // failed: the socket and what was kept are gone
    output_.remove(0, n);
    if (output_.isEmpty())
        retireNotifier(outputNotifier_);
}

void ClientSocket::flushOutput(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!output_.isEmpty() && state_ == State::Established && fd_ >= 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) > 0)
            writeOutput();
    }
}

void ClientSocket::close() {
    if (state_ != State::Established)
        return;
    dropSocket();
    state_ = State::Idle;
    emit disconnected();
}

void ClientSocket::fail(int code) {
    if (lookupId_ != -1) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    dropSocket();
    addresses_.clear();
    state_ = State::Idle;
    lastError_ = code;
    emit error(code);
}

void ClientSocket::retireNotifier(QSocketNotifier*& notifier) {
    if (!notifier)
        return;
    // Its activation may be what brought us here, so it is deleted later, not now; disabled,
    // it no longer watches the descriptor, which may be closed and reused at once.
    notifier->setEnabled(false);
    notifier->disconnect(this);
    notifier->deleteLater();
    notifier = nullptr;
}

void ClientSocket::dropSocket() {
    retireNotifier(readNotifier_);
    retireNotifier(writeNotifier_);
    retireNotifier(outputNotifier_);
    output_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

QString systemErrorText(int code) {
    struct Text {
        int code;
        const char* text;
    };
    static const Text kTexts[] = {
        {ClientSocket::kHostNotFound, QT_TRANSLATE_NOOP("ClientSocket", "хост не найден")},
        {ECONNREFUSED, QT_TRANSLATE_NOOP("ClientSocket", "в подключении отказано")},
        {EHOSTUNREACH, QT_TRANSLATE_NOOP("ClientSocket", "нет маршрута до узла")},
        {ENETUNREACH, QT_TRANSLATE_NOOP("ClientSocket", "сеть недоступна")},
        {ETIMEDOUT, QT_TRANSLATE_NOOP("ClientSocket", "время ожидания подключения истекло")},
        {ECONNRESET, QT_TRANSLATE_NOOP("ClientSocket", "подключение сброшено удалённой стороной")},
        {ECONNABORTED, QT_TRANSLATE_NOOP("ClientSocket", "подключение прервано")},
        {EPIPE, QT_TRANSLATE_NOOP("ClientSocket", "подключение разорвано")},
        {ENOTCONN, QT_TRANSLATE_NOOP("ClientSocket", "нет подключения")},
        {ESHUTDOWN, QT_TRANSLATE_NOOP("ClientSocket", "подключение уже закрыто")},
        {ENETDOWN, QT_TRANSLATE_NOOP("ClientSocket", "сеть не работает")},
        {ENETRESET, QT_TRANSLATE_NOOP("ClientSocket", "подключение сброшено сетью")},
        {EHOSTDOWN, QT_TRANSLATE_NOOP("ClientSocket", "узел не отвечает")},
        {EADDRNOTAVAIL, QT_TRANSLATE_NOOP("ClientSocket", "запрошенный адрес недоступен")},
        {EADDRINUSE, QT_TRANSLATE_NOOP("ClientSocket", "адрес уже используется")},
        {EAFNOSUPPORT, QT_TRANSLATE_NOOP("ClientSocket", "семейство адресов не поддерживается")},
        {EACCES, QT_TRANSLATE_NOOP("ClientSocket", "доступ запрещён")},
        {EPERM, QT_TRANSLATE_NOOP("ClientSocket", "операция не разрешена")},
        {EINVAL, QT_TRANSLATE_NOOP("ClientSocket", "недопустимый аргумент")},
        {EINTR, QT_TRANSLATE_NOOP("ClientSocket", "операция прервана")},
        {EAGAIN, QT_TRANSLATE_NOOP("ClientSocket", "ресурс временно недоступен")},
        {EINPROGRESS, QT_TRANSLATE_NOOP("ClientSocket", "операция уже выполняется")},
        {EALREADY, QT_TRANSLATE_NOOP("ClientSocket", "операция уже выполняется")},
        {EMFILE, QT_TRANSLATE_NOOP("ClientSocket", "слишком много открытых файлов")},
        {ENFILE, QT_TRANSLATE_NOOP("ClientSocket", "слишком много открытых файлов в системе")},
        {ENOBUFS, QT_TRANSLATE_NOOP("ClientSocket", "недостаточно места в буфере")},
        {ENOMEM, QT_TRANSLATE_NOOP("ClientSocket", "недостаточно памяти")},
        {EPROTO, QT_TRANSLATE_NOOP("ClientSocket", "ошибка протокола")},
        {EMSGSIZE, QT_TRANSLATE_NOOP("ClientSocket", "слишком длинное сообщение")},
    };
    for (const Text& t : kTexts) {
        if (t.code == code)
            return QCoreApplication::translate("ClientSocket", t.text);
    }
    return QString::fromLocal8Bit(std::strerror(code));
}
