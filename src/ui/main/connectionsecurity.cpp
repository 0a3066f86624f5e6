#include "ui/main/connectionsecurity.h"

#include "platform/clientsocket.h"
#include "platform/messagebox.h"
#include "platform/settingsstore.h"
#include "platform/svgicon.h"

#include <QLabel>
#include <QScopeGuard>

ConnectionSecurity::ConnectionSecurity(ClientSocket& socket, QLabel* image, QLabel* text,
                                       QWidget* window)
    : QObject(window), socket_(socket), image_(image), text_(text), window_(window) {
    text_->setTextFormat(Qt::PlainText);
    connect(&socket_, &ClientSocket::connected, this, [this] { onConnected(); });
    connect(&socket_, &ClientSocket::encrypted, this, [this] { onEncrypted(); });
}

QString ConnectionSecurity::pinName(const QString& host, int port) {
    return QStringLiteral("TlsPin %1:%2").arg(host.toLower()).arg(port);
}

QString ConnectionSecurity::pinned(const QString& host, int port) {
    SettingsStore store;
    store.open();
    QString pin = store.readString(pinName(host, port), QString());
    store.close();
    return pin;
}

void ConnectionSecurity::remember(const QString& fingerprint) {
    SettingsStore store;
    store.open();
    store.writeString(pinName(socket_.host(), socket_.port()), fingerprint);
    store.close();
}

void ConnectionSecurity::forget() {
    SettingsStore store;
    store.open();
    store.remove(pinName(socket_.host(), socket_.port()));
    store.close();
}

void ConnectionSecurity::onConnected() {
    decided_ = false;
    // Until the server offers encryption and the handshake is done, it is not.
    showState(false, QString(), false);
}

bool ConnectionSecurity::admit() {
    if (decided_ || !socket_.isOpen())
        return socket_.isOpen();
    decided_ = true;
    // Encrypted connections were judged at the end of the handshake.
    if (socket_.isEncrypting())
        return true;
    const QString host = socket_.host();
    const int port = socket_.port();
    const QString pin = pinned(host, port);
    if (pin.isEmpty())
        return true;
    const Answer answer =
        closeAndAsk(tr("Сервер %1:%2 перестал шифровать соединение: раньше он "
                       "предлагал шифрование, теперь нет. Соединение закрыто, "
                       "ник не отправлен.\n\nЗапомненный отпечаток ключа "
                       "сервера (SHA-256):\n%3\n\nПодключиться без "
                       "шифрования и забыть ключ этого сервера?")
                        .arg(host)
                        .arg(port)
                        .arg(pin),
                    tr("Сервер перестал шифровать соединение"), tr("Подключиться без шифрования"));
    if (answer == Answer::GoAhead) {
        forget();
        emit reconnectRequested();
    } else if (answer == Answer::HoldBack) {
        emit declined(tr("сервер перестал шифровать соединение"));
    }
    return false;
}

void ConnectionSecurity::onEncrypted() {
    decided_ = true;
    const QString host = socket_.host();
    const int port = socket_.port();
    const QString fingerprint = ClientSocket::fingerprintText(socket_.peerFingerprint());
    const bool verified = socket_.peerVerified();
    const QString pin = pinned(host, port);
    if (verified || pin.isEmpty() || pin.compare(fingerprint, Qt::CaseInsensitive) == 0) {
        if (pin.compare(fingerprint, Qt::CaseInsensitive) != 0)
            remember(fingerprint);
        showState(true, fingerprint, verified);
        return;
    }
    const Answer answer =
        closeAndAsk(tr("Ключ сервера %1:%2 изменился, а его сертификат не подтверждён. "
                       "Соединение закрыто, ник не отправлен.\n\nЗапомненный отпечаток "
                       "(SHA-256):\n%3\n\nНовый отпечаток (SHA-256):\n%4\n\nЕсли владелец "
                       "сервера не менял ключ, соединение может перехватывать кто-то другой. "
                       "Принять новый ключ и подключиться?")
                        .arg(host)
                        .arg(port)
                        .arg(pin, fingerprint),
                    tr("Ключ сервера изменился"), tr("Принять новый ключ"));
    if (answer == Answer::GoAhead) {
        remember(fingerprint);
        emit reconnectRequested();
    } else if (answer == Answer::HoldBack) {
        emit declined(tr("ключ сервера изменился"));
    }
}

// At most one question at a time: while one is open (its nested event loop runs other
// handlers), a further connection that would need one is only closed. The one open
// answers for it.
ConnectionSecurity::Answer
ConnectionSecurity::closeAndAsk(const QString& text, const QString& title, const QString& goAhead) {
    socket_.close();
    if (asking_)
        return Answer::NotAsked;
    asking_ = true;
    const auto done = qScopeGuard([this] { asking_ = false; });
    return msgbox::ask(window_, text, title, msgbox::Icon::Warning, goAhead, tr("Не подключаться"))
               ? Answer::GoAhead
               : Answer::HoldBack;
}

void ConnectionSecurity::showState(bool encrypted, const QString& fingerprint, bool verified) {
    image_->setPixmap(svgIcon(encrypted ? QStringLiteral(":/resources/icons/lock.svg")
                                        : QStringLiteral(":/resources/icons/lock-open.svg"))
                          .pixmap(16, 16));
    text_->setText(encrypted ? tr("Соединение зашифровано") : tr("Соединение не зашифровано"));
    QString tip;
    if (encrypted)
        tip = tr("Отпечаток ключа сервера (SHA-256):\n%1\n%2")
                  .arg(fingerprint, verified ? tr("Сертификат подтверждён для имени сервера.")
                                             : tr("Ключ запомнен при первом подключении."));
    else
        tip = tr("Сервер не предложил шифрование: переписку можно прочитать в сети.");
    text_->setToolTip(tip);
    image_->setToolTip(tip);
}
