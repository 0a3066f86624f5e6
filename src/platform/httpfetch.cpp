#include "platform/httpfetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// How much the network layer may hold unread; the body itself is collected here.
constexpr qint64 ReadBufferSize = 256 * 1024;

QString hostAndPort(const QUrl& url) {
    const int port = url.port(url.scheme() == QLatin1StringView("https") ? 443 : 80);
    return QStringLiteral("%1:%2").arg(url.host()).arg(port);
}

} // namespace

HttpFetch::HttpFetch(QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)),
      m_alive(std::make_shared<bool>(true)) {}

HttpFetch::~HttpFetch() {
    // A get() still waiting in its nested loop learns through m_alive that it must not
    // touch this object again.
    *m_alive = false;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    if (m_loop)
        m_loop->quit();
}

QByteArray HttpFetch::get(const QUrl& url) {
    // Neither of these touches the state of a fetch that may be running.
    if (m_reply)
        throw HttpFailure(HttpFailure::Kind::Busy, QStringLiteral("Загрузка уже выполняется"));
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")))
        throw HttpFailure(HttpFailure::Kind::Network,
                          QStringLiteral("Неверный адрес загрузки: %1").arg(url.toDisplayString()));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(0);

    m_body.clear();
    m_aborted = m_tooLarge = m_begun = false;
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(ReadBufferSize);
    connect(m_reply, &QNetworkReply::requestSent, this, [this] {
        if (!m_connected) {
            m_connected = true;
            emit connected();
        }
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpFetch::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpFetch::onReadyRead);

    QEventLoop loop;
    connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    m_loop = &loop;
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_reply->isFinished())
        loop.exec();
    if (!*alive)
        throw HttpFailure(HttpFailure::Kind::Aborted, QStringLiteral("Загрузка прервана"));
    m_loop = nullptr;
    // The program's end stops every event loop, this one too, before the reply is whole:
    // what has arrived so far is no download.
    if (!m_reply->isFinished()) {
        m_aborted = true;
        m_reply->abort();
    }

    onReadyRead();
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_reply, [](QNetworkReply* r) { r->deleteLater(); });
    m_reply = nullptr;
    reply->disconnect(this);

    if (m_tooLarge)
        fail(HttpFailure::Kind::TooLarge,
             QStringLiteral("Ответ сервера больше %1 МиБ, загрузка прервана: %2")
                 .arg(MaxBodySize / (1024 * 1024))
                 .arg(url.toDisplayString()));
    if (m_aborted)
        fail(HttpFailure::Kind::Aborted,
             QStringLiteral("Загрузка прервана: %1").arg(url.toDisplayString()));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        if (code >= 300 && code < 400)
            fail(
                HttpFailure::Kind::Redirect,
                QStringLiteral(
                    "Сервер перенаправил запрос %1 (HTTP %2) на %3; перенаправления не выполняются")
                    .arg(url.toDisplayString())
                    .arg(code)
                    .arg(reply->header(QNetworkRequest::LocationHeader).toUrl().toDisplayString()));
        if (code >= 400)
            fail(HttpFailure::Kind::HttpStatus,
                 QStringLiteral("Сервер ответил ошибкой HTTP %1 %2: %3")
                     .arg(code)
                     .arg(reason, url.toDisplayString()));
    }

    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        fail(HttpFailure::Kind::Refused,
             QStringLiteral("Сервер %1 отклонил соединение").arg(hostAndPort(url)));
    case QNetworkReply::HostNotFoundError:
        fail(HttpFailure::Kind::HostNotFound, QStringLiteral("Хост не найден: %1").arg(url.host()));
    case QNetworkReply::OperationCanceledError:
        fail(HttpFailure::Kind::Aborted,
             QStringLiteral("Загрузка прервана: %1").arg(url.toDisplayString()));
    case QNetworkReply::SslHandshakeFailedError:
        fail(HttpFailure::Kind::Network,
             QStringLiteral("Не удалось установить защищённое соединение с %1: %2")
                 .arg(hostAndPort(url), reply->errorString()));
    case QNetworkReply::RemoteHostClosedError:
        fail(HttpFailure::Kind::Network,
             QStringLiteral("Сервер %1 закрыл соединение, не ответив").arg(hostAndPort(url)));
    default:
        fail(HttpFailure::Kind::Network, QStringLiteral("Ошибка загрузки %1: %2")
                                             .arg(url.toDisplayString(), reply->errorString()));
    }

    QByteArray body;
    body.swap(m_body);
    return body;
}

void HttpFetch::onMetaData() {
    if (!m_reply)
        return;
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > MaxBodySize) {
        // Aborting inside this notification upsets the network layer; the body is not
        // read meanwhile.
        m_tooLarge = true;
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        return;
    }
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_begun && code >= 200 && code < 300) {
        m_begun = true;
        emit workBegin();
    }
}

void HttpFetch::onReadyRead() {
    if (!m_reply || m_tooLarge)
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (available <= 0)
        return;
    if (m_body.size() + available > MaxBodySize) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->abort();
        return;
    }
    const int code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code < 200 || code >= 300) {
        // An error page or a redirect's body is not the file: drop it.
        m_reply->skip(available);
        return;
    }
    m_body += m_reply->read(available);
    emit work(m_body.size());
}

void HttpFetch::abort() {
    if (m_reply) {
        m_aborted = true;
        m_reply->abort();
    } else {
        close();
    }
}

void HttpFetch::close() {
    m_manager->clearConnectionCache();
    if (m_connected) {
        m_connected = false;
        emit disconnected();
    }
}

void HttpFetch::fail(HttpFailure::Kind kind, const QString& text) {
    m_body.clear();
    close();
    throw HttpFailure(kind, text);
}
