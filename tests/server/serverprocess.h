#pragma once

#include <initializer_list>
#include <iterator>
#include <utility>

// The real tolvane-server in a child process on 127.0.0.1 with ports picked by the system,
// and a raw chat client: a legacy one keeps every read apart, as a client without framing
// sees them; a framed one takes the framing offer and keeps every netstring apart.

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>

#include "core/cp1251.h"
#include "core/netstring.h"
#include "core/rosterdelta.h"
#include "core/wire.h"

class ServerProcess {
public:
    explicit ServerProcess(const QStringList& extra = {}) {
        process.setProgram(QStringLiteral(TOLVANE_SERVER));
        process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                                         QStringLiteral("--http-port"), QStringLiteral("0")} +
                             extra);
        process.start();
        if (!process.waitForStarted(5000))
            return;
        const QByteArray chat = readOutLine();
        const QByteArray http = readOutLine();
        if (chat.startsWith("chat port ") && http.startsWith("http port ")) {
            chatPort = quint16(chat.mid(10).toUInt());
            httpPort = quint16(http.mid(10).toUInt());
        }
    }
    ~ServerProcess() {
        process.kill();
        process.waitForFinished(3000);
    }
    bool ok() const { return chatPort != 0 && httpPort != 0; }

    // One line of standard output, without its line end (empty after a time-out).
    QByteArray readOutLine(int timeout = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < timeout)
            process.waitForReadyRead(50);
        return process.readLine().trimmed();
    }
    // Sends one operator command and returns the console's answer.
    QByteArray console(const QByteArray& line) {
        process.write(line + '\n');
        return readOutLine();
    }
    // Waits until standard error holds text, and returns all of it so far.
    bool waitForLog(const QByteArray& text, int timeout = 5000) {
        return QTest::qWaitFor(
            [&] {
                log += process.readAllStandardError();
                return log.contains(text);
            },
            timeout);
    }

    QProcess process;
    quint16 chatPort = 0;
    quint16 httpPort = 0;
    QByteArray log;
};

// What one read of a raw client brings to its commands: the read itself, as a client without
// framing keeps it, or once framed every netstring the read completes.
inline void appendCommands(QList<QByteArray>& reads, const QByteArray& bytes, bool framed,
                           netstring::Decoder& decoder) {
    if (!framed) {
        reads.append(bytes);
        return;
    }
    decoder.feed(bytes);
    while (decoder.hasPayload())
        reads.append(decoder.takePayload());
}

class RawClient : public QObject {
public:
    // Legacy: sees the framing offer (kept in sawOffer) and ignores it. Framed: answers it,
    // and from then on sends and reads netstrings; it ignores the roster offer (kept in
    // sawRosterOffer) and gets whole rosters. Changes: framed, and answers the roster offer too,
    // so that it gets roster changes after its first roster.
    enum class Framing { Legacy, Framed, Changes };

    explicit RawClient(quint16 port, Framing framing = Framing::Legacy,
                       const QString& fromAddress = {})
        : framing_(framing) {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { onRead(socket.readAll()); });
        if (!fromAddress.isEmpty())
            socket.bind(QHostAddress(fromAddress));
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.waitForConnected(5000);
        // As the program's own socket: small writes leave at once instead of gathering.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    // One command in this client's framing.
    void send(const QByteArray& bytes) { sendRaw(framed_ ? netstring::encode(bytes) : bytes); }
    // Writes the answer to the offer (and whatever shares its write), then speaks netstrings.
    void answerOffer(const QByteArray& bytes) {
        sendRaw(bytes);
        framed_ = true;
    }
    // Bytes as they are, in one write.
    void sendRaw(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    void sendText(const QString& text) { send(cp1251::encode(text)); }
    // Waits until n reads have arrived in total (not taken yet).
    bool waitForReads(int n, int timeout = 5000) {
        return QTest::qWaitFor([&] { return reads.size() >= n; }, timeout);
    }
    // Waits for the next read and takes it (empty after a time-out).
    QByteArray next(int timeout = 5000) {
        if (!waitForReads(1, timeout))
            return {};
        return reads.takeFirst();
    }
    // Waits for a read that starts with prefix, dropping the reads before it.
    QByteArray nextStarting(const QByteArray& prefix, int timeout = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout) {
            const QByteArray read = next(int(timeout - clock.elapsed()));
            if (read.startsWith(prefix))
                return read;
        }
        return {};
    }
    bool waitForClose(int timeout = 5000) {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               timeout);
    }
    // Joins with the nick and answers the version request; returns false when refused.
    bool join(const QString& nick, const QByteArray& version = "1.6") {
        if (next() != "#N")
            return false;
        sendText(QStringLiteral("#N") + nick);
        if (next() != "#V")
            return false;
        this->nick = nick;
        send("#R" + version);
        return !nextStarting("#U").isEmpty() && next().startsWith("#L");
    }
    // A barrier: a private message of this joined client to a nick nobody can have, which
    // the server answers with a warning to this client alone. The warning comes after
    // everything the server had already queued for this client, so once it is here nothing
    // of an earlier step is still on its way. The server cuts it off a command it arrives
    // merged with. Returns the reads before the warning (taken), or false after a time-out.
    bool barrier(QList<QByteArray>* before = nullptr, int timeout = 10000) {
        const QByteArray marker = "~barrier" + QByteArray::number(++barriers_) + '~';
        sendText(QStringLiteral("#P%1;%2;.").arg(QString::fromLatin1(marker), nick));
        qsizetype at = -1;
        if (!QTest::qWaitFor(
                [&] {
                    for (qsizetype i = 0; i < reads.size() && at < 0; ++i)
                        if (reads[i].contains(marker))
                            at = i;
                    return at >= 0;
                },
                timeout))
            return false;
        const QList<QByteArray> taken = reads.mid(0, at);
        reads.remove(0, at + 1);
        if (before)
            *before = taken;
        return true;
    }
    // A barrier after which nothing else has arrived.
    bool nothingElse(int timeout = 10000) {
        QList<QByteArray> before;
        if (!barrier(&before, timeout))
            return false;
        if (!before.isEmpty())
            qWarning() << "unexpected reads:" << before;
        return before.isEmpty();
    }

    QTcpSocket socket;
    QList<QByteArray> reads;         // one command each (legacy: each read; framed: each netstring)
    QList<QByteArray> rawReads;      // the socket's reads as they came
    QString nick;                    // once joined
    bool sawOffer = false;           // the first read was the framing offer
    bool sawEncryptionOffer = false; // "#Qtls" came before it (not taken)
    bool sawRosterOffer = false;     // framed: "#Qroster" came before "#N" (not handed on)
    // The roster and versions list as this client holds them after every read so far, whole
    // or from changes, and how many of each came.
    rosterdelta::Lists lists;
    int rosterChanges = 0;
    int wholeRosters = 0;
    bool framed() const { return framed_; }
    bool malformed() const { return decoder_.failed(); }

private:
    void onRead(const QByteArray& bytes) {
        rawReads.append(bytes);
        // A server with a certificate offers encryption first; this client never takes it
        // and goes on in clear text after the server's wait, as a legacy client does.
        if (rawReads.size() == 1 && bytes == "#Qtls") {
            sawEncryptionOffer = true;
            return;
        }
        const qsizetype firstRead = sawEncryptionOffer ? 2 : 1;
        if (!sawOffer && rawReads.size() == firstRead && bytes == netstring::framingOffer()) {
            sawOffer = true;
            if (framing_ != Framing::Legacy) {
                answerOffer(netstring::framingOffer());
            }
            return;
        }
        const qsizetype before = reads.size();
        appendCommands(reads, bytes, framed_, decoder_);
        // The roster offer comes by itself right after the switch, before "#N".
        if (framed_ && !sawRosterOffer && reads.size() > before &&
            reads[before] == wire::rosterOffer()) {
            sawRosterOffer = true;
            reads.removeAt(before);
            if (framing_ == Framing::Changes)
                send(wire::rosterOffer());
        }
        for (qsizetype i = before; i < reads.size(); ++i) {
            if (lists.take(reads[i]))
                ++rosterChanges;
            else if (reads[i].startsWith("#U"))
                ++wholeRosters;
        }
    }

    Framing framing_;
    bool framed_ = false;
    netstring::Decoder decoder_{1 << 20};
    int barriers_ = 0;
};

// Joins each client with its nick in turn, then waits until every client holds the roster of
// the whole room and the versions list after it (whole, or from changes) and drops what came
// before, so that a case reads only what its own step causes.
inline bool joinRoom(std::initializer_list<std::pair<RawClient*, QString>> clients) {
    QString roster = QStringLiteral("#U");
    for (const auto& [client, nick] : clients) {
        if (!client->join(nick))
            return false;
        roster += nick + QLatin1Char(';');
    }
    const QByteArray full = cp1251::encode(roster);
    const qsizetype members = full.count(';');
    for (const auto& entry : clients) {
        RawClient* client = entry.first;
        if (!QTest::qWaitFor(
                [&] {
                    return client->lists.rosterText() == full &&
                           client->lists.versionsText().count(';') == members;
                },
                10000))
            return false;
        client->reads.clear();
    }
    return true;
}

inline QByteArray w(const QString& text) {
    return cp1251::encode(text);
}
