#include "systemserver.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include "core/cp1251.h"

namespace {

constexpr qint64 MaxFile = 1024 * 1024;

QByteArray response(int status, const char* reason, const QByteArray& body, bool head) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += "Content-Type: text/plain; charset=windows-1251\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head)
        out += body;
    return out;
}

QByteArray readBounded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(MaxFile);
}

} // namespace

SystemServer::SystemServer(const Content& content, QObject* parent)
    : QObject(parent), content_(content) {
    connect(&server_, &QTcpServer::newConnection, this, &SystemServer::accept);
}

bool SystemServer::listen(const QHostAddress& address, quint16 port) {
    return server_.listen(address, port);
}

QByteArray SystemServer::serverList() const {
    QByteArray out = cp1251::encode(content_.ownRow) + "\r\n";
    if (content_.serversFile.isEmpty())
        return out;
    // The file's lines as they are, each ended by CR LF. An empty line would stop the
    // client's list at that point, so empty lines are left out.
    const QByteArray extra = readBounded(content_.serversFile);
    for (QByteArray line : extra.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            out += line + "\r\n";
    }
    return out;
}

QByteArray SystemServer::news() const {
    if (!content_.newsFile.isEmpty())
        return readBounded(content_.newsFile);
    return cp1251::encode(content_.newsCaption + QStringLiteral("\r\n") + content_.newsLink +
                          QStringLiteral("\r\n"));
}

QByteArray SystemServer::respond(const QByteArray& request) const {
    const qsizetype lineEnd = request.indexOf("\r\n");
    const QList<QByteArray> parts = request.left(lineEnd).split(' ');
    if (parts.size() != 3 || !parts[2].startsWith("HTTP/1."))
        return response(400, "Bad Request", "Bad Request\r\n", false);
    const bool head = parts[0] == "HEAD";
    if (parts[0] != "GET" && !head)
        return response(405, "Method Not Allowed", "Method Not Allowed\r\n", false);
    QByteArray path = parts[1];
    const qsizetype query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    if (path == "/brisvosrv.dat")
        return response(200, "OK", serverList(), head);
    if (path == "/news.dat")
        return response(200, "OK", news(), head);
    return response(404, "Not Found", "Not Found\r\n", head);
}

void SystemServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (connections_ >= MaxConnections) {
            socket->write(response(503, "Service Unavailable", "Busy\r\n", false));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        ++connections_;
        socket->setReadBufferSize(MaxRequest + 1);
        auto* request = new QByteArray;
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        timer->start(RequestTimeoutMs);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            if (socket->property("answered").toBool()) {
                socket->readAll();
                return;
            }
            request->append(socket->readAll());
            QByteArray answer;
            if (request->indexOf("\r\n\r\n") >= 0)
                answer = respond(*request);
            else if (request->size() > MaxRequest)
                answer = response(431, "Request Header Fields Too Large", "Too Large\r\n", false);
            if (answer.isEmpty())
                return;
            // The timer stays on: a client that does not take the answer is cut off too.
            socket->setProperty("answered", true);
            socket->write(answer);
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, request] {
            --connections_;
            delete request;
            socket->deleteLater();
        });
    }
}
