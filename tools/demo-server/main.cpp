// A small chat server for trying Tolvane on one machine: one room, nick request on connect,
// roster, public and private messages, typing notices, information and ignore requests.
// Each command goes out on its own, a short pause after the previous one, because the
// client takes every read as one command.
//
//   tolvane-demo-server [port]      (default 2009, listens on 127.0.0.1 only)

#include <QCoreApplication>
#include <QHash>
#include <QQueue>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace {

// Qt may lack this codec, depending on how it was built. The Latin-1 fallback maps each byte to
// one character, so the ASCII command codes and semicolons are still recognised.
QString decode(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-1251");
    return decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
}

QByteArray encode(const QString& text)
{
    QStringEncoder encoder("windows-1251");
    return encoder.isValid() ? QByteArray(encoder.encode(text)) : text.toLatin1();
}

// One record for each connection, created in accept() and deleted in drop(). The timer is a child
// of the socket, not owned by the record.
struct Client {
    QTcpSocket* socket = nullptr;
    // Empty until a "#N" is accepted. While it is empty the client is left out of the roster and
    // of broadcasts, and its other commands are dropped.
    QString nick;
    QQueue<QByteArray> outbox;
    QTimer* pacer = nullptr;
    // Holds nicks, not connections, so an entry applies to whoever uses that nick.
    QSet<QString> ignored;
};

class Server : public QObject {
public:
    explicit Server(quint16 port)
    {
        connect(&server_, &QTcpServer::newConnection, this, &Server::accept);
        if (!server_.listen(QHostAddress::LocalHost, port)) {
            QTextStream(stderr) << "cannot listen on 127.0.0.1:" << port << ": "
                                << server_.errorString() << "\n";
            // The constructor runs before app.exec(), and exit() has no effect without a running
            // event loop. The zero timer delays it until the loop has started.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
            return;
        }
        QTextStream(stdout) << "Tolvane demo server on 127.0.0.1:" << port << "\n";
    }

private:
    void accept()
    {
        // One newConnection signal may stand for several waiting sockets, so the queue is emptied
        // here.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto* client = new Client;
            client->socket = socket;
            client->pacer = new QTimer(socket);
            client->pacer->setInterval(60);
            connect(client->pacer, &QTimer::timeout, socket, [client] {
                if (client->outbox.isEmpty()) {
                    // The timer stops one tick after the last write, not with it, which keeps the
                    // pause for late commands. If the last write is at 0 ms and a command is
                    // queued at 10 ms, the timer is still active and sends it at 60 ms.
                    client->pacer->stop();
                    return;
                }
                client->socket->write(client->outbox.dequeue());
            });
            clients_.insert(socket, client);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
            queue(client, QStringLiteral("#N"));
        }
    }

    void queue(Client* client, const QString& command)
    {
        client->outbox.enqueue(encode(command));
        // Starting an active timer would restart its interval, and commands queued faster than
        // every 60 ms would then hold back all sending.
        if (!client->pacer->isActive())
            client->pacer->start();
    }

    void broadcast(const QString& command, Client* except = nullptr)
    {
        for (Client* c : std::as_const(clients_))
            if (c != except && !c->nick.isEmpty())
                queue(c, command);
    }

    Client* byNick(const QString& nick) const
    {
        for (Client* c : clients_)
            if (c->nick == nick)
                return c;
        return nullptr;
    }

    void sendRoster()
    {
        // Ann and Bob give "#UAnn;Bob;", each nick closed by a semicolon, which is why a nick may
        // not contain one. The order is that of the hash and means nothing.
        QString roster = QStringLiteral("#U");
        for (Client* c : std::as_const(clients_))
            if (!c->nick.isEmpty())
                roster += c->nick + QLatin1Char(';');
        broadcast(roster);
    }

    // Treats everything that has arrived as one command: a two-character code, then its fields.
    // Until a nick is accepted only "#N" has any effect.
    void read(QTcpSocket* socket)
    {
        Client* client = clients_.value(socket);
        if (!client)
            return;
        const QString text = decode(socket->readAll());
        const QString code = text.left(2);
        const QString rest = text.mid(2);
        if (code == QLatin1String("#N")) {
            const QString nick = rest.trimmed();
            if (nick.isEmpty() || nick.contains(QLatin1Char(';')) || byNick(nick)) {
                // The connection stays open after a refusal and the stored nick is unchanged, so
                // the client can send another "#N".
                queue(client, QStringLiteral("#WНик \"%1\" занят или недопустим.").arg(nick));
                return;
            }
            // Set before the roster goes out so that the newcomer is listed in it; the
            // announcement that follows goes to the others only.
            client->nick = nick;
            sendRoster();
            broadcast(QStringLiteral("#HВ чат вошел %1").arg(nick), client);
        } else if (client->nick.isEmpty()) {
            return;
        } else if (code == QLatin1String("#M")) {
            // Takes everything after the first semicolon, so "Ann;a;b" gives "a;b". The name the
            // client sent is dropped and the nick stored here is used instead.
            const QString message = rest.section(QLatin1Char(';'), 1);
            const QString line = QStringLiteral("#M%1;%2").arg(client->nick, message);
            // broadcast() cannot serve here because each receiver has its own ignore list. The
            // sender receives the line too.
            for (Client* c : std::as_const(clients_))
                if (!c->nick.isEmpty() && !c->ignored.contains(client->nick))
                    queue(c, line);
        } else if (code == QLatin1String("#P") || code == QLatin1String("#J") ||
                   code == QLatin1String("#Y")) {
            const QString target = rest.section(QLatin1Char(';'), 0, 0);
            // The text begins at the third field and may itself contain semicolons: from Ann,
            // "#PBob;Ann;hi;there" reaches Bob in the same form. The sender gets no reply when the
            // target is absent or ignores them.
            const QString tail = rest.section(QLatin1Char(';'), 2);
            Client* to = byNick(target);
            if (to && !to->ignored.contains(client->nick))
                queue(to, code + target + QLatin1Char(';') + client->nick + QLatin1Char(';') + tail);
        } else if (code == QLatin1String("#F")) {
            Client* about = byNick(rest);
            queue(client, about ? QStringLiteral("#FНик: %1\r\nАдрес: %2")
                                      .arg(about->nick, about->socket->peerAddress().toString())
                                : QStringLiteral("#FПользователь %1 не в сети.").arg(rest));
        } else if (code == QLatin1String("#I")) {
            client->ignored.insert(rest);
            queue(client, QStringLiteral("#OСообщения от %1 больше не показываются вам.").arg(rest));
        }
    }

    void drop(QTcpSocket* socket)
    {
        // Removed from the table first, so the roster sent below no longer lists this client. The
        // socket is only marked for deletion, since this runs inside its own signal.
        Client* client = clients_.take(socket);
        socket->deleteLater();
        if (!client)
            return;
        const bool named = !client->nick.isEmpty();
        // Copied because the farewell is sent after the record is deleted.
        const QString nick = client->nick;
        delete client;
        if (named) {
            sendRoster();
            broadcast(QStringLiteral("#HИз чата вышел %1").arg(nick));
        }
    }

    QTcpServer server_;
    QHash<QTcpSocket*, Client*> clients_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // toUShort() returns 0 for text that is no number or is above 65535, and the next line turns 0
    // into the default: "70000" listens on 2009.
    const quint16 port = argc > 1 ? QString::fromLocal8Bit(argv[1]).toUShort() : 2009;
    Server server(port ? port : 2009);
    return app.exec();
}
