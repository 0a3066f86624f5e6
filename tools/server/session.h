#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include "connection.h"
#include "core/netstring.h"
#include "tokenbucket.h"

class QSslSocket;

// One connected client: its socket, its framing, its place in the room and its outgoing queue.
// The connection starts with the framing offer. A legacy client (one that does not answer
// it) takes each read as one command: every command leaves in a write of its own, and the
// next one only after the socket has handed the previous one to the system and the pause has
// passed. A framed client gets every command as a netstring, all that wait in one write, with
// no pause. A queue that grows past its bound means the client has stopped reading: it is
// dropped so that it never holds up the others.
class ClientSession : public QObject, private Connection::Events {
    Q_OBJECT
public:
    struct Limits {
        int gapMs = 40;
        int queueLimit = 1000;
    };

    // The largest command a client may send, in bytes.
    static constexpr qsizetype kMaxCommand = 32 * 1024;
    // A relayed command older than this is not sent to a legacy client any more (with the
    // time it takes to leave, what arrives is at most 2 s old).
    static constexpr int kMaxRelayAgeMs = 1500;
    // No more relayed commands wait for a legacy client than leave in this time.
    static constexpr int kRelayBacklogMs = 1000;

    ClientSession(std::unique_ptr<Connection> connection, const Limits& limits,
                  QObject* parent = nullptr);
    ~ClientSession() override;

    // The client's place in the room: kept by the chat server, read by the session for its
    // log lines.
    struct State {
        QString nick;           // empty until the join is accepted
        bool announced = false; // is in the roster others see
        QString version;        // the client's answer to "#V"
        QDateTime onlineSince;
        // The answer to "#V" has come; a later "#R" is a change of the version.
        bool versionGiven = false;
        QSet<QString> ignored;      // senders whose messages this client does not get
        QString peer;               // address:port, for log lines
        QString address;            // the peer's address, for the per-address limits and bans
        bool toldBanned = false;    // has been warned that its commands are not delivered
        QElapsedTimer typingWarned; // last warning about a typing notice in another's name
        bool rosterChanges =
            false;               // answered the roster offer: takes changes after its first roster
        bool claiming = false;   // its nick is being claimed in the room's other nodes
        bool announcing = false; // appears in the roster in a moment

        quint64 connectionId = 0; // the chat server's number for the connection
    };
    State& state() { return state_; }
    const State& state() const { return state_; }

    bool joined() const { return !state_.nick.isEmpty(); }
    // The client in log lines: its nick once joined, its address and port before.
    QString logName() const { return joined() ? state_.nick : state_.peer; }
    // A framed client has sent part of a netstring, and its first byte came longer ago.
    bool partialFrameOlderThan(qint64 ms) const;
    bool closing() const { return closing_; }

    // Sends the framing offer (a legacy command by itself) and waits up to waitMs for the
    // answer. The client's first read settles the framing: exactly the offer switches both
    // directions to netstrings from the next command on; anything else keeps the connection
    // on legacy framing and is that client's first command; so does silence past the wait.
    void offerFraming(int waitMs);
    bool framingSettled() const { return framing_ != Framing::Offered; }
    // The connection was offered encryption and went on in clear text because no answer came
    // in time. An exact "#Qtls" that is still the first thing the client sends is a late
    // answer: the room is told with the rest of the client's bytes unread, so
    // that the connection can start over inside TLS.
    void acceptLateEncryptionAnswer() { lateEncryption_ = true; }
    // Gives up the connection (for the handshake after a late answer) without closing it,
    // with nothing read past the answer; the session is finished and says nothing more.
    // nullptr when that fails: the session closes then as after an error.
    QSslSocket* releaseSocket();
    // The client speaks netstrings (it took the offer).
    bool framed() const { return framing_ == Framing::Framed; }

    // Queues one command (already Windows-1251 bytes).
    void send(const QByteArray& command);
    // Queues a command relayed from another client (a message or a typing notice). A framed
    // client takes them all at once. A legacy client takes one command per pause; when the
    // room talks faster than that, relayed commands are shed for it so that what reaches it
    // is at most about MaxRelayAgeMs old: one waiting longer is dropped when its turn comes,
    // and no more wait than can leave within RelayBacklogMs (the oldest goes). The client loses
    // the overflow of a busy room, never its connection for the room's speed; relayed
    // commands never count towards the queue bound, so only a client that has stopped
    // reading (whose own commands then pile up) is dropped.
    void relay(const QByteArray& command);
    // Queues the roster and the versions list as two commands: whole snapshots, so when an
    // earlier pair is still waiting it is replaced by the newer one. A client gets a few at
    // once and then at most one pair a second: a newer one waits for its turn, replacing
    // whatever waited before it, so churn costs one pair a second per client.
    void sendRoster(const QByteArray& roster, const QByteArray& versions);
    // A client that took the roster offer gets count changes instead of the whole lists once
    // its first roster has left, while no whole pair waits for it (the changes would come
    // before it) and its queue has room for them; otherwise it gets the whole pair.
    bool takesRosterChanges(qsizetype count) const;
    // Queues roster changes ("#Q+"/"#Q-"), in order, each a command of its own.
    void sendRosterChanges(const QList<QByteArray>& changes);
    // Sends what is queued, then closes the connection. Input is ignored from now on.
    void closeAfterQueue();
    // Drops the connection at once.
    void abort(const QString& why);

    // The flood limit, taken once for every command: false when this one is over the limit
    // (the client is warned once, and dropped when it goes on for long).
    bool allowCommand();

    // Commands waiting for this client: in the queue, and for a framed client also those
    // written to the socket that the system has not taken yet.
    qsizetype queued() const {
        return qsizetype(queue_.size()) + qsizetype(framedInFlight_.size());
    }

protected:
    void timerEvent(QTimerEvent* event) override;

public:
    // What a session tells the room it belongs to: direct calls, one pointer per session
    // rather than a connection per signal and member.
    class Room {
    public:
        // The framing is known (right after the answer, the first other read, or the wait).
        // Also called a second time when the answer to the framing offer comes after the
        // wait, once the client has switched to netstrings.
        virtual void sessionFramingDecided(ClientSession* session) = 0;
        // A late answer to the encryption offer (see acceptLateEncryptionAnswer()).
        virtual void sessionEncryptionAnswered(ClientSession* session) = 0;
        virtual void sessionCommand(ClientSession* session, const QByteArray& command) = 0;
        virtual void sessionFloodWarning(ClientSession* session) = 0;
        // From the event loop, after the connection has ended: the session may be deleted.
        virtual void sessionClosed(ClientSession* session) = 0;

    protected:
        ~Room() = default;
    };
    void setRoom(Room* room) { room_ = room; }

private:
    enum class Framing : quint8 { Offered, Legacy, Framed };
    enum class Kind : quint8 { Plain, Relay, Roster, Versions };
    struct Out {
        Kind kind;
        QByteArray bytes;
        qint64 queuedAtMs = 0; // for relayed commands
    };

    void connectionReadable() override { onReadyRead(); }
    void connectionWritten(qint64 bytes) override { onBytesWritten(bytes); }
    void connectionClosed() override { finish(); }
    void onReadyRead();
    void onOfferWaitOver();
    // A late answer to an offer, if bytes (the client's first) are one; true when taken.
    bool takeLateAnswer(QByteArray& bytes);
    void settle(Framing framing);
    void pump();
    void pumpFramed();
    void flushFramed();
    // Flushes every session whose framed commands wait for the end of the turn.
    static void flushTurn();
    QByteArray take(Out out);
    void onBytesWritten(qint64 bytes);
    void finish();
    bool takeToken();
    void queueRoster();
    int relayCap() const;
    void noteShed();

    State state_;
    Room* room_ = nullptr;
    std::unique_ptr<Connection> connection_;
    Limits limits_;
    Framing framing_ = Framing::Legacy; // until an offer is made
    QBasicTimer offerWait_;
    int offerExtraWaits_ = 0;
    bool lateEncryption_ = false;
    QByteArray answerHead_;      // the beginning of a late answer to the encryption offer
    bool heardAny_ = false;      // the client has sent something
    qint64 frameStartedMs_ = -1; // when the unfinished netstring began
    netstring::Decoder decoder_{kMaxCommand};
    // Framed: the end offsets (in bytes written so far) of the commands the system has not
    // taken yet, to count them as waiting.
    QList<qint64> framedInFlight_;
    qint64 framedWritten_ = 0;
    qint64 framedFlushed_ = 0;
    bool flushPending_ = false; // waits for the end of the loop's turn
    QList<Out> queue_;
    QBasicTimer pacer_;
    QElapsedTimer sinceWrite_;
    bool wroteOnce_ = false;
    bool rosterQueued_ = false;
    bool rosterSent_ = false; // a whole roster has left for this client
    QByteArray pendingRoster_;
    QByteArray pendingVersions_;
    QByteArray versionsForSentRoster_;
    bool closing_ = false;
    bool finished_ = false;
    bool shedding_ = false; // relayed commands are being dropped (logged once per spell)
    int relaysQueued_ = 0;
    qint64 shed_ = 0; // relayed commands dropped in this spell

    // Rosters: a bucket of a few, refilled one a second; a roster over it waits in
    // rosterHeld_ for the timer.
    TokenBucket rosterTokens_;
    QBasicTimer rosterTimer_;
    bool rosterHeld_ = false;

    // Flood limit: a token bucket of commands.
    TokenBucket commandTokens_;
    bool warnedFlood_ = false;
    int droppedInARow_ = 0;
};
