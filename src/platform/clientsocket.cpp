#include "platform/clientsocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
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

// OpenSSL's reasons waiting in this thread's error queue, oldest first; the queue is emptied.
QString takeOpenSslErrors() {
    QStringList reasons;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reasons << QString::fromLatin1(text);
    }
    return reasons.join(QLatin1String("; "));
}

// The host as the certificate must name it: an address by its address, a name by its name
// in its ASCII form.
struct HostName {
    bool isAddress = false;
    QByteArray text;
};
HostName certificateName(const QString& host) {
    QString name = host;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    QHostAddress literal;
    if (literal.setAddress(name)) {
        literal.setScopeId(QString());
        return {true, literal.toString().toLatin1()};
    }
    return {false, QUrl::toAce(name)};
}

QDateTime asn1Time(const ASN1_TIME* time) {
    struct tm t {};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return {};
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                     QTime(t.tm_hour, t.tm_min, t.tm_sec), Qt::UTC);
}

// The names and addresses a certificate is for.
QStringList certificateNames(X509* cert) {
    QStringList names;
    auto* sans =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* dns = name->d.dNSName;
            names << QString::fromLatin1(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                         ASN1_STRING_length(dns));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            if (length == 4 || length == 16) {
                QHostAddress address;
                if (length == 4) {
                    const unsigned char* b = ASN1_STRING_get0_data(ip);
                    address.setAddress(quint32(b[0]) << 24 | quint32(b[1]) << 16 |
                                       quint32(b[2]) << 8 | quint32(b[3]));
                } else {
                    address.setAddress(ASN1_STRING_get0_data(ip));
                }
                names << address.toString();
            }
        }
    }
    GENERAL_NAMES_free(sans);
    if (names.isEmpty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common,
                                      sizeof common) > 0)
            names << QString::fromUtf8(common);
    }
    return names;
}

} // namespace

// The TLS engine of one connection: the network's bytes are written into `in`, the engine's
// own bytes are taken from `out` and sent; nothing of it touches the descriptor itself, so the
// socket stays non-blocking and watched by the same notifiers.
struct ClientSocket::Tls {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;
    QByteArray clear;    // decrypted bytes not yet read
    QByteArray waiting;  // clear bytes sent before the handshake ended
    QByteArray outgoing; // the engine's bytes the socket has not taken yet
    bool peerClosed = false;
    // Before the server's first record: a server on a slow path may have gone on in clear
    // text before the answer to its offer reached it. Its clear commands ("#...") before the
    // first record (which starts with 0x16) are skipped.
    bool recordSeen = false;
    bool skippingClear = false;

    ~Tls() {
        if (ssl)
            SSL_free(ssl); // frees in and out with it
        if (context)
            SSL_CTX_free(context);
    }
};

ClientSocket::ClientSocket(QObject* parent) : QObject(parent), handshakeTimer_(new QTimer(this)) {
    handshakeTimer_->setSingleShot(true);
    connect(handshakeTimer_, &QTimer::timeout, this, [this] {
        if (tls_ && !tlsReady_ && state_ == State::Established)
            fail(kTlsNoAnswer);
    });
}

ClientSocket::~ClientSocket() {
    // Quietly: whoever destroys the socket is not interested in its last words.
    if (lookupId_ != -1)
        QHostInfo::abortHostLookup(lookupId_);
    dropSocket();
}

bool ClientSocket::abandon() {
    if (!isPending())
        return false;
    // Its lookup result and its connect are ignored from now on.
    ++attempt_;
    resetAttempt();
    return true;
}

void ClientSocket::resetAttempt() {
    if (lookupId_ != -1) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    dropSocket();
    addresses_.clear();
    state_ = State::Idle;
}

void ClientSocket::open() {
    if (state_ == State::Established)
        return;

    abandon();
    ++attempt_; // nothing late of an earlier attempt counts for this one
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
    if (state_ == State::Established && tls_) {
        if (const int err = flushTls())
            fail(err);
        return;
    }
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
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    peerAddress_.clear();
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
        peerAddress_.setAddress(reinterpret_cast<const sockaddr*>(&peer));
    readsHeld_ = false;
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ClientSocket::readable);
    emit connected();
}

void ClientSocket::holdReads(bool hold) {
    if (readsHeld_ == hold)
        return;
    readsHeld_ = hold;
    if (state_ != State::Established || !readNotifier_)
        return;
    readNotifier_->setEnabled(!hold);
    // What came meanwhile, or the peer's end that the engine has taken already, is announced
    // now; a look that finds nothing does nothing.
    if (!hold)
        QMetaObject::invokeMethod(this, &ClientSocket::readable, Qt::QueuedConnection);
}

void ClientSocket::readable() {
    if (state_ != State::Established || fd_ < 0 || readsHeld_)
        return;

    if (tls_) {
        const quint64 attempt = attempt_;
        Tls* const tls = tls_;
        QPointer<ClientSocket> self(this);
        const auto alive = [&] {
            return self && attempt == attempt_ && state_ == State::Established && tls_ == tls;
        };

        bool closed = false;
        int err = receiveIntoTls(closed);
        const bool wasReady = tlsReady_;
        if (err == 0)
            err = advanceTls();
        if (!wasReady && tlsReady_ && err == 0) {
            emit encrypted();
            if (!alive())
                return;
        }
        // Clear bytes that came before a failure are still handed over.
        if (!tls_->clear.isEmpty()) {
            emit readyRead();
            if (!alive())
                return;
        }
        if (err != 0) {
            failWith(err);
            return;
        }
        // A reader that holds its reads hears of the end once it lets go (the socket keeps
        // reporting its end, and the engine keeps the peer's close).
        if (readsHeld_)
            return;
        if (closed || tls_->peerClosed) {
            dropSocket();
            state_ = State::Idle;
            emit disconnected();
        }
        return;
    }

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

    if (tls_) {
        // Before the handshake has ended there are no clear bytes; the notifier drives it.
        if (!tlsReady_)
            return result;
        // The peer's close is left to the read notifier, as without encryption.
        bool closed = false;
        int err = receiveIntoTls(closed);
        if (err == 0)
            err = advanceTls();
        result.swap(tls_->clear);
        if (err != 0)
            failWith(err);
        else if (tls_->peerClosed)
            // The engine has taken the peer's close; the notifier may see nothing more.
            QMetaObject::invokeMethod(this, &ClientSocket::readable, Qt::QueuedConnection);
        return result;
    }

    char buffer[16384];
    // A server that writes without end cannot make one read grow without end: the rest
    // is read next time.
    while (result.size() < kMaxReadBytes) {
        const size_t room =
            size_t(std::min<qsizetype>(sizeof buffer, kMaxReadBytes - result.size()));
        const ssize_t n = ::recv(fd_, buffer, room, MSG_DONTWAIT);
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

    if (tls_) {
        // Encrypted bytes are never dropped half-way: what the socket does not take now goes
        // out when it becomes writable.
        tls_->waiting += bytes;
        if (tlsReady_) {
            if (const int err = advanceTls())
                failWith(err);
        }
        return;
    }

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
    // Encrypted, every send keeps what the socket does not take.
    if (tls_) {
        send(bytes);
        return;
    }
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

qsizetype ClientSocket::pendingOutput() const {
    if (tls_)
        return tls_->outgoing.size() + tls_->waiting.size();
    return output_.size();
}

void ClientSocket::flushOutput(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (tls_ && !tls_->outgoing.isEmpty() && state_ == State::Established && fd_ >= 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, int(left)) > 0) {
            if (const int err = flushTls()) {
                fail(err);
                return;
            }
        }
    }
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
    if (tls_ && tlsReady_) {
        // The peer learns that the end is intended; what the socket does not take is lost.
        ERR_clear_error();
        SSL_shutdown(tls_->ssl);
        (void)flushTls();
        ERR_clear_error();
    }
    dropSocket();
    state_ = State::Idle;
    emit disconnected();
}

void ClientSocket::fail(int code) {
    resetAttempt();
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
    dropTls();
    retireNotifier(readNotifier_);
    retireNotifier(writeNotifier_);
    retireNotifier(outputNotifier_);
    output_.clear();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void ClientSocket::startEncryption() {
    if (state_ != State::Established || fd_ < 0 || tls_)
        return;

    ERR_clear_error();
    tls_ = new Tls;
    tlsReady_ = false;
    peerVerified_ = false;
    peerFingerprint_.clear();
    peerCertificate_ = Certificate();
    peerVerifyError_.clear();
    tlsError_.clear();

    tls_->context = SSL_CTX_new(TLS_client_method());
    if (!tls_->context) {
        failWith(kTlsFailed);
        return;
    }
    SSL_CTX_set_min_proto_version(tls_->context, TLS1_2_VERSION);
    // The certificate never stops the handshake; its verdict is read once it is done.
    SSL_CTX_set_verify(tls_->context, SSL_VERIFY_NONE, nullptr);
    // The system's store; a missing file or folder only means fewer trusted authorities.
    SSL_CTX_set_default_verify_paths(tls_->context);
    ERR_clear_error();

    tls_->ssl = SSL_new(tls_->context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!tls_->ssl || !in || !out) {
        BIO_free(in);
        BIO_free(out);
        failWith(kTlsFailed);
        return;
    }
    SSL_set_bio(tls_->ssl, in, out);
    tls_->in = in;
    tls_->out = out;
    SSL_set_connect_state(tls_->ssl);
    // A server that never answers the handshake is given up on, with a reason of its own.
    handshakeTimer_->start(kHandshakeTimeoutMs);

    // The certificate must name the host as the user gave it: an address by its address, a
    // name by its name (also sent as the server name indication).
    X509_VERIFY_PARAM* param = SSL_get0_param(tls_->ssl);
    const HostName name = certificateName(host_);
    if (name.isAddress) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.text.constData());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, name.text.constData(), size_t(name.text.size()));
        SSL_set_tlsext_host_name(tls_->ssl, name.text.constData());
    }
    ERR_clear_error();

    if (const int err = advanceTls())
        failWith(err);
}

// Skips what comes before the server's first record when it is clear commands: a command
// starts with "#" and runs up to the record's first byte, 0x16. Anything else goes to the
// engine, which judges it.
void ClientSocket::skipClearCommands(const char*& data, qsizetype& size) {
    constexpr char kHandshakeRecord = 0x16;
    while (size > 0 && !tls_->recordSeen) {
        if (*data == kHandshakeRecord) {
            tls_->recordSeen = true;
            tls_->skippingClear = false;
            return;
        }
        if (!tls_->skippingClear && *data != '#') {
            tls_->recordSeen = true; // not a command: no more skipping
            return;
        }
        tls_->skippingClear = true;
        const void* record = std::memchr(data, kHandshakeRecord, size_t(size));
        const qsizetype skipped =
            record ? qsizetype(static_cast<const char*>(record) - data) : size;
        data += skipped;
        size -= skipped;
    }
}

// Takes every byte the socket has into the engine; closed is set when the peer has closed.
int ClientSocket::receiveIntoTls(bool& closed) {
    char buffer[16384];
    // At most one read's worth at a time, as in clear text: the rest waits in the socket.
    for (qsizetype taken = 0; taken < kMaxReadBytes;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            const char* from = buffer;
            qsizetype size = n;
            if (!tls_->recordSeen)
                skipClearCommands(from, size);
            // A memory BIO refuses only when it cannot grow.
            if (size > 0 && BIO_write(tls_->in, from, int(size)) != int(size))
                return ENOMEM;
            taken += n;
            continue;
        }
        if (n == 0) {
            closed = true;
            return 0;
        }
        const int err = errno;
        if (err == EINTR)
            continue;
        return wouldBlock(err) ? 0 : err;
    }
    return 0;
}

// Moves the engine on with what it has: the handshake, then every clear byte it can give,
// then what waits to be sent; its output goes to the socket.
int ClientSocket::advanceTls() {
    ERR_clear_error();
    if (!tlsReady_) {
        const int rc = SSL_do_handshake(tls_->ssl);
        if (rc != 1) {
            const int err = SSL_get_error(tls_->ssl, rc);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
                return kTlsFailed;
        } else {
            X509* cert = SSL_get1_peer_certificate(tls_->ssl);
            if (!cert) {
                ERR_raise(ERR_LIB_SSL, SSL_R_NO_CERTIFICATES_RETURNED);
                return kTlsFailed;
            }
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            const int digested = X509_digest(cert, EVP_sha256(), digest, &length);
            peerCertificate_.names = certificateNames(cert);
            peerCertificate_.notAfter = asn1Time(X509_get0_notAfter(cert));
            peerCertificate_.selfSigned = X509_check_issued(cert, cert) == X509_V_OK;
            const HostName host = certificateName(host_);
            peerCertificate_.namesHost =
                host.isAddress
                    ? X509_check_ip_asc(cert, host.text.constData(), 0) == 1
                    : X509_check_host(cert, host.text.constData(), size_t(host.text.size()),
                                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
            X509_free(cert);
            if (digested != 1)
                return kTlsFailed;
            peerFingerprint_ = QByteArray(reinterpret_cast<const char*>(digest), int(length));
            const long verdict = SSL_get_verify_result(tls_->ssl);
            peerVerified_ = verdict == X509_V_OK;
            if (!peerVerified_)
                peerVerifyError_ = QString::fromLatin1(X509_verify_cert_error_string(verdict));
            tlsReady_ = true;
            handshakeTimer_->stop();
        }
    }
    if (tlsReady_) {
        char buffer[16384];
        for (;;) {
            const int n = SSL_read(tls_->ssl, buffer, sizeof buffer);
            if (n > 0) {
                tls_->clear.append(buffer, n);
                continue;
            }
            const int err = SSL_get_error(tls_->ssl, n);
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
                break;
            if (err == SSL_ERROR_ZERO_RETURN) {
                tls_->peerClosed = true;
                break;
            }
            return kTlsFailed;
        }
        if (!tls_->waiting.isEmpty() && !tls_->peerClosed) {
            const int n =
                SSL_write(tls_->ssl, tls_->waiting.constData(), int(tls_->waiting.size()));
            if (n > 0) {
                tls_->waiting.remove(0, n);
            } else {
                const int err = SSL_get_error(tls_->ssl, n);
                if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
                    return kTlsFailed;
            }
        }
    }
    return flushTls();
}

// Sends what the engine has written, keeping what the socket does not take for later.
int ClientSocket::flushTls() {
    char buffer[16384];
    int n;
    while ((n = BIO_read(tls_->out, buffer, sizeof buffer)) > 0)
        tls_->outgoing.append(buffer, n);
    qsizetype sent = 0;
    int failure = 0;
    while (sent < tls_->outgoing.size()) {
        const ssize_t w = ::send(fd_, tls_->outgoing.constData() + sent,
                                 size_t(tls_->outgoing.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += w;
            continue;
        }
        const int err = w < 0 ? errno : EPIPE;
        if (err == EINTR)
            continue;
        if (!wouldBlock(err))
            failure = err;
        break;
    }
    tls_->outgoing.remove(0, sent);
    if (failure == 0)
        watchWritable(!tls_->outgoing.isEmpty());
    return failure;
}

void ClientSocket::watchWritable(bool on) {
    if (on && !writeNotifier_) {
        writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
        connect(writeNotifier_, &QSocketNotifier::activated, this, &ClientSocket::writable);
    } else if (writeNotifier_) {
        writeNotifier_->setEnabled(on);
    }
}

void ClientSocket::failWith(int code) {
    if (code == kTlsFailed) {
        const QString reasons = takeOpenSslErrors();
        tlsError_ = reasons.isEmpty() ? QStringLiteral("unexpected data") : reasons;
    }
    fail(code);
}

void ClientSocket::dropTls() {
    handshakeTimer_->stop();
    delete tls_;
    tls_ = nullptr;
    tlsReady_ = false;
}

QString ClientSocket::fingerprintText(const QByteArray& fingerprint) {
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

QString systemErrorText(int code) {
    struct Text {
        int code;
        const char* text;
    };
    static const Text kTexts[] = {
        {ClientSocket::kHostNotFound, QT_TRANSLATE_NOOP("ClientSocket", "хост не найден")},
        {ClientSocket::kTlsFailed,
         QT_TRANSLATE_NOOP("ClientSocket", "сбой защищённого соединения")},
        {ClientSocket::kTlsNoAnswer,
         QT_TRANSLATE_NOOP("ClientSocket", "сервер не ответил на шифрование")},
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
