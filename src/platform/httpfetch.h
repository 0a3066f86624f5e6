#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <memory>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;

// A failed download. The text says what went wrong, in Russian, for the generic error box.
class HttpFailure : public Failure {
public:
    enum class Kind {
        HttpStatus,   // the server answered with an error status (400 and above)
        Redirect,     // the server answered with a redirect, which is not followed
        Refused,      // nothing listens at the address
        HostNotFound, // the host name does not resolve
        Aborted,      // abort() was called, or the fetcher was destroyed, during the fetch
        TooLarge,     // the body is larger than HttpFetch::MaxBodySize
        Network,      // any other transport failure (closed without an answer, a TLS
                      // certificate that does not verify for the host, ...)
        Busy,         // get() was called while a fetch of the same fetcher was running
    };

    HttpFailure(Kind kind, const QString& text) : Failure(text), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// A small HTTP GET into memory. get() blocks its caller while the event loop goes on
// (a nested loop), so windows repaint and other handlers (socket, timers, buttons) run in
// the middle of it. An https address is fetched with the server's certificate verified
// against the system's store for the host name. No cookies are sent or kept, redirects are
// reported as failures rather than followed, and there is no transfer time-out; a body over
// MaxBodySize is refused.
//
// Notifications: connected() once the request has reached the server, workBegin() when a
// successful response starts, work() for each piece of its body, disconnected() when the
// connection is given up: by close(), or by a failure after connected().
class HttpFetch : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kMaxBodySize = 16 * 1024 * 1024;

    explicit HttpFetch(QObject* parent = nullptr);
    ~HttpFetch() override;

    // Fetches url (http or https) and returns its body. Throws HttpFailure. The
    // connection stays open after success until close().
    QByteArray get(const QUrl& url);

    // Cuts a running get() short; it then throws HttpFailure::Kind::Aborted. Also closes
    // an open connection. Does nothing when idle.
    void abort();

    // Closes the connection kept after a successful get(); disconnected() follows if it
    // was connected.
    void close();

    bool isRunning() const { return reply_ != nullptr; }

signals:
    void connected();
    void workBegin();
    void work(qint64 bytesReceived);
    void disconnected();

private:
    void onReadyRead();
    void onMetaData();
    [[noreturn]] void fail(HttpFailure::Kind kind, const QString& text);

    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    QEventLoop* loop_ = nullptr;
    std::shared_ptr<bool> alive_;
    QByteArray body_;
    bool connected_ = false;
    bool aborted_ = false;
    bool tooLarge_ = false;
    bool begun_ = false;
};
