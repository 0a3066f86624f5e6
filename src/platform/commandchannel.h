#pragma once

#include "core/netstring.h"
#include "core/rosterdelta.h"
#include "core/wire.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QQueue>

#include <deque>

class ClientSocket;
class QTimer;

// The framing of commands over the chat socket, in one place, so that whoever handles
// received texts and whoever sends commands never knows which framing is in use.
//
// Legacy framing (every server at first): each read is one received text, and each command
// leaves in a write of its own, at least kCommandGap after the previous one, because the
// server takes every read as one command. A command sent while the line is idle goes at once;
// the others wait in order in a queue drained by a timer.
//
// Netstring framing: a server that offers it sends netstring::framingOffer() as a read by
// itself. When nothing has been sent on the connection yet, the channel answers with the same
// text in one write and from then on every command in both directions is a netstring: each
// payload received is one text, and each command leaves at once and whole (what the system
// cannot take at once is written as soon as it can), so no command waits its turn.
// Roster changes: right after the switch the server may offer wire::rosterOffer() as a
// netstring by itself; while nothing has been sent in netstrings yet (the nick comes later),
// the channel answers it with the same text. From then on the server sends the first roster
// and versions list whole and afterwards only changes (a member joined, a member left); the
// channel keeps the two lists and hands on, instead of the changes, the whole "#U" and "#L"
// texts the server would have sent, so whoever handles received texts sees what it sees
// with whole rosters. Changes that arrive together give one pair.
// Every other text, "#Q" ones included, is handed on as received.
//
// Received netstrings are handed on one per turn of the event loop, in order, as legacy
// framing gets one read per notification. While some wait, the socket's reads are held: the
// server's end is seen only after every netstring that came whole before it has been
// handled, exactly as unread bytes would be read before the end in legacy framing (and
// what a handler does with the connection, a redirect or the program's end, comes first).
// Within the handling of one text, readNext() takes only netstrings read after that
// handling began; one that came with it or before it is handled as its own text.
//
// Encryption: a server that offers it sends encryptionOffer() ("#Qtls") as a read by itself,
// before its framing offer. When nothing has been sent yet, the channel answers with the same
// text in one write and starts the socket's TLS handshake; inside the encryption the
// connection starts over (the framing offer may follow). Whether the server's key is to be
// trusted is for the caller to judge once the socket reports encrypted.
//
// A close from this side (close()) first writes out what is queued, keeping the pauses
// (framed: what the system has not taken yet), for at most kCloseBound; only an end that
// comes from the server or the network drops the queue. Either way lostCommands() then tells
// how many commands never left.
class CommandChannel : public QObject {
    Q_OBJECT
public:
    enum class Framing { Legacy, Netstring };

    static constexpr int kCommandGap = 40;   // ms between two legacy commands
    static constexpr int kCloseBound = 1000; // ms a close may spend writing out the queue
    // The largest netstring accepted from the server; a longer one closes the connection
    // (tooLarge). While more than kMaxWaiting bytes of received netstrings wait to be
    // handled, the socket is not read: the server's writes wait in the network.
    static constexpr qsizetype kMaxReceived = 1024 * 1024;
    static constexpr qsizetype kMaxWaiting = 4 * 1024 * 1024;
    qsizetype waitingBytes() const { return waitingBytes_; }

    explicit CommandChannel(ClientSocket& socket, QObject* parent = nullptr);

    Framing framing() const { return framing_; }

    static QByteArray encryptionOffer() { return wire::encryptionOffer(); }

    // Sends one command (its bytes as they go on the wire, unframed). Nothing when the
    // socket is not established.
    void send(const QByteArray& command);
    int queuedCommands() const { return int(outgoing_.size()); }
    // The server's roster offer was taken on this connection.
    bool takesRosterChanges() const { return rosterChanges_; }

    // The next read within the handling of a received text: in legacy framing every byte
    // available now; in netstring framing the first payload read from the socket since this
    // handling began (empty when none has come). The file stage's further reads come through
    // here.
    QByteArray readNext();

    // Closes the connection from this side, after writing out what is queued.
    void close();

    // Commands that never left when the last connection ended.
    int lostCommands() const { return lost_; }

signals:
    // One received text: one read in legacy framing, one payload in netstring framing.
    void received(const QByteArray& text);
    // The server sent a malformed netstring; the connection has been closed already.
    void protocolError();
    // The server sent a netstring longer than kMaxReceived; the connection has been closed.
    void tooLarge();

private:
    void onConnected();
    void onReadyRead();
    void onEnded();
    // Moves every whole netstring the socket has into the waiting ones.
    void takeFromSocket();
    void deliverNext();
    void scheduleDelivery();
    void sendNow(const QByteArray& bytes);
    void sendNextQueued();
    void writeOutQueue();
    // Takes one decoded netstring: a roster change becomes the whole lists.
    void takePayload(const QByteArray& payload);

    ClientSocket& socket_;
    Framing framing_ = Framing::Legacy;
    netstring::Decoder decoder_{kMaxReceived};
    bool sentAny_ = false;   // anything written on this connection
    quint64 connection_ = 0; // counts connections, so a late delivery sees its one has ended
    // Netstrings received and not yet handed on, in order, each with its serial number (the
    // count of netstrings decoded before it).
    struct Received {
        quint64 serial;
        QByteArray text;
    };
    std::deque<Received> waiting_;
    quint64 decoded_ = 0;
    qsizetype waitingBytes_ = 0;
    // Framing just switched: nothing received since the answer to the offer.
    bool legacyNickAllowed_ = false;
    bool sentFramed_ = false;    // a netstring was sent on this connection
    bool rosterChanges_ = false; // the roster offer was taken
    rosterdelta::Lists lists_;
    bool listsWaiting_ = false; // the last two waiting texts are lists made from changes
    // For each handling under way, innermost last: the serial of the first netstring that
    // came after it began.
    QList<quint64> handlings_;
    QTimer* sendTimer_ = nullptr;
    QQueue<QByteArray> outgoing_;
    QElapsedTimer sinceLastSend_;
    int lost_ = 0;
};
