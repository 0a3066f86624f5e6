#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

// The system server: a small HTTP/1.1 server that hands out the server list
// ("/brisvosrv.dat") and the news ("/news.dat"). One request per connection; requests are
// bounded in size and time, and so is the number of connections at once.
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
    };

    static constexpr qsizetype MaxRequest = 8 * 1024;
    static constexpr int MaxConnections = 64;
    static constexpr int RequestTimeoutMs = 10000;

    explicit SystemServer(const Content& content, QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    void setContent(const Content& content) { content_ = content; }
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

    // The bodies as served.
    QByteArray serverList() const;
    QByteArray news() const;

private:
    void accept();
    QByteArray respond(const QByteArray& request) const;

    QTcpServer server_;
    Content content_;
    int connections_ = 0;
};
