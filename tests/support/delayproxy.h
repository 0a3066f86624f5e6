#pragma once

// A TCP relay on 127.0.0.1 that holds everything it reads for a fixed time before passing it
// on, in both directions: a slow network path between a client and a server on this machine.
// Each read is passed on as one write once its time has come, so what the two ends write
// apart stays apart; a close reaches the other end after the same delay, behind the data.
// One timer serves every connection: it fires when the oldest waiting chunk is due.
//
//   DelayProxy proxy(server.chatPort, 250);   // 250 ms each way
//   client.connectToHost("127.0.0.1", proxy.port());
//
// The upstream connections can come from another loopback address (setUpstreamSource), so
// that the server sees the proxy's clients as one address of the caller's choice. At most
// maxConnections connections are relayed at once (a further one is closed at once), so a
// faulty test cannot make it grow without bound.

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <list>

class DelayProxy : public QObject {
public:
    DelayProxy(quint16 targetPort, int delayMs, int maxConnections = 64, QObject* parent = nullptr)
        : QObject(parent), targetPort_(targetPort), delayMs_(delayMs),
          maxConnections_(maxConnections) {
        clock_.start();
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { deliver(); });
        connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    ~DelayProxy() override {
        for (Pair& pair : pairs_) {
            delete pair.down;
            delete pair.up;
        }
    }

    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    int delayMs() const { return delayMs_; }
    // The address the relay's own connections to the target come from (default 127.0.0.1).
    void setUpstreamSource(const QHostAddress& address) { source_ = address; }
    // Connections accepted so far, and relayed now.
    int accepted() const { return accepted_; }
    int open() const { return int(pairs_.size()); }

private:
    struct Chunk {
        qint64 dueMs;
        QByteArray bytes;
        bool close = false; // the sender closed: close the receiver once this is due
    };
    struct Pair {
        QPointer<QTcpSocket> down; // the client's connection to the relay
        QPointer<QTcpSocket> up;   // the relay's connection to the target
        std::deque<Chunk> toUp, toDown;
        bool upClosed = false, downClosed = false;
        bool ended = false; // a close has been passed on
    };

    void accept() {
        while (QTcpSocket* down = server_.nextPendingConnection()) {
            if (int(pairs_.size()) >= maxConnections_) {
                down->abort();
                down->deleteLater();
                continue;
            }
            ++accepted_;
            pairs_.push_back({});
            Pair* pair = &pairs_.back();
            pair->down = down;
            down->setParent(nullptr);
            down->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto* up = new QTcpSocket;
            pair->up = up;
            if (!source_.isNull())
                up->bind(source_);
            connect(up, &QTcpSocket::connected, this,
                    [up] { up->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
            hook(pair, down, true);
            hook(pair, up, false);
            up->connectToHost(QHostAddress::LocalHost, targetPort_);
        }
    }

    // What from reads goes, delayed, to the other socket of the pair.
    void hook(Pair* pair, QTcpSocket* from, bool fromDown) {
        auto queueFor = [pair, fromDown]() -> std::deque<Chunk>& {
            return fromDown ? pair->toUp : pair->toDown;
        };
        connect(from, &QTcpSocket::readyRead, this, [this, from, queueFor] {
            const QByteArray bytes = from->readAll();
            if (!bytes.isEmpty())
                queue(queueFor(), {clock_.elapsed() + delayMs_, bytes});
        });
        auto closed = [this, from, pair, fromDown, queueFor] {
            bool& flag = fromDown ? pair->downClosed : pair->upClosed;
            if (flag)
                return;
            flag = true;
            const QByteArray rest = from->bytesAvailable() > 0 ? from->readAll() : QByteArray();
            queue(queueFor(), {clock_.elapsed() + delayMs_, rest, true});
        };
        connect(from, &QTcpSocket::disconnected, this, closed);
        connect(from, &QTcpSocket::errorOccurred, this, closed);
    }

    void queue(std::deque<Chunk>& queue, Chunk chunk) {
        queue.push_back(std::move(chunk));
        schedule();
    }

    void schedule() {
        qint64 next = -1;
        for (const Pair& pair : pairs_)
            for (const std::deque<Chunk>* q : {&pair.toUp, &pair.toDown})
                if (!q->empty() && (next < 0 || q->front().dueMs < next))
                    next = q->front().dueMs;
        if (next < 0)
            return;
        const int wait = int(std::max<qint64>(0, next - clock_.elapsed()));
        if (!timer_.isActive() || timer_.remainingTime() > wait)
            timer_.start(wait);
    }

    void deliver() {
        const qint64 now = clock_.elapsed();
        for (auto it = pairs_.begin(); it != pairs_.end();) {
            Pair& pair = *it;
            for (const bool toUp : {true, false}) {
                std::deque<Chunk>& q = toUp ? pair.toUp : pair.toDown;
                QTcpSocket* to = toUp ? pair.up : pair.down;
                while (!q.empty() && q.front().dueMs <= now) {
                    const Chunk chunk = std::move(q.front());
                    q.pop_front();
                    if (to && !chunk.bytes.isEmpty())
                        to->write(chunk.bytes);
                    if (chunk.close) {
                        // The whole connection ends with the first close that arrives.
                        if (to)
                            to->disconnectFromHost();
                        pair.ended = true;
                    }
                }
            }
            if (pair.ended && pair.toUp.empty() && pair.toDown.empty()) {
                for (QTcpSocket* s : {pair.down.data(), pair.up.data()})
                    if (s) {
                        s->disconnect(this);
                        s->disconnectFromHost();
                        s->deleteLater();
                    }
                it = pairs_.erase(it);
            } else {
                ++it;
            }
        }
        schedule();
    }

    QTcpServer server_;
    quint16 targetPort_;
    int delayMs_;
    int maxConnections_;
    QHostAddress source_;
    std::list<Pair> pairs_; // stable addresses: the sockets' handlers hold a pointer
    QElapsedTimer clock_;
    QTimer timer_;
    int accepted_ = 0;
};
