#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <memory>

class QSocketNotifier;
class QSslSocket;
class QTcpSocket;
struct iovec;

// Where the unsent bytes of a list of buffers begin, for gathered writes.
struct SendPosition {
    qsizetype buffer = 0; // the first buffer not sent whole
    qint64 offset = 0;    // what of it has been sent
};
// Points parts (at most maxParts) at the unsent bytes of buffers[0..count) from `from` on;
// says how many parts it filled, and their bytes in *total.
int gatherParts(const QByteArray* buffers, qsizetype count, const SendPosition& from, iovec* parts,
                int maxParts, qint64* total);
// Moves *at past `sent` more bytes of the same buffers.
void advancePosition(const QByteArray* buffers, qsizetype count, qint64 sent, SendPosition* at);

// The bytes of one client connection, as its session sees them. A connection in clear text
// lives on its own descriptor (DescriptorConnection): a Qt socket would keep a read buffer of
// its own for every member of the room. An encrypted one keeps its QSslSocket
// (SocketConnection).
class Connection {
public:
    // What the connection tells its session, from the event loop.
    class Events {
    public:
        // Bytes have arrived: read() takes them.
        virtual void connectionReadable() = 0;
        // The system has taken that many bytes of what write() queued.
        virtual void connectionWritten(qint64 bytes) = 0;
        // The peer has closed or the connection has failed: nothing more comes or goes.
        virtual void connectionClosed() = 0;

    protected:
        ~Events() = default;
    };

    virtual ~Connection() = default;
    void setEvents(Events* events) { events_ = events; }

    // A connection that Qt accepted (or that came through the encryption offer): a clear one
    // moves onto its descriptor with the bytes Qt had read, an encrypted one keeps its socket.
    static std::unique_ptr<Connection> adopt(QTcpSocket* socket);

    // The peer's address and port.
    virtual QHostAddress peerAddress(quint16* port) const = 0;

    // What has arrived, at most max bytes (one read from the system); empty when nothing has.
    virtual QByteArray read(qsizetype max) = 0;
    // Bytes already taken from the system wait here to be read.
    virtual bool hasBuffered() const = 0;
    // Bytes that reached the system's buffer and are not read yet.
    virtual bool unreadInSystem() const = 0;

    // Bytes queued by write() that the system has not taken yet.
    virtual qint64 bytesToWrite() const = 0;
    // Hands the parts straight to the system when nothing queued waits before them; returns
    // how many bytes it took, or -1 when they must go through write() (encrypted, or earlier
    // bytes still wait).
    virtual qint64 sendNow(const iovec* parts, int count) = 0;
    // Queues bytes behind what waits.
    virtual void write(const QByteArray& bytes) = 0;
    // write() keeps each buffer as it is (shared, not copied) and hands many on in one
    // system write; otherwise few large writes are better than many small ones.
    virtual bool keepsBuffers() const = 0;
    // Hands what is queued on in this turn of the event loop (encrypted sockets).
    virtual void flush() {}
    // A read never takes more than this many bytes, however many have arrived.
    virtual void boundReads(qint64 /*max*/) {}

    virtual bool isOpen() const = 0;
    // Stops reading and closes once what is queued has left; connectionClosed() follows (at
    // once when nothing waits).
    virtual void closeAfterOutput() = 0;
    // Closes at once; what is queued is dropped. No connectionClosed() follows.
    virtual void abort() = 0;
    // Gives the connection up for a TLS handshake, with nothing read past what the session
    // read: a QSslSocket in clear text, unbuffered, owned by the caller (nullptr when that
    // fails; the connection is closed then). The connection says nothing more.
    virtual QSslSocket* releaseForHandshake() = 0;

protected:
    Events* events_ = nullptr;
};

// A connection in clear text on its own non-blocking descriptor, watched by one notifier for
// reading (and one for writing only while output waits). Reads go through one buffer for the
// whole room; what a session keeps between reads is its own business.
class DescriptorConnection final : public Connection {
public:
    // Takes the descriptor; initial are bytes already read from it (they come first).
    explicit DescriptorConnection(qintptr descriptor, QByteArray initial = {});
    ~DescriptorConnection() override;

    QHostAddress peerAddress(quint16* port) const override;
    QByteArray read(qsizetype max) override;
    bool hasBuffered() const override;
    bool unreadInSystem() const override;
    qint64 bytesToWrite() const override { return queuedBytes_; }
    qint64 sendNow(const iovec* parts, int count) override;
    void write(const QByteArray& bytes) override;
    bool keepsBuffers() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void closeAfterOutput() override;
    void abort() override;
    QSslSocket* releaseForHandshake() override;

private:
    class Notifier;
    void onReadable();
    void onWritable();
    // Writes what is queued, as much as the system takes; false when the connection failed.
    bool writeQueued();
    void stopWatching();
    void closeNow(bool tell);

    int fd_;
    QByteArray initial_;
    Notifier* readNotifier_ = nullptr;
    Notifier* writeNotifier_ = nullptr; // only while output waits
    QList<QByteArray> queue_;
    qsizetype queueOffset_ = 0; // into queue_.front()
    qint64 queuedBytes_ = 0;
    bool readThisTurn_ = false; // the session read during its connectionReadable()
    bool peerClosed_ = false;   // the peer's end came: nothing more is read
    bool failed_ = false;       // a read failed: the connection is gone
    bool closeWhenEmpty_ = false;
};

// An encrypted connection (or one Qt holds on to): its QSslSocket, read through a bounded
// buffer.
class SocketConnection final : public Connection {
public:
    explicit SocketConnection(QTcpSocket* socket);
    ~SocketConnection() override;

    QHostAddress peerAddress(quint16* port) const override;
    QByteArray read(qsizetype max) override;
    bool hasBuffered() const override;
    bool unreadInSystem() const override;
    qint64 bytesToWrite() const override;
    qint64 sendNow(const iovec* parts, int count) override;
    void write(const QByteArray& bytes) override;
    bool keepsBuffers() const override { return false; }
    void flush() override;
    void boundReads(qint64 max) override;
    bool isOpen() const override;
    void closeAfterOutput() override;
    void abort() override;
    QSslSocket* releaseForHandshake() override;

private:
    QTcpSocket* socket_;
    QList<QMetaObject::Connection> links_;
};

// The address and port of the peer of a connected descriptor (null when unknown), as
// QAbstractSocket::peerAddress() gives them.
QHostAddress peerAddressOf(qintptr descriptor, quint16* port = nullptr);
