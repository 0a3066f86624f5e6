#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>

#include "core/wire.h"

class HandshakePool;
class QSslSocket;
class QTcpSocket;

// The chat port's listener. With encryption on, every accepted connection is a QSslSocket
// in clear text, unbuffered, so that reading the client's answer to the offer takes exactly
// its bytes and leaves the client's hello behind it to the handshake. Without it, no Qt
// socket is made: the descriptors wait for nextDescriptor().
class ChatListener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
    ~ChatListener() override;
    void setEncryptionOffered(bool on) { offered_ = on; }
    // The next connection accepted without the offer, or -1; the caller owns it.
    qintptr nextDescriptor();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    bool offered_ = false;
    QList<qintptr> descriptors_;
};

// The encryption offer on a new connection: "#Qtls" as a command by itself, then up to
// waitMs for the answer. A client whose first bytes are exactly "#Qtls" gets the TLS
// handshake on the same connection (TLS 1.2 or newer); anything else, or nothing within the
// wait, leaves the connection in clear text with whatever the client sent still unread.
// The wait never ends while the client's bytes are still in the system's buffer unread, so a
// late timer does not beat an answer that has already come. An answer that comes after the
// wait is taken by the session in clear text, which hands the connection back for
// startAnswered().
// The handshake itself runs in the pool's threads; the socket is back on this object's
// thread, encrypted, when decided() hands it on.
// Either way decided() hands the connection on as a new one; a handshake that fails or takes
// longer than the handshake limit ends it (failed()). The object deletes itself after
// either signal.
class TlsOffer : public QObject {
    Q_OBJECT
public:
    static constexpr int kHandshakeLimitMs = 10000;

    TlsOffer(QSslSocket* socket, const QSslConfiguration& configuration, int waitMs,
             HandshakePool* pool, QObject* parent = nullptr);
    ~TlsOffer() override;
    void start();
    // The answer was read after the connection went on in clear text: the handshake starts
    // at once, with nothing sent first.
    void startAnswered();
    // Starts the handshake the client asked for (after answered()).
    void beginHandshake();
    // Ends the connection now, as a failure with that reason.
    void abandon(const QString& why) { fail(why); }

    static QByteArray offer() { return wire::encryptionOffer(); }

signals:
    // The client took the offer: its handshake waits for beginHandshake().
    void answered();
    void decided(QTcpSocket* socket, bool encrypted);
    void failed(const QString& why);

private:
    void onReadyRead();
    void onWaitOver();
    void askForHandshake();
    void startHandshake();
    void handToPool();
    void handOn(bool encrypted);
    void fail(const QString& why);

    QSslSocket* socket_; // null while the pool has it
    QSslConfiguration configuration_;
    QPointer<HandshakePool> pool_;
    quint64 ticket_ = 0; // the pool's handshake, while it runs
    int waitMs_;
    QTimer timer_;
    bool handshaking_ = false;
    bool done_ = false;
    int extraWaits_ = 0; // times the wait was prolonged for bytes still unread
};

// Bytes that have reached the system's buffer of the socket and are not read yet.
bool bytesWaitingInSystem(const QTcpSocket* socket);
// While such bytes wait, a wait for an answer is prolonged by this step, this often at most.
constexpr int kUnreadWaitStepMs = 10;
constexpr int kUnreadWaitSteps = 50;
