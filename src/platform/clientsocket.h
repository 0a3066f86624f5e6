#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;

// The system's text for a socket error number, in Russian for the errors a user meets
// (refused, unreachable, timed out, reset, host not found, ...); other numbers keep the
// system's own text. The caller shows the number beside it.
QString systemErrorText(int errorCode);

// The chat connection: a non-blocking TCP client socket driven by notifications.
//
// QTcpSocket is not used because it holds back data that arrives while its own read
// handler runs a nested event loop (a message box), announcing it only later glued to the
// next data. Here a raw socket is watched by QSocketNotifier, which keeps announcing
// readable data even inside a nested loop, so every read can be one command.
//
// Life of an attempt: open() -> lookup (emitted at once) -> connecting -> connected, or
// error. Established from connected until disconnected. close() only acts when
// established, and then emits disconnected before it returns.
//
// Encryption: startEncryption() turns an established connection into a TLS client (OpenSSL
// over memory buffers on the same non-blocking socket). The notifications keep their
// meaning: readyRead announces clear bytes, readAll() returns every clear byte available at
// that moment, send() encrypts; encrypted comes once the handshake is done. A failure of
// the encryption is an error with kTlsFailed (tlsErrorText() has OpenSSL's reason). The
// peer's certificate never stops the handshake: after encrypted, peerVerified() says whether
// it verifies against the system's certificate store for host(), and peerFingerprint() gives
// its SHA-256 fingerprint for a caller that pins it.
class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    QString host() const { return host_; }
    void setHost(const QString& host) { host_ = host; }
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }

    // True only between the connected and the disconnected notifications.
    bool isOpen() const { return state_ == State::Established; }
    // True while a host lookup or a connect is under way.
    bool isPending() const { return state_ == State::LookingUp || state_ == State::Connecting; }

    // Starts an attempt to host():port(). A pending attempt is abandoned first: its socket is
    // closed and no late notification of it arrives. When established, nothing happens
    // (callers close first).
    void open();
    // When established: closes and emits disconnected before returning. Otherwise nothing.
    void close();
    // Abandons a pending attempt: its socket is closed and no notification of it arrives.
    // Returns whether there was one.
    bool abandon();

    // Every byte available at this moment, up to kMaxReadBytes (the rest is announced
    // again); empty when none or not established. A read failure other than "no data yet"
    // emits error and ends the connection.
    QByteArray readAll();
    static constexpr qsizetype kMaxReadBytes = 4 * 1024 * 1024;
    // One send of the bytes. Not established: nothing. Would block or partial: the rest is
    // lost. Any other failure emits error and ends the connection.
    void send(const QByteArray& bytes);
    // Sends all of the bytes, after any kept before: what the system cannot take at once is
    // kept, in order, and written as soon as the socket can take more. For a stream whose
    // framing a lost tail would break. Failures as with send(); the kept bytes go with the
    // connection.
    void sendAll(const QByteArray& bytes);
    qsizetype pendingOutput() const;
    // Waits, blocking, at most timeoutMs for the kept bytes to be written.
    void flushOutput(int timeoutMs);

    // While held, neither readyRead nor the peer's end is announced: both wait, unread, until
    // the hold is released (readAll() still reads). For a reader that has read more than it
    // has handled: the end comes only after what came before it. Each connection starts
    // unheld.
    void holdReads(bool hold);
    bool readsHeld() const { return readsHeld_; }

    // The system error number of the last error (errno), 0 when none.
    int lastError() const { return lastError_; }

    // When established and not yet encrypting: sends the TLS client hello for host() (its
    // name for the certificate check and the server name indication) and goes on with the
    // handshake as the server answers. Bytes sent meanwhile wait for the handshake to end.
    void startEncryption();
    // True from startEncryption() until the connection ends.
    bool isEncrypting() const { return tls_ != nullptr; }
    // True once the handshake is done, until the connection ends.
    bool isEncrypted() const { return tls_ != nullptr && tlsReady_; }
    // After encrypted: the SHA-256 digest of the server's certificate (DER), 32 bytes.
    QByteArray peerFingerprint() const { return peerFingerprint_; }
    // After encrypted: whether the certificate chain verifies against the system's store
    // (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and the certificate names host().
    bool peerVerified() const { return peerVerified_; }
    // After encrypted: why the certificate does not verify (OpenSSL's words), empty when it does.
    QString peerVerifyError() const { return peerVerifyError_; }
    // After encrypted: what the server's certificate says of itself.
    struct Certificate {
        QStringList names;  // the names and addresses it is for (its subject's common name
                            // when it lists none)
        QDateTime notAfter; // the end of its validity (UTC)
        bool selfSigned = false;
        bool namesHost = false; // it is for host() as the user gave it
    };
    Certificate peerCertificate() const { return peerCertificate_; }
    // While established: the address the connection went to (the one host() resolved to).
    QHostAddress peerAddress() const { return peerAddress_; }
    // After an error with kTlsFailed: OpenSSL's reason.
    QString tlsErrorText() const { return tlsError_; }

    // A fingerprint as upper-case hex pairs joined by ':'.
    static QString fingerprintText(const QByteArray& fingerprint);

signals:
    void lookup();
    void connecting();
    void connected();
    void readyRead();
    void disconnected();
    // The TLS handshake is done (after startEncryption()); the peer's certificate can be read.
    void encrypted();
    // errorCode: the system error number (errno, e.g. ECONNREFUSED = 111); for a host that
    // does not resolve, a fixed number of our own is used (see kHostNotFound).
    void error(int errorCode);

public:
    // Reported for a host lookup that found no address (the resolver gives no errno).
    static constexpr int kHostNotFound = 11001;
    // Reported when the encrypted connection fails: the handshake, or a record that does not
    // decrypt.
    static constexpr int kTlsFailed = 11002;
    // Reported when the server has not finished the handshake in kHandshakeTimeoutMs.
    static constexpr int kTlsNoAnswer = 11003;
    static constexpr int kHandshakeTimeoutMs = 10000;

private:
    enum class State { Idle, LookingUp, Connecting, Established };
    void lookedUp(const QHostInfo& info);
    // Tries the remaining addresses in turn; lastErr is reported when none is left.
    void connectNext(int lastErr);
    void writable();
    void established();
    void readable();
    void fail(int code);
    // Writes what it can of the bytes: the count taken, 0 when the socket would block, -1
    // after a failure (error has been emitted).
    qsizetype writeSome(const char* data, qsizetype size);
    void writeOutput();
    // Ends the lookup or connect under way and forgets its addresses; the socket is idle.
    void resetAttempt();
    void dropSocket();
    void retireNotifier(QSocketNotifier*& notifier);
    // TLS over memory buffers: the network's bytes go in, the clear bytes come out, and what
    // the engine writes goes out to the socket (kept and sent later when the socket is full).
    // Each returns 0, a system error number, or kTlsFailed (OpenSSL's reason in its queue).
    int receiveIntoTls(bool& closed);
    void skipClearCommands(const char*& data, qsizetype& size);
    int advanceTls();
    int flushTls();
    void watchWritable(bool on);
    // An error for code; for kTlsFailed with OpenSSL's reason taken from its queue.
    void failWith(int code);
    void dropTls();

    struct Tls;
    Tls* tls_ = nullptr;
    QTimer* handshakeTimer_ = nullptr;
    bool tlsReady_ = false;
    bool peerVerified_ = false;
    QByteArray peerFingerprint_;
    Certificate peerCertificate_;
    QHostAddress peerAddress_;
    QString peerVerifyError_;
    QString tlsError_;

    QString host_;
    int port_ = 0;
    State state_ = State::Idle;
    int fd_ = -1;
    int lookupId_ = -1;
    quint64 attempt_ = 0;
    QList<QHostAddress> addresses_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;  // while connecting
    QSocketNotifier* outputNotifier_ = nullptr; // while bytes are kept for sendAll
    QByteArray output_;
    bool readsHeld_ = false;
    int lastError_ = 0;
};
