#pragma once

// A small HTTP/1.1 responder on 127.0.0.1 for tests of downloads: fixed answers per path,
// a count of the requests it received, and answers that misbehave on purpose (held open,
// sent in pieces, connection closed without an answer). Header-only so that any test can
// use it; it needs nothing but QtNetwork.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

class MiniHttpServer : public QTcpServer {
public:
    enum class Mode {
        Normal,      // the whole answer at once
        Pieces,      // the body in `pieces` parts, one every `pieceIntervalMs`
        Hold,        // the headers and the first half of the body, the rest after release()
        CloseAtOnce, // the connection closed as soon as the request has arrived, no answer
    };

    struct Route {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QByteArray> headers; // extra header lines, e.g. "Location: http://x/"
        Mode mode = Mode::Normal;
        int pieces = 4;
        int pieceIntervalMs = 20;
        bool sendLength = true; // false: no Content-Length, the end of the body closes
    };

    // One request as it arrived: its target path and its raw header block.
    struct Request {
        QByteArray path;
        QByteArray headers;
    };

    MiniHttpServer() {
        QObject::connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                accept(socket);
        });
    }

    bool start() { return listen(QHostAddress::LocalHost, 0); }

    // Answers over TLS with this certificate from now on (base() is then https://localhost).
    void setTls(const QSslCertificate& certificate, const QSslKey& key) {
        certificate_ = certificate;
        key_ = key;
    }

    // "http://127.0.0.1:<port>" (or "https://localhost:<port>"), the base address to fetch from.
    QByteArray base() const {
        if (!certificate_.isNull())
            return "https://localhost:" + QByteArray::number(serverPort());
        return "http://127.0.0.1:" + QByteArray::number(serverPort());
    }
    QByteArray url(const QByteArray& path) const { return base() + path; }

    void setRoute(const QByteArray& path, const Route& route) { routes_[path] = route; }
    void setBody(const QByteArray& path, const QByteArray& body, int status = 200) {
        Route r;
        r.status = status;
        r.reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
        r.body = body;
        routes_[path] = r;
    }

    const QList<Request>& requests() const { return requests_; }
    int requestCount() const { return int(requests_.size()); }
    int requestCount(const QByteArray& path) const {
        int n = 0;
        for (const Request& r : requests_)
            n += r.path == path;
        return n;
    }

    // Connections that are open now, on the server's side.
    int openConnections() const {
        int n = 0;
        for (const QPointer<QTcpSocket>& s : sockets_)
            n += s && s->state() == QAbstractSocket::ConnectedState;
        return n;
    }

    // Sends the rest of every held answer.
    void release() {
        const auto held = std::exchange(held_, {});
        for (const auto& [socket, rest] : held)
            if (socket)
                socket->write(rest);
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        if (certificate_.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    void accept(QTcpSocket* socket) {
        socket->setParent(this);
        sockets_.append(socket);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending_.remove(socket);
            socket->deleteLater();
        });
    }

    void onRead(QTcpSocket* socket) {
        QByteArray& pending = pending_[socket];
        pending += socket->readAll();
        for (;;) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = pending.left(end + 2);
            pending.remove(0, end + 4);
            const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
            const QByteArray path = requestLine.value(1);
            requests_.append({path, head});
            answer(socket, path);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& path) {
        const auto it = routes_.constFind(path);
        Route route;
        if (it != routes_.constEnd()) {
            route = *it;
        } else {
            route.status = 404;
            route.reason = "Not Found";
            route.body = "no such file";
        }
        if (route.mode == Mode::CloseAtOnce) {
            socket->disconnectFromHost();
            return;
        }
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + route.reason + "\r\n";
        if (route.sendLength)
            head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        else
            head += "Connection: close\r\n";
        head += "Content-Type: application/octet-stream\r\n";
        for (const QByteArray& h : route.headers)
            head += h + "\r\n";
        head += "\r\n";

        switch (route.mode) {
        case Mode::Normal:
            socket->write(head + route.body);
            if (!route.sendLength)
                socket->disconnectFromHost();
            break;
        case Mode::Hold: {
            const qsizetype half = route.body.size() / 2;
            socket->write(head + route.body.left(half));
            held_.append({QPointer<QTcpSocket>(socket), route.body.mid(half)});
            break;
        }
        case Mode::Pieces: {
            socket->write(head);
            const int pieces = qMax(1, route.pieces);
            const qsizetype size = (route.body.size() + pieces - 1) / pieces;
            for (int i = 0; i < pieces; ++i) {
                const QByteArray piece = route.body.mid(i * size, size);
                QTimer::singleShot((i + 1) * route.pieceIntervalMs, socket,
                                   [socket, piece] { socket->write(piece); });
            }
            break;
        }
        case Mode::CloseAtOnce:
            break;
        }
    }

    QHash<QByteArray, Route> routes_;
    QSslCertificate certificate_;
    QSslKey key_;
    QList<Request> requests_;
    QList<QPointer<QTcpSocket>> sockets_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> held_;
};
