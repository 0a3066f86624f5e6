/*
 * Answers small HTTP requests with a server list, a news text or an HTML page about the room,
 * closing the connection after one reply. Each accepted socket gets a slot that gathers its
 * request until the blank line ending the headers; respond() then builds the whole reply from the
 * content given at construction. The slot table, the connection total and the per-address counts
 * describe the same sockets, so they are changed together on accept and in release(). When the
 * slots run out, makeRoomFor() may close an unanswered connection for a newcomer.
 */
#include "systemserver.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

#include "core/cp1251.h"
#include "listenbacklog.h"

namespace {

constexpr qint64 kMaxFile = 1024 * 1024;

// The length is that of the body even when head leaves the body out, so HEAD reports the same
// headers as GET.
QByteArray response(int status, const char* reason, const QByteArray& body, bool head,
                    const char* type = "text/plain; charset=windows-1251") {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    out += QByteArray("Content-Type: ") + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (!head)
        out += body;
    return out;
}

// A file that cannot be opened reads as empty, and one longer than kMaxFile is cut there.
QByteArray readBounded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kMaxFile);
}

// An IPv4 peer can show up as an IPv4-mapped IPv6 address on a dual-stack socket; reducing it to
// plain IPv4 gives both forms one per-address count.
QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

SystemServer::SystemServer(const Content& content, QObject* parent)
    : QObject(parent), content_(content) {
    clock_.start();
    connect(&server_, &QTcpServer::newConnection, this, &SystemServer::accept);
}

bool SystemServer::listen(const QHostAddress& address, quint16 port) {
    // Must come before listen(), which is when Qt passes the backlog to the system.
    server_.setListenBacklogSize(systemListenBacklog());
    return server_.listen(address, port);
}

QByteArray SystemServer::serverList() const {
    QByteArray out = cp1251::encode(content_.ownRow) + "\r\n";
    if (content_.serversFile.isEmpty())
        return out;
    // The file's lines as they are, each ended by CR LF. An empty line would stop the
    // client's list at that point, so empty lines are left out.
    const QByteArray extra = readBounded(content_.serversFile);
    // For example "a\r\n\r\nb" splits into "a\r", "\r" and "b", and leaves as "a\r\nb\r\n". The
    // empty piece after a final newline is dropped the same way.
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

// A page for a web browser: the room, where it is, who is in it and how to join. Every text
// that comes from the command line or from a client is escaped.
QByteArray SystemServer::roomPage() const {
    const QString name = content_.roomName.toHtmlEscaped();
    const QString address = content_.chatAddress.toHtmlEscaped();
    const QStringList nicks = content_.onlineNicks ? content_.onlineNicks() : QStringList();
    // Both values go into one arg() call, so a "%2" inside the room name is not taken for a
    // placeholder.
    QString page = QStringLiteral("<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n"
                                  "<meta charset=\"utf-8\">\n<title>%1</title>\n</head>\n<body>\n"
                                  "<h1>%1</h1>\n<p>Чат-сервер: <b>%2</b></p>\n")
                       .arg(name, address);
    if (nicks.isEmpty()) {
        page += QStringLiteral("<p>Сейчас в чате никого нет.</p>\n");
    } else {
        page += QStringLiteral("<h2>Сейчас в чате: %1</h2>\n<ul>\n").arg(nicks.size());
        for (const QString& nick : nicks)
            page += QStringLiteral("<li>%1</li>\n").arg(nick.toHtmlEscaped());
        page += QStringLiteral("</ul>\n");
    }
    page +=
        QStringLiteral("<h2>Как подключиться</h2>\n<p>В программе Tolvane нажмите «Подключиться», "
                       "укажите сервер <b>%1</b>, введите свой ник и подключитесь. Сервер этой "
                       "страницы можно выбрать системным сервером в настройках программы: тогда "
                       "чат будет в списке серверов.</p>\n</body>\n</html>\n")
            .arg(address);
    return page.toUtf8();
}

// Expects the complete headers but looks only at the request line, which must have exactly three
// parts. "GET /news.dat?x=1 HTTP/1.1" loses its query and matches "/news.dat". Paths are compared
// with fixed names, so the request never chooses which file is opened.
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
    if (path == "/")
        return response(200, "OK", roomPage(), head, "text/html; charset=utf-8");
    return response(404, "Not Found", "Not Found\r\n", head);
}

// With every slot taken, a new connection gets one when it can be freed: from an address
// over its fair share if there is one, the connection that has sent the least of its request
// for the longest is closed. An address at its share while the slots are full waits.
bool SystemServer::makeRoomFor(const QString& address) {
    if (perAddress_.value(address) >= kFairShare)
        return false;
    QTcpSocket* victim = nullptr;
    const Slot* chosen = nullptr;
    bool chosenOver = false;
    for (auto it = slots_.cbegin(); it != slots_.cend(); ++it) {
        const Slot& slot = it.value();
        // Its reply is already on the way, and the restarted timer limits how long it can hold the
        // slot.
        if (slot.answered)
            continue;
        const bool over = perAddress_.value(slot.address) > kFairShare;
        // Ranks by three keys in turn: over the share first, then fewer bytes received, then the
        // earlier start. Among sockets equally over the share with 0, 0 and 120 bytes, the older
        // of the two empty ones is chosen.
        const bool better =
            !chosen || (over && !chosenOver) ||
            (over == chosenOver &&
             (slot.request->size() < chosen->request->size() ||
              (slot.request->size() == chosen->request->size() && slot.since < chosen->since)));
        if (better) {
            victim = it.key();
            chosen = &slot;
            chosenOver = over;
        }
    }
    if (!victim)
        return false;
    // The slot is given up before abort(), whose disconnected signal calls release() again; that
    // call finds no slot and does nothing, so the counts drop once.
    release(victim);
    victim->abort();
    return true;
}

void SystemServer::release(QTcpSocket* socket) {
    const auto it = slots_.find(socket);
    if (it == slots_.end())
        return;
    // Copied because erasing the slot destroys the original, and the count is still to be lowered.
    const QString address = it->address;
    delete it->request;
    slots_.erase(it);
    --connections_;
    // Dropping entries at zero keeps the map to addresses that hold a slot now.
    if (--perAddress_[address] <= 0)
        perAddress_.remove(address);
}

void SystemServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QString address = addressText(socket->peerAddress());
        const bool room = connections_ < kMaxConnections ? true : makeRoomFor(address);
        if (!room || perAddress_.value(address) >= kMaxConnectionsPerAddress) {
            socket->write(response(503, "Service Unavailable", "Busy\r\n", false));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        ++connections_;
        ++perAddress_[address];
        auto* request = new QByteArray;
        slots_.insert(socket, Slot{address, clock_.elapsed(), request, false});
        // At most kMaxRequest + 1 bytes arrive per read, and an unanswered request holds no more
        // than kMaxRequest, so the buffer stays within 2 * kMaxRequest + 1.
        socket->setReadBufferSize(kMaxRequest + 1);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        timer->start(kHeaderTimeoutMs);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, timer] {
            // The slot is looked up before request is touched, since release() deletes that
            // buffer. Input after the answer is read and thrown away.
            const auto slot = slots_.find(socket);
            if (slot == slots_.end() || slot->answered) {
                socket->readAll();
                return;
            }
            request->append(socket->readAll());
            QByteArray answer;
            if (request->indexOf("\r\n\r\n") >= 0)
                answer = respond(*request);
            else if (request->size() > kMaxRequest)
                answer = response(431, "Request Header Fields Too Large", "Too Large\r\n", false);
            if (answer.isEmpty())
                return;
            // A client that does not take the answer is cut off too.
            timer->start(kRequestTimeoutMs);
            slot->answered = true;
            socket->write(answer);
            socket->disconnectFromHost();
        });
        // Normal closes, timeouts and evictions all end here, and the socket is deleted only once
        // control is back in the event loop.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            release(socket);
            socket->deleteLater();
        });
    }
}
