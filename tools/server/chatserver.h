#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

class QSslSocket;

#include "banlist.h"
#include "core/wire.h"
#include "roster.h"

class Cluster;
#include "handshakepool.h"
#include "session.h"
#include "tlsoffer.h"
#include "tokenbucket.h"

// The chat room: accepts connections, runs the join, keeps the roster and the client
// versions, and routes every command to the clients that may receive it.
class ChatServer : public QObject, private ClientSession::Room {
    Q_OBJECT
public:
    struct Settings {
        ClientSession::Limits limits;
        int maxClients = 4000;
        // Chat connections one address may hold at once; 0 lifts this bound and the
        // per-address join rate.
        int maxPerAddress = 10;
        int versionWaitMs = 1500; // how long the room waits for a newcomer's version
        // With a local certificate, every connection is first offered encryption.
        QSslConfiguration tls;
        int tlsAnswerWaitMs = 300; // how long the offer waits for the client's answer
        int handshakeThreads = 0;  // threads of the handshake pool; 0: by the machine's cores
    };

    // The server keeps its bans in bans, and writes them there on every change.
    ChatServer(const Settings& settings, BanList& bans, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

    // The nicks in the room, in roster order.
    QStringList nicks() const;
    int onlineCount() const;
    // Connections open, joined or not.
    int connectionCount() const { return int(sessions_.size()); }

    // Operator actions. Text is converted to Windows-1251 here.
    void sendToAll(const QString& command);
    // False when no client with that nick is in the room.
    bool sendTo(const QString& nick, const QString& command);

    // Bans nick (and every nick the same as it) on this server, without end when durationMs
    // is negative; withAddress bans the address the nick is connected from as well. Every
    // client it covers is told ("Ban" or "#B"). Returns how many were told, or -1 when the
    // address was asked for and the nick is not online (nothing is changed then); *address
    // receives the address banned, and *told (when given) the nicks of the clients told.
    int ban(const QString& nick, qint64 durationMs, bool withAddress, QString* address,
            QStringList* told = nullptr);
    // Lifts the ban of nick; the clients it frees are told ("UnBan"): those online under that
    // nick and those banned through the address banned with it, unless another ban (of their
    // address) still holds them.
    // Returns how many were told; *wasBanned says whether a ban held, and *told (when given)
    // receives the nicks of the clients told.
    int unban(const QString& nick, bool* wasBanned, QStringList* told = nullptr);

    // Stops listening and closes every connection once what is queued for it has gone.
    void stop();

    // Makes this server a node of a room over several nodes (see Cluster): the nicks, the
    // roster and every relayed command are the room's. Before listen().
    void setCluster(Cluster* cluster);

private:
    void accept();
    // The encryption offer, or (answered) the handshake after a late answer.
    void offerEncryption(QSslSocket* ssl, const QString& address, bool answered, quint64 id);
    // A connection that has passed the encryption offer (or had none) starts as a client;
    // offeredInClear: it was offered encryption and goes on in clear text.
    void startSession(QTcpSocket* socket, const QString& address, bool offeredInClear, quint64 id);
    void startSession(std::unique_ptr<Connection> connection, const QString& address,
                      bool offeredInClear, quint64 id);
    // Counts a new connection from address in (its number), or refuses it (0).
    quint64 admit(const QString& address);
    bool offersEncryption() const { return !settings_.tls.localCertificate().isNull(); }
    void sessionFramingDecided(ClientSession* session) override;
    void sessionEncryptionAnswered(ClientSession* session) override;
    void sessionCommand(ClientSession* session, const QByteArray& command) override;
    void sessionFloodWarning(ClientSession* session) override;
    void sessionClosed(ClientSession* session) override;
    void onCommand(ClientSession* session, const QByteArray& raw);
    void handle(ClientSession* session, const QString& text);
    void join(ClientSession* session, const QString& nick, bool invalidBytes);
    void refuseJoin(ClientSession* session, const QString& problem);
    void acceptJoin(ClientSession* session, const QString& nick);
    // The room's clients on this node get a public message / a command for one of them.
    void deliverPublic(const QString& sender, const QString& command);
    void deliverTo(const QString& target, const QString& sender, const QString& command);
    void sendToLocal(const QString& command);
    void announce(ClientSession* session);
    void onClosed(ClientSession* session);
    void scheduleRoster();
    void sendRosterNow();
    void relayPublic(ClientSession* from, const QString& message);
    void routeToTarget(ClientSession* from, wire::RequestKind kind, const QString& target,
                       const QString& tail);
    void answerInformation(ClientSession* asker, const QString& nick);
    void warn(ClientSession* session, const QString& text);
    ClientSession* findOnline(const QString& nick) const;
    // A client in the room whose nick is the same as nick under the nick rules, other than
    // except.
    ClientSession* findSame(const QString& nick, const ClientSession* except = nullptr) const;
    // True (and the client warned once) when a ban holds for the client's nick or address.
    bool refuseBanned(ClientSession* session);
    void tellBan(ClientSession* session, const BanList::Ban& ban);
    // Tells the clients a new ban covers; returns how many.
    int tellBanned(const QString& nick, const QString& bannedAddress, qint64 durationMs,
                   QStringList* toldNicks);
    void saveBans();
    // A command with a sender other than the client's nick renames the client when that nick
    // is free: why not (empty when it is free), the claim in the room (a room on several
    // nodes; command waits for it), and the rename itself.
    QString renameProblem(ClientSession* session, const QString& nick);
    void claimRename(ClientSession* session, const QString& nick, const QString& command);
    void applyRename(ClientSession* session, const QString& nick);
    // One join (or rename) from address under the per-address join rate.
    bool takeJoinToken(const QString& address);
    bool refuseOverAddressLimit(const QString& address);

    // A connection that has not joined yet: in the encryption offer, or a session.
    struct Waiting {
        qint64 sinceMs = 0; // accepted, on clock_
        QPointer<ClientSession> session;
        QPointer<TlsOffer> offer;
    };
    int waitingCap() const;
    // How long a connection that has not joined yet may take, with the class as full as now.
    qint64 timeToJoinMs() const;
    void closeWaiting(std::map<quint64, Waiting>::iterator it, const QString& why);
    // Closes what is over its time (joins, frames) and writes the counts of log lines left out.
    void sweep();

    // The rates of one address, on clock_.
    struct AddressState {
        TokenBucket joins;
        TokenBucket handshakes;
    };
    // Handshakes keep to a rate per address and one for the whole server, so that a flood
    // of them cannot take the room's time; one over either waits for its turn, in order.
    bool takeHandshakeToken(const QString& address);
    void serveHandshakes();
    struct HandshakeTurn {
        QPointer<TlsOffer> offer;
        QString address;
    };
    std::deque<HandshakeTurn> handshakeQueue_;
    QTimer handshakeTimer_; // runs while handshakes wait
    TokenBucket serverHandshakes_;

    ChatListener server_;
    Settings settings_;
    int offersPending_ = 0;          // connections still in the encryption offer
    QList<ClientSession*> sessions_; // connection order
    bool rosterScheduled_ = false;
    Roster roster_;                // the announced clients (of every node)
    Cluster* cluster_ = nullptr;   // the room's other nodes, when there are any
    bool applyingRoomBan_ = false; // a ban change from the room's bucket, not to be sent back
    BanList& bans_;
    QHash<QString, ClientSession*> byNickKey_; // joined clients by nickrules::key of the nick
    // Commands of a client whose rename waits for the room's answer, in order (the renaming
    // command first).
    QHash<const ClientSession*, QStringList> heldWhileRenaming_;
    QHash<QString, int> connectionsPerAddress_;
    QHash<QString, AddressState> addresses_;
    QElapsedTimer clock_;
    // The connections not joined yet, by connection number: oldest first.
    std::map<quint64, Waiting> waiting_;
    quint64 lastConnectionId_ = 0;
    QTimer sweepTimer_;
    // Last, so that it is the first to go: its threads are stopped and joined while every
    // other part of the server still stands.
    std::unique_ptr<HandshakePool> handshakes_; // with encryption offered
};
