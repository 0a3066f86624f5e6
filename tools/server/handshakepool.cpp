#include "handshakepool.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QThread>

#include <algorithm>

// The sockets of one pool thread. Lives in that thread; every call comes as a queued call.
class HandshakeWorker : public QObject {
public:
    HandshakeWorker(HandshakePool* pool, QThread* home) : pool_(pool), home_(home) {}
    ~HandshakeWorker() override { closeAll(); }

    void start(quint64 ticket, QSslSocket* socket, const QSslConfiguration& configuration) {
        sockets_.insert(ticket, socket);
        // The hand-back waits until the socket has returned from its own signal: it goes on
        // reading what came with the handshake's end, and must not be the room's before.
        connect(socket, &QSslSocket::encrypted, this, [this, ticket] {
            QMetaObject::invokeMethod(
                this, [this, ticket] { handBack(ticket); }, Qt::QueuedConnection);
        });
        connect(socket, &QSslSocket::disconnected, this, [this, ticket] {
            fail(ticket, QStringLiteral("closed during the encryption offer"));
        });
        connect(socket, &QSslSocket::errorOccurred, this, [this, ticket, socket] {
            fail(ticket, QStringLiteral("TLS handshake failed: %1").arg(socket->errorString()));
        });
        if (socket->state() != QAbstractSocket::ConnectedState) {
            fail(ticket, QStringLiteral("closed during the encryption offer"));
            return;
        }
        socket->setSslConfiguration(configuration);
        socket->startServerEncryption();
    }

    void drop(quint64 ticket) {
        if (QSslSocket* socket = sockets_.take(ticket))
            close(socket);
    }

    void closeAll() {
        const auto sockets = std::exchange(sockets_, {});
        for (QSslSocket* socket : sockets) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }

private:
    void handBack(quint64 ticket) {
        QSslSocket* socket = sockets_.take(ticket);
        if (!socket)
            return;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            sockets_.insert(ticket, socket);
            fail(ticket, QStringLiteral("closed during the encryption offer"));
            return;
        }
        socket->disconnect(this);
        socket->moveToThread(home_);
        QMetaObject::invokeMethod(
            pool_, [pool = pool_, ticket, socket] { pool->onEncrypted(ticket, socket); },
            Qt::QueuedConnection);
    }

    // The room hears of it before the client can see the connection close (Qt's own close
    // after a failed handshake also comes after the error signal): a client that connects
    // again at once finds its old connection no longer counted (HandshakePool::takeEnded).
    void fail(quint64 ticket, const QString& why) {
        QSslSocket* socket = sockets_.take(ticket);
        if (!socket)
            return;
        QMetaObject::invokeMethod(
            pool_, [pool = pool_, ticket, why] { pool->onFailed(ticket, why); },
            Qt::QueuedConnection);
        close(socket);
    }

    // Possibly from inside the socket's own signal: deleted once it has returned.
    void close(QSslSocket* socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    HandshakePool* pool_; // only the target of queued calls
    QThread* home_;       // where encrypted sockets go
    QHash<quint64, QSslSocket*> sockets_;
};

HandshakePool::HandshakePool(int threads, QObject* parent) : QObject(parent) {
    if (threads <= 0)
        threads = std::clamp(QThread::idealThreadCount() - 1, 1, 4);
    for (int i = 0; i < threads; ++i) {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("handshakes %1").arg(i + 1));
        auto* worker = new HandshakeWorker(this, this->thread());
        worker->moveToThread(thread);
        connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        workers_.push_back({thread, worker, 0});
    }
}

HandshakePool::~HandshakePool() {
    // No callback runs from here on: what the threads still hand back is closed.
    pending_.clear();
    for (Thread& t : workers_) {
        // Queued behind every socket handed to it, so none is left in transit.
        QMetaObject::invokeMethod(
            t.worker, [w = t.worker] { w->closeAll(); }, Qt::BlockingQueuedConnection);
        t.thread->quit();
    }
    for (Thread& t : workers_) {
        t.thread->wait();
        delete t.thread;
    }
    // Sockets handed back before the threads stopped, not yet taken.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void HandshakePool::takeEnded() {
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

quint64 HandshakePool::handshake(QSslSocket* socket, const QSslConfiguration& configuration,
                                 QObject* receiver, Encrypted encrypted, Failed failed) {
    Q_ASSERT(!socket->parent() && socket->thread() == thread());
    const auto least =
        std::min_element(workers_.begin(), workers_.end(),
                         [](const Thread& a, const Thread& b) { return a.load < b.load; });
    ++least->load;
    const quint64 ticket = ++lastTicket_;
    pending_.insert(ticket, Pending{int(least - workers_.begin()), receiver, std::move(encrypted),
                                    std::move(failed)});
    socket->moveToThread(least->thread);
    QMetaObject::invokeMethod(
        least->worker,
        [w = least->worker, ticket, socket, configuration] {
            w->start(ticket, socket, configuration);
        },
        Qt::QueuedConnection);
    return ticket;
}

void HandshakePool::cancel(quint64 ticket) {
    const auto it = pending_.find(ticket);
    if (it == pending_.end())
        return;
    Thread& t = workers_[it->worker];
    --t.load;
    pending_.erase(it);
    QMetaObject::invokeMethod(
        t.worker, [w = t.worker, ticket] { w->drop(ticket); }, Qt::QueuedConnection);
}

void HandshakePool::onEncrypted(quint64 ticket, QSslSocket* socket) {
    const auto it = pending_.find(ticket);
    if (it == pending_.end() || !it->receiver) {
        if (it != pending_.end()) {
            --workers_[it->worker].load;
            pending_.erase(it);
        }
        // Cancelled while it was on its way back.
        socket->abort();
        delete socket;
        return;
    }
    const Pending done = *it;
    --workers_[done.worker].load;
    pending_.erase(it);
    done.encrypted(socket);
}

void HandshakePool::onFailed(quint64 ticket, const QString& why) {
    const auto it = pending_.find(ticket);
    if (it == pending_.end())
        return;
    const Pending done = *it;
    --workers_[done.worker].load;
    pending_.erase(it);
    if (done.receiver)
        done.failed(why);
}
