#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the command line asks of the server. parse() never exits the process: it reports
// what main() has to do through its result.
struct ServerOptions {
    QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
    QString listenText = QStringLiteral("127.0.0.1");
    int chatPort = 2009;
    int httpPort = 2010;
    QString serversFile; // extra lines of the server list, already in its format
    QString newsFile;    // served as /news.dat byte for byte
    QString name = QStringLiteral("Tolvane"); // this server's row in the server list
    QString publicHost; // the host written in that row (default: the listen address)
    QString newsCaption = QStringLiteral("Чат-сервер Tolvane работает");
    QString newsLink;      // default: this system server's address
    int gapMs = 40;        // pause between two commands to the same client
    int queueLimit = 1000; // commands waiting for one client before it is dropped
    int maxClients = 4000;
    int maxPerAddress = 10; // chat connections one address holds at once; 0: no bound
    QString stateDir; // where the bans (and a made certificate) are kept; empty: in memory only
    int versionWaitMs = 1500; // how long the room waits for a newcomer's version
    QString tlsCertFile;      // PEM certificate for encrypted connections
    QString tlsKeyFile;       // its PEM private key
    QStringList tlsNames;     // names and addresses a made certificate is for (--tls-name)
    bool newIdentity = false; // make a new certificate and key in the state folder
    QStringList clusterUrls;  // NATS servers of a room over several nodes; empty: a room alone
    QString room;             // the room's name among them

    // The names a certificate made for this server is for: those given by --tls-name, or
    // the host name, its fully qualified name when known, --host and every address the chat
    // port listens on.
    QStringList certificateNames() const;

    enum class Outcome { Run, Help, Version, Error };
    static Outcome parse(const QStringList& arguments, ServerOptions* options, QString* error);
    static QString helpText();
    static QString versionText();

    // The host that other machines (or this one) use to reach the chat port.
    QString advertisedHost() const;
};
