#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// The system server: a small HTTP/1.1 server that hands out the server list
// ("/brisvosrv.dat"), the news ("/news.dat") and a page about the room ("/"). One request
// per connection; requests are bounded in size and time, and so is the number of connections
// at once, in all and from one address.
class SystemServer : public QObject {
    Q_OBJECT
public:
    struct Content {
        // This server's own row, already in the list format without its line end.
        QString ownRow;
        QString serversFile; // extra rows, read for every request
        QString newsFile;    // served byte for byte when set
        QString newsCaption;
        QString newsLink;
        QString roomName;    // for the page at "/"
        QString chatAddress; // host:port of the chat room
        std::function<QStringList()> onlineNicks;
    };

    static constexpr qsizetype kMaxRequest = 8 * 1024;
    static constexpr int kMaxConnections = 64;
    // So that slow clients from one address cannot take every connection.
    static constexpr int kMaxConnectionsPerAddress = 8;
    // While every connection is taken, an address holds at most this many: more of its
    // connections are the first to be closed for others.
    static constexpr int kFairShare = 2;
    // The whole request header must have come in this time, and the answer gone in this one.
    static constexpr int kHeaderTimeoutMs = 5000;
    static constexpr int kRequestTimeoutMs = 10000;

    explicit SystemServer(const Content& content, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    void setContent(const Content& content) { content_ = content; }
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }
    void stop() { server_.close(); }

    // The bodies as served.
    QByteArray serverList() const;
    QByteArray news() const;
    QByteArray roomPage() const;

private:
    void accept();
    QByteArray respond(const QByteArray& request) const;

    QTcpServer server_;
    Content content_;
    struct Slot {
        QString address;
        qint64 since = 0;              // ms on clock_
        QByteArray* request = nullptr; // what has come of the request so far
        bool answered = false;
    };
    bool makeRoomFor(const QString& address);
    // Frees the slot of socket, once.
    void release(QTcpSocket* socket);

    int connections_ = 0;
    QHash<QString, int> perAddress_;
    QHash<QTcpSocket*, Slot> slots_;
    QElapsedTimer clock_;
};
