#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

#include <functional>
#include <vector>

class QSslSocket;
class QThread;
class HandshakeWorker;

// TLS handshakes off the room's event loop: a few threads, each with its own event loop and
// the sockets it is handshaking. A socket goes to the thread with the fewest handshakes and
// comes back to the pool's thread once it is encrypted; nothing but queued calls crosses
// between the threads, and each socket is only ever touched by the thread that owns it.
// A socket that fails or closes during its handshake is deleted on its worker's thread.
// The destructor stops and joins the threads; sockets still in them are closed there.
class HandshakePool : public QObject {
    Q_OBJECT
public:
    // threads <= 0: one fewer than the machine's cores, at least 1 and at most 4.
    explicit HandshakePool(int threads = 0, QObject* parent = nullptr);
    ~HandshakePool() override;

    int threadCount() const { return int(workers_.size()); }

    using Encrypted = std::function<void(QSslSocket*)>;
    using Failed = std::function<void(const QString& why)>;
    // Runs the server side of the handshake of socket, which must have no parent, belong to
    // the pool's thread and be at rest (not called from inside one of its own signals: it
    // changes threads here). Exactly one of the two is called later on the pool's thread,
    // while receiver lives and the handshake is not cancelled: encrypted with the socket
    // (now owned by the pool's thread, without a parent; what the client sent inside is in
    // its buffer), or failed with the reason (the socket is gone). Returns the handshake's
    // ticket.
    quint64 handshake(QSslSocket* socket, const QSslConfiguration& configuration, QObject* receiver,
                      Encrypted encrypted, Failed failed);
    // Ends that handshake: its socket is closed on its thread, no callback comes.
    void cancel(quint64 ticket);
    // Runs now the callbacks of the handshakes that have ended so far, in their order.
    void takeEnded();

private:
    struct Pending {
        int worker = 0;
        QPointer<QObject> receiver;
        Encrypted encrypted;
        Failed failed;
    };
    friend class HandshakeWorker;
    void onEncrypted(quint64 ticket, QSslSocket* socket);
    void onFailed(quint64 ticket, const QString& why);

    struct Thread {
        QThread* thread = nullptr;
        HandshakeWorker* worker = nullptr;
        int load = 0; // handshakes running there
    };
    std::vector<Thread> workers_;
    QHash<quint64, Pending> pending_;
    quint64 lastTicket_ = 0;
};
