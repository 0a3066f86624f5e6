#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include "session.h"
#include "tlsoffer.h"

// The chat room: accepts connections, runs the join, keeps the roster and the client
// versions, and routes every command to the clients that may receive it.
class ChatServer : public QObject {
    Q_OBJECT
public:
    struct Settings {
        ClientSession::Limits limits;
        int maxClients = 4000;
        int versionWaitMs = 1500; // how long the room waits for a newcomer's version
        // With a local certificate, every connection is first offered encryption.
        QSslConfiguration tls;
        int tlsAnswerWaitMs = 300; // how long the offer waits for the client's answer
    };

    explicit ChatServer(const Settings& settings, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

    // The nicks in the room, in roster order.
    QStringList nicks() const;
    int onlineCount() const;

    // Operator actions. Text is converted to Windows-1251 here.
    void sendToAll(const QString& command);
    // False when no client with that nick is in the room.
    bool sendTo(const QString& nick, const QString& command);

private:
    void accept();
    // A connection that has passed the encryption offer (or had none) starts as a client.
    void startSession(QTcpSocket* socket);
    bool offersEncryption() const { return !settings_.tls.localCertificate().isNull(); }
    void onCommand(ClientSession* session, const QByteArray& bytes);
    void handle(ClientSession* session, const QString& command);
    void join(ClientSession* session, const QString& nick, bool invalidBytes);
    void announce(ClientSession* session);
    void onClosed(ClientSession* session);
    void scheduleRoster();
    void sendRosterNow();
    void relayPublic(ClientSession* from, const QString& message);
    void routeToTarget(ClientSession* from, const QString& code, const QString& target,
                       const QString& tail);
    void answerInformation(ClientSession* asker, const QString& nick);
    void warn(ClientSession* session, const QString& text);
    ClientSession* findOnline(const QString& nick) const;

    ChatListener server_;
    Settings settings_;
    int offersPending_ = 0;          // connections still in the encryption offer
    QList<ClientSession*> sessions_; // connection order; the roster keeps this order
    bool rosterScheduled_ = false;
};
