#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>

class QTcpSocket;

// One connected client: its socket, its place in the room and its outgoing queue.
// Every command leaves in a write of its own, and the next one only after the socket has
// handed the previous one to the system and the pause has passed, because the client takes
// each read as one command. A queue that grows past its bound means the client has stopped
// reading: it is dropped so that it never holds up the others.
class ClientSession : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int gapMs = 40;
        int queueLimit = 1000;
    };

    // The largest command a client may send, in bytes.
    static constexpr qsizetype MaxCommand = 32 * 1024;

    ClientSession(QTcpSocket* socket, const Limits& limits, QObject* parent = nullptr);

    // Room state, kept by the chat server.
    QString nick;           // empty until the join is accepted
    bool announced = false; // is in the roster others see
    QString version;        // the client's answer to "#V"
    QDateTime onlineSince;
    QSet<QString> ignored;      // senders whose messages this client does not get
    QString peer;               // address:port, for log lines
    QString address;            // the peer's address, for the per-address limits and bans
    bool toldBanned = false;    // has been warned that its commands are not delivered
    QElapsedTimer typingWarned; // last warning about a typing notice in another's name

    bool joined() const { return !nick.isEmpty(); }
    bool closing() const { return closing_; }

    // Queues one command (already Windows-1251 bytes).
    void send(const QByteArray& command);
    // Queues a command relayed from another client (a message or a typing notice). A client
    // that reads, but is sent more than one command per pause because the room talks faster
    // than that, would see its queue pass the bound: once the queue is half full and the
    // socket still takes everything written to it, relayed commands are dropped for this
    // client instead, so it loses the overflow of a busy room, not its connection. A client
    // that has stopped reading stops taking writes; its queue then fills and it is dropped.
    void relay(const QByteArray& command);
    // Queues the roster and the versions list as two commands. When an earlier pair is still
    // waiting in the queue it is replaced, so a burst of joins costs one pair per client.
    void sendRoster(const QByteArray& roster, const QByteArray& versions);
    // Sends what is queued, then closes the connection. Input is ignored from now on.
    void closeAfterQueue();
    // Drops the connection at once.
    void abort(const QString& why);

    // The flood limit, taken once for every command: false when this one is over the limit
    // (the client is warned once, and dropped when it goes on for long).
    bool allowCommand();

    qsizetype queued() const { return static_cast<qsizetype>(queue_.size()); }

signals:
    void commandReceived(const QByteArray& command);
    void floodWarning();
    void closed();

private:
    enum class Kind : quint8 { Plain, Roster, Versions };
    struct Out {
        Kind kind;
        QByteArray bytes;
    };

    void onReadyRead();
    void pump();
    void finish();
    bool takeToken();

    QTcpSocket* socket_;
    Limits limits_;
    std::deque<Out> queue_;
    QTimer pacer_;
    QElapsedTimer sinceWrite_;
    bool wroteOnce_ = false;
    bool rosterQueued_ = false;
    QByteArray pendingRoster_;
    QByteArray pendingVersions_;
    QByteArray versionsForSentRoster_;
    bool closing_ = false;
    bool finished_ = false;
    bool shedding_ = false; // relayed commands are being dropped (logged once per spell)

    // Flood limit: a token bucket of commands.
    double tokens_;
    QElapsedTimer refill_;
    bool warnedFlood_ = false;
    int droppedInARow_ = 0;
};
