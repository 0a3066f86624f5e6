#include "platform/httpfetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// How much the network layer may hold unread; the body itself is collected here.
constexpr qint64 kReadBufferSize = 256 * 1024;

QString hostAndPort(const QUrl& url) {
    const int port = url.port(url.scheme() == QLatin1StringView("https") ? 443 : 80);
    return QStringLiteral("%1:%2").arg(url.host()).arg(port);
}

} // namespace

HttpFetch::HttpFetch(QObject* parent) : QObject(parent), alive_(std::make_shared<bool>(true)) {}

HttpFetch::~HttpFetch() {
    // A get() still waiting in its nested loop learns through alive_ that it must not
    // touch this object again.
    *alive_ = false;
    if (reply_) {
        // Disconnected first, so that the signals abort() raises do not reach an object being
        // destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
    if (loop_)
        loop_->quit();
}

QByteArray HttpFetch::get(const QUrl& url) {
    // Neither of these touches the state of a fetch that may be running.
    if (reply_)
        throw HttpFailure(HttpFailure::Kind::Busy, tr("Загрузка уже выполняется"));
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        throw HttpFailure(HttpFailure::Kind::Network,
                          tr("Неверный адрес загрузки: %1").arg(url.toDisplayString()));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);

    body_.clear();
    aborted_ = tooLarge_ = begun_ = false;
    // Made on the first fetch: a network manager costs start-up time and memory.
    if (!manager_)
        manager_ = new QNetworkAccessManager(this);
    reply_ = manager_->get(request);
    reply_->setReadBufferSize(kReadBufferSize);
    connect(reply_, &QNetworkReply::requestSent, this, [this] {
        if (!connected_) {
            connected_ = true;
            emit connected();
        }
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpFetch::onMetaData);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpFetch::onReadyRead);

    QEventLoop loop;
    connect(reply_, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop_ = &loop;
    const std::shared_ptr<bool> alive = alive_;
    if (!reply_->isFinished())
        loop.exec();
    if (!*alive)
        throw HttpFailure(HttpFailure::Kind::Aborted, tr("Загрузка прервана"));
    loop_ = nullptr;
    // The program's end stops every event loop, this one too, before the reply is whole:
    // what has arrived so far is no download.
    if (!reply_->isFinished()) {
        aborted_ = true;
        reply_->abort();
    }

    onReadyRead();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        reply_, [](QNetworkReply* r) { r->deleteLater(); });
    reply_ = nullptr;
    reply->disconnect(this);

    if (tooLarge_)
        fail(HttpFailure::Kind::TooLarge, tr("Ответ сервера больше %1 МиБ, загрузка прервана: %2")
                                              .arg(kMaxBodySize / (1024 * 1024))
                                              .arg(url.toDisplayString()));
    if (aborted_)
        fail(HttpFailure::Kind::Aborted, tr("Загрузка прервана: %1").arg(url.toDisplayString()));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (code >= 300 && code < 400)
            fail(
                HttpFailure::Kind::Redirect,
                tr("Сервер перенаправил запрос %1 (HTTP %2) на %3; перенаправления не выполняются")
                    .arg(url.toDisplayString())
                    .arg(code)
                    .arg(reply->header(QNetworkRequest::LocationHeader).toUrl().toDisplayString()));
        if (code >= 400)
            fail(HttpFailure::Kind::HttpStatus, tr("Сервер ответил ошибкой HTTP %1 %2: %3")
                                                    .arg(code)
                                                    .arg(reason, url.toDisplayString()));
    }

    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        fail(HttpFailure::Kind::Refused, tr("Сервер %1 отклонил соединение").arg(hostAndPort(url)));
    case QNetworkReply::HostNotFoundError:
        fail(HttpFailure::Kind::HostNotFound, tr("Хост не найден: %1").arg(url.host()));
    case QNetworkReply::OperationCanceledError:
        fail(HttpFailure::Kind::Aborted, tr("Загрузка прервана: %1").arg(url.toDisplayString()));
    case QNetworkReply::SslHandshakeFailedError:
        fail(HttpFailure::Kind::Network, tr("Не удалось установить защищённое соединение с %1: %2")
                                             .arg(hostAndPort(url), reply->errorString()));
    case QNetworkReply::RemoteHostClosedError:
        fail(HttpFailure::Kind::Network,
             tr("Сервер %1 закрыл соединение, не ответив").arg(hostAndPort(url)));
    default:
        fail(HttpFailure::Kind::Network,
             tr("Ошибка загрузки %1: %2").arg(url.toDisplayString(), reply->errorString()));
    }

    QByteArray body;
    body.swap(body_);
    return body;
}

void HttpFetch::onMetaData() {
    if (!reply_)
        return;
    bool known = false;
    const qint64 length = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > kMaxBodySize) {
        // Aborting inside this notification upsets the network layer; the body is not
        // read meanwhile.
        tooLarge_ = true;
        QMetaObject::invokeMethod(reply_, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    const int code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!begun_ && code >= 200 && code < 300) {
        begun_ = true;
        emit workBegin();
    }
}

void HttpFetch::onReadyRead() {
    if (!reply_ || tooLarge_)
        return;
    const qint64 available = reply_->bytesAvailable();
    if (available <= 0)
        return;
    if (body_.size() + available > kMaxBodySize) {
        tooLarge_ = true;
        body_.clear();
        reply_->abort();
        return;
    }
    const int code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code < 200 || code >= 300) {
        // An error page or a redirect's body is not the file: drop it.
        reply_->skip(available);
        return;
    }
    body_ += reply_->read(available);
    emit work(body_.size());
}

void HttpFetch::abort() {
    // Aborting the reply makes it finish, which ends the loop in get(), and get() then throws
    // Aborted. With no fetch running, only the kept connection is dropped.
    if (reply_) {
        aborted_ = true;
        reply_->abort();
    } else {
        close();
    }
}

void HttpFetch::close() {
    if (manager_)
        manager_->clearConnectionCache();
    if (connected_) {
        connected_ = false;
        emit disconnected();
    }
}

// Closes before throwing, so a failed fetch leaves no kept connection, while a successful one
// leaves it for the next get(). The Busy and bad address failures are thrown directly in get() and
// leave the connection alone.
void HttpFetch::fail(HttpFailure::Kind kind, const QString& text) {
    body_.clear();
    close();
    throw HttpFailure(kind, text);
}
