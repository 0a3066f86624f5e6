/*
 * Judges each chat connection before its texts are handled, and shows the outcome on a lock image,
 * a label and their tool tips. The socket's connected signal clears the last decision and shows
 * the open lock; after that either the encrypted signal compares the key's fingerprint with the
 * stored one, or, in clear text, the first call of admit() decides. A doubtful connection is
 * closed first and the user asked afterwards, and the answer leaves as a signal for the owner to
 * act on. Fingerprints are stored under both the host name and the peer address, so writing and
 * removing go through pinNames().
 */
#include "ui/main/connectionsecurity.h"

#include "platform/clientsocket.h"
#include "platform/messagebox.h"
#include "platform/settingsstore.h"
#include "platform/svgicon.h"

#include <QDateTime>
#include <QLabel>
#include <QScopeGuard>
#include <QTextDocument>

ConnectionSecurity::ConnectionSecurity(ClientSocket& socket, QLabel* image, QLabel* text,
                                       QWidget* window)
    : QObject(window), socket_(socket), image_(image), text_(text), window_(window) {
    text_->setTextFormat(Qt::PlainText);
    connect(&socket_, &ClientSocket::connected, this, [this] { onConnected(); });
    connect(&socket_, &ClientSocket::encrypted, this, [this] { onEncrypted(); });
}

// Lower case makes one entry of a host however it is typed: "Chat.Local" with port 5000 gives
// "TlsPin chat.local:5000". The port is part of the name, so two servers on one machine keep
// separate keys.
QString ConnectionSecurity::pinName(const QString& host, int port) {
    return QStringLiteral("TlsPin %1:%2").arg(host.toLower()).arg(port);
}

// The entry under the given host name wins, and the address is tried only when that one is empty.
// An empty result means that no key is remembered.
QString ConnectionSecurity::pinned(const QString& host, int port, const QHostAddress& address) {
    SettingsStore store;
    store.open();
    QString pin = store.readString(pinName(host, port), QString());
    // The same machine under another name ("localhost", "127.0.0.1") is the same server.
    if (pin.isEmpty() && !address.isNull())
        pin = store.readString(pinName(address.toString(), port), QString());
    store.close();
    return pin;
}

// The names under which this connection's server is remembered: as the user named it, and
// the address that name went to.
QStringList ConnectionSecurity::pinNames() const {
    QStringList names{pinName(socket_.host(), socket_.port())};
    const QHostAddress address = socket_.peerAddress();
    // A host given as an address yields the same name twice; it is listed once, so the list holds
    // one or two names.
    if (!address.isNull() && !names.contains(pinName(address.toString(), socket_.port())))
        names << pinName(address.toString(), socket_.port());
    return names;
}

void ConnectionSecurity::remember(const QString& fingerprint) {
    SettingsStore store;
    store.open();
    for (const QString& name : pinNames())
        store.writeString(name, fingerprint);
    store.close();
}

// Both names must go: with the address entry left behind, pinned() would still find a key through
// its fallback and admit() would ask the same question after the reconnection.
void ConnectionSecurity::forget() {
    SettingsStore store;
    store.open();
    for (const QString& name : pinNames())
        store.remove(name);
    store.close();
}

void ConnectionSecurity::onConnected() {
    // Without this reset admit() would take the verdict on the previous connection for this one.
    decided_ = false;
    // Until the server offers encryption and the handshake is done, it is not.
    showState(false, QString(), false);
}

bool ConnectionSecurity::admit() {
    // Later texts of a judged connection pass as long as the socket is open; after a refusal it is
    // closed, so the answer is false.
    if (decided_ || !socket_.isOpen())
        return socket_.isOpen();
    // Set before any question is asked, because the question's event loop can run other handlers
    // that come back here.
    decided_ = true;
    // Encrypted connections were judged at the end of the handshake.
    if (socket_.isEncrypting())
        return true;
    const QString host = socket_.host();
    const int port = socket_.port();
    const QString pin = pinned(host, port, socket_.peerAddress());
    // With no remembered key there is nothing to forget, so this case needs only the flag from the
    // redirect. A remembered key leads to the question further down instead.
    if (pin.isEmpty() && requireEncryption_) {
        // Sent here by a server that was encrypting: clear text only when the user says so.
        const Answer answer = closeAndAsk(
            tr("Зашифрованное соединение перенаправлено сервером на %1:%2, а этот сервер не "
               "предлагает шифрование. Соединение закрыто, ник не отправлен.\n\n"
               "Подключиться без шифрования?")
                .arg(host)
                .arg(port),
            tr("Сервер перестал шифровать соединение"), tr("Подключиться без шифрования"));
        if (answer == Answer::GoAhead) {
            // Lowered before the signal: the new connection is in clear text again and would
            // otherwise meet the same question.
            requireEncryption_ = false;
            emit reconnectRequested();
        } else if (answer == Answer::HoldBack) {
            emit declined(tr("сервер перестал шифровать соединение"));
        }
        return false;
    }
    // A server with no remembered key and no redirect behind it may talk in clear text without a
    // question.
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
        // Forgotten before the signal, or the new clear-text connection would find the key and be
        // refused again.
        forget();
        emit reconnectRequested();
    } else if (answer == Answer::HoldBack) {
        emit declined(tr("сервер перестал шифровать соединение"));
    }
    return false;
}

// A verified certificate passes whatever is remembered. An unverified one passes when its key
// matches the remembered one, or when none is remembered and it names this host; the other two
// cases close the connection and ask.
void ConnectionSecurity::onEncrypted() {
    decided_ = true;
    const QString host = socket_.host();
    const int port = socket_.port();
    const QString fingerprint = ClientSocket::fingerprintText(socket_.peerFingerprint());
    const bool verified = socket_.peerVerified();
    const QString pin = pinned(host, port, socket_.peerAddress());
    const ClientSocket::Certificate certificate = socket_.peerCertificate();
    if (!verified && pin.isEmpty() && !certificate.namesHost) {
        // A first use is pinned without asking only for a certificate of this server's name.
        const Answer answer = closeAndAsk(
            tr("Сервер %1:%2 предъявил сертификат для другого имени: %3. Соединение закрыто, "
               "ник не отправлен.\n\nОтпечаток ключа (SHA-256):\n%4\n\n%5\n\nЕсли это не "
               "ваш сервер, соединение может перехватывать кто-то другой. Запомнить этот "
               "ключ и подключиться?")
                .arg(host)
                .arg(port)
                .arg(certificate.names.isEmpty() ? tr("(без имени)")
                                                 : certificate.names.join(QStringLiteral(", ")),
                     fingerprint, describe(certificate)),
            tr("Сертификат для другого имени"), tr("Запомнить ключ"));
        if (answer == Answer::GoAhead) {
            remember(fingerprint);
            requireEncryption_ = false;
            emit reconnectRequested();
        } else if (answer == Answer::HoldBack) {
            emit declined(tr("сертификат сервера выдан для другого имени"));
        }
        return;
    }
    if (verified || pin.isEmpty() || pin.compare(fingerprint, Qt::CaseInsensitive) == 0) {
        // Writes when the key is new or changed, and also when there are two names, since the
        // match may have been found under only one of them. A matching key with a single name
        // leaves the store untouched.
        if (pin.compare(fingerprint, Qt::CaseInsensitive) != 0 || pinNames().size() > 1)
            remember(fingerprint);
        requireEncryption_ = false;
        showState(true, fingerprint, verified, describe(certificate));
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
        // Stored before the signal, so that the next handshake finds a matching key and passes
        // without a question.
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
    // Closed before the box opens, so nothing is exchanged while the user reads, and closed even
    // when no question can be asked. NotAsked makes the callers emit neither signal.
    socket_.close();
    if (asking_)
        return Answer::NotAsked;
    asking_ = true;
    // The guard lowers the flag on every way out, an exception included; left raised, it would
    // suppress all later questions.
    const auto done = qScopeGuard([this] { asking_ = false; });
    return msgbox::ask(window_, text, title, msgbox::Icon::Warning, goAhead, tr("Не подключаться"))
               ? Answer::GoAhead
               : Answer::HoldBack;
}

QString ConnectionSecurity::describe(const ClientSocket::Certificate& certificate) {
    const QString names = certificate.names.isEmpty()
                              ? tr("без имени")
                              : tr("для %1").arg(certificate.names.join(QStringLiteral(", ")));
    // A missing date is tested first, since comparing an invalid one would say nothing about
    // expiry.
    const QString until =
        !certificate.notAfter.isValid() ? tr("срок действия не указан")
        : certificate.notAfter < QDateTime::currentDateTimeUtc()
            ? tr("срок действия истёк %1")
                  .arg(certificate.notAfter.toString(QStringLiteral("dd.MM.yyyy")))
            : tr("действителен до %1")
                  .arg(certificate.notAfter.toString(QStringLiteral("dd.MM.yyyy")));
    // The three values go in with one arg() call, which substitutes in a single pass: a "%2"
    // inside a certificate's name stays as it is.
    return tr("Сертификат %1, %2, %3.")
        .arg(certificate.selfSigned ? tr("самоподписанный") : tr("выдан центром сертификации"),
             names, until);
}

// In clear text the fingerprint, verified and certificate arguments are ignored. The certificate's
// description appears only for an unverified key.
void ConnectionSecurity::showState(bool encrypted, const QString& fingerprint, bool verified,
                                   const QString& certificate) {
    image_->setPixmap(svgIcon(encrypted ? QStringLiteral(":/resources/icons/lock.svg")
                                        : QStringLiteral(":/resources/icons/lock-open.svg"))
                          .pixmap(16, 16));
    text_->setText(encrypted ? tr("Соединение зашифровано") : tr("Соединение не зашифровано"));
    QString tip;
    if (encrypted)
        tip = verified
                  ? tr("Отпечаток ключа сервера (SHA-256):\n%1\n%2")
                        .arg(fingerprint, tr("Сертификат подтверждён для имени сервера."))
                  : tr("Отпечаток ключа сервера (SHA-256):\n%1\n%2\n%3")
                        .arg(fingerprint, tr("Ключ запомнен при первом подключении."), certificate);
    else
        tip = tr("Сервер не предложил шифрование: переписку можно прочитать в сети.");
    // The tip holds names from the server's certificate: it goes in as rich text with every
    // character escaped, so that whatever it starts with Qt never takes markup in it for its
    // own (a tool tip is read as rich text when its first line looks like markup).
    const QString shown = Qt::convertFromPlainText(tip, Qt::WhiteSpacePre);
    text_->setToolTip(shown);
    image_->setToolTip(shown);
}
