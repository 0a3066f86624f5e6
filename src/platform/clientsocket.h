#pragma once

#include <QByteArray>
#include <QHostInfo>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The system's text for a socket error number, in Russian for the errors a user meets
// (refused, unreachable, timed out, reset, host not found, ...); other numbers keep the
// system's own text. The caller shows the number beside it.
QString systemErrorText(int errorCode);

// The chat connection: a non-blocking TCP client socket driven by notifications.
//
// QTcpSocket is not used because it holds back data that arrives while its own read
// handler runs a nested event loop (a message box), announcing it only later glued to the
// next data. Here a raw socket is watched by QSocketNotifier, which keeps announcing
// readable data even inside a nested loop, so every read can be one command.
//
// Life of an attempt: open() -> lookup (emitted at once) -> connecting -> connected, or
// error. Established from connected until disconnected. close() only acts when
// established, and then emits disconnected before it returns.
class ClientSocket : public QObject {
    Q_OBJECT
public:
    explicit ClientSocket(QObject* parent = nullptr);
    ~ClientSocket() override;

    QString host() const { return host_; }
    void setHost(const QString& host) { host_ = host; }
    int port() const { return port_; }
    void setPort(int port) { port_ = port; }

    // True only between the connected and the disconnected notifications.
    bool isOpen() const { return state_ == State::Established; }
    // True while a host lookup or a connect is under way.
    bool isPending() const { return state_ == State::LookingUp || state_ == State::Connecting; }

    // Starts an attempt to host():port(). A pending attempt is abandoned first: its socket is
    // closed and no late notification of it arrives. When established, nothing happens
    // (callers close first).
    void open();
    // When established: closes and emits disconnected before returning. Otherwise nothing.
    void close();

    // Every byte available at this moment; empty when none or not established. A read
    // failure other than "no data yet" emits error and ends the connection.
    QByteArray readAll();
    // One send of the bytes. Not established: nothing. Would block or partial: the rest is
    // lost. Any other failure emits error and ends the connection.
    void send(const QByteArray& bytes);
    // Sends all of the bytes, after any kept before: what the system cannot take at once is
    // kept, in order, and written as soon as the socket can take more. For a stream whose
    // framing a lost tail would break. Failures as with send(); the kept bytes go with the
    // connection.
    void sendAll(const QByteArray& bytes);
    qsizetype pendingOutput() const { return output_.size(); }
    // Waits, blocking, at most timeoutMs for the kept bytes to be written.
    void flushOutput(int timeoutMs);

    // The system error number of the last error (errno), 0 when none.
    int lastError() const { return lastError_; }

signals:
    void lookup();
    void connecting();
    void connected();
    void readyRead();
    void disconnected();
    // errorCode: the system error number (errno, e.g. ECONNREFUSED = 111); for a host that
    // does not resolve, a fixed number of our own is used (see kHostNotFound).
    void error(int errorCode);

public:
    // Reported for a host lookup that found no address (the resolver gives no errno).
    static constexpr int kHostNotFound = 11001;

private:
    enum class State { Idle, LookingUp, Connecting, Established };
    void lookedUp(const QHostInfo& info);
    // Tries the remaining addresses in turn; lastErr is reported when none is left.
    void connectNext(int lastErr);
    void writable();
    void established();
    void readable();
    void fail(int code);
    // Writes what it can of the bytes: the count taken, 0 when the socket would block, -1
    // after a failure (error has been emitted).
    qsizetype writeSome(const char* data, qsizetype size);
    void writeOutput();
    void dropSocket();
    void retireNotifier(QSocketNotifier*& notifier);

    QString host_;
    int port_ = 0;
    State state_ = State::Idle;
    int fd_ = -1;
    int lookupId_ = -1;
    quint64 attempt_ = 0;
    QList<QHostAddress> addresses_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;  // while connecting
    QSocketNotifier* outputNotifier_ = nullptr; // while bytes are kept for sendAll
    QByteArray output_;
    int lastError_ = 0;
};
