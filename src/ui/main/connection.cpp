// The life of the one chat connection: the Connect and Disconnect buttons, the socket's
// notifications and status texts, reconnection, the nick change and the history file.
#include "ui/main/connection.h"

#include "core/cp1251.h"
#include "core/errors.h"
#include "core/historytail.h"
#include "core/intconv.h"
#include "core/receivedtext.h"
#include "platform/cachefile.h"
#include "platform/clientsocket.h"
#include "platform/commandchannel.h"
#include "platform/errorbox.h"
#include "platform/inputbox.h"
#include "platform/privatefiles.h"
#include "platform/programfolder.h"
#include "ui/connect/connectdialog.h"
#include "ui/main/connectionsecurity.h"
#include "ui/main/cueplayer.h"
#include "ui/options/options.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace {

QString socketErrorText(int code, const QString& host, int port) {
    if (code == ClientSocket::kTlsNoAnswer)
        return QCoreApplication::translate("Connection",
                                           "Сервер не ответил на шифрование: %1:%2 предложил "
                                           "его, но за %3 с не завершил его установку. "
                                           "Соединение закрыто, ник не отправлен.")
            .arg(host)
            .arg(port)
            .arg(ClientSocket::kHandshakeTimeoutMs / 1000);
    const QString reason = systemErrorText(code);
    return QCoreApplication::translate("Connection",
                                       "Ошибка сокета %1 (%2) при подключении к %3:%4.")
        .arg(code)
        .arg(reason, host)
        .arg(port);
}

// A nick becomes a file name; it must stay inside its folder.
void checkFileName(const QString& name) {
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw Failure(
            QCoreApplication::translate("Connection", "Недопустимое имя файла: \"%1\".").arg(name));
}

// The longest history file name: the system allows 255 bytes, and the atomic write adds a
// suffix to it for its temporary file.
constexpr int kLongestFileName = 200;

// A nick too long for a file name is cut, and a digest of the whole nick keeps the name
// its own: the same nick always gives the same file, two nicks never one.
QString historyBaseName(const QString& nick, bool* shortened) {
    const QString extension = QStringLiteral(".txt");
    *shortened = QFile::encodeName(nick + extension).size() > kLongestFileName;
    if (!*shortened)
        return nick + extension;
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(nick.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString suffix = QLatin1Char('~') + digest + extension;
    const int room = kLongestFileName - int(QFile::encodeName(suffix).size());
    QString prefix;
    int bytes = 0;
    for (qsizetype i = 0; i < nick.size();) {
        const qsizetype n = nick.at(i).isHighSurrogate() && i + 1 < nick.size() ? 2 : 1;
        const int more = int(QFile::encodeName(nick.mid(i, n)).size());
        if (bytes + more > room)
            break;
        prefix += nick.mid(i, n);
        bytes += more;
        i += n;
    }
    return prefix + suffix;
}

} // namespace

Connection::Connection(const Options& options, CuePlayer& cues, const Controls& controls,
                       QWidget* window)
    : QObject(window), options_(options), cues_(cues), c_(controls), window_(window),
      socket_(new ClientSocket(this)), statusTimer_(new QTimer(this)),
      reconnectTimer_(new QTimer(this)) {
    static_assert(kCommandGap == CommandChannel::kCommandGap);
    // First to hear of the socket: every notification finds the framing already up to date.
    channel_ = new CommandChannel(*socket_, this);
    connect(channel_, &CommandChannel::protocolError, this,
            handler(this, &Connection::onProtocolError));
    // The channel has closed the connection already.
    connect(channel_, &CommandChannel::tooLarge, this, [this] {
        guarded([this] {
            refuseTooLarge(tr("больше %1 МиБ").arg(CommandChannel::kMaxReceived / (1024 * 1024)));
        });
    });
    security_ = new ConnectionSecurity(*socket_, c_.encryptionImage, c_.encryptionLabel, window_);
    // The user accepted a server's change of key or its end of encryption: the same server
    // again.
    connect(security_, &ConnectionSecurity::reconnectRequested, this,
            handler(this, &Connection::reconnect));
    connect(security_, &ConnectionSecurity::declined, this,
            handler(this, &Connection::pauseReconnect));
    socket_->setObjectName(QStringLiteral("ClientSocket1"));
    statusTimer_->setObjectName(QStringLiteral("Timer1"));
    statusTimer_->setInterval(100);
    reconnectTimer_->setObjectName(QStringLiteral("TimerAutoConnect"));
    reconnectTimer_->setInterval(5000);
    c_.nickLabel->installEventFilter(this);
    connect(c_.connectButton, &QToolButton::clicked, this,
            handler(this, &Connection::openConnection));
    connect(c_.disconnectButton, &QToolButton::clicked, this,
            handler(this, &Connection::closeConnection));
    connect(c_.changeNickButton, &QToolButton::clicked, this,
            handler(this, &Connection::changeNick));
    connect(socket_, &ClientSocket::lookup, this, handler(this, &Connection::onLookup));
    connect(socket_, &ClientSocket::connecting, this, handler(this, &Connection::onConnecting));
    connect(socket_, &ClientSocket::connected, this, handler(this, &Connection::onConnected));
    connect(socket_, &ClientSocket::disconnected, this, handler(this, &Connection::onDisconnected));
    connect(socket_, &ClientSocket::error, this, handler(this, &Connection::onError));
    // A received text is handed on once the security check admits it: a server that stopped
    // encrypting is refused at its first text, before the nick goes out.
    connect(channel_, &CommandChannel::received, this, [this](const QByteArray& text) {
        if (security_->admit())
            emit received(text);
    });
    connect(statusTimer_, &QTimer::timeout, this, handler(this, &Connection::onStatusTick));
    connect(reconnectTimer_, &QTimer::timeout, this, handler(this, &Connection::onReconnectTick));
    statusTimer_->start();
}

// The file held open while connected is let go with the window.
Connection::~Connection() {
    releaseHeldFile();
}

bool Connection::isOpen() const {
    return socket_->isOpen();
}

QString Connection::host() const {
    return socket_->host();
}

int Connection::port() const {
    return socket_->port();
}

void Connection::setNick(const QString& nick) {
    nick_ = nick;
}

void Connection::setClientVersionSource(std::function<QString()> source) {
    versionSource_ = std::move(source);
    if (versionSource_)
        clientVersion_ = versionSource_();
}

void Connection::setHistorySource(std::function<QString()> source) {
    historySource_ = std::move(source);
}

void Connection::releaseHeldFile() {
    if (heldFile_) {
        heldFile_->close();
        delete heldFile_;
        heldFile_ = nullptr;
    }
}

void Connection::redirect(const QString& host) {
    // A server that was encrypting cannot send the program on in clear text unasked.
    security_->requireEncryption(socket_->isEncrypted());
    closeSocket();
    socket_->setHost(host);
    socket_->open();
}

void Connection::reconnect() {
    if (socket_->isOpen() || socket_->isPending())
        return;
    socket_->open();
    c_.connectButton->setEnabled(false);
    c_.disconnectButton->setEnabled(true);
}

// Every close from this side, the user's or the program's, first writes out what is queued.
void Connection::closeSocket() {
    channel_->close();
}

void Connection::setAutoReconnect(bool on) {
    if (on)
        reconnectTimer_->start();
    else
        reconnectTimer_->stop();
}

bool Connection::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.nickLabel && event->type() == QEvent::MouseButtonDblClick) {
        guarded([this] { emit nickLabelDoubleClicked(); });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void Connection::openConnection() {
    bool ok = false;
    QString host;
    QString port;
    QString nick;
    {
        ConnectDialog dialog(options_, window_);
        connect(&dialog, &ConnectDialog::cancelled, this, handler(this, &Connection::closeByUser));
        ok = dialog.exec() == 1;
        host = dialog.host();
        port = dialog.port();
        nick = dialog.nick();
        nick_ = nick;
        if (versionSource_)
            clientVersion_ = versionSource_();
        c_.nickLabel->setText(nick_);
        emit nickChanged(nick_);
        emit serverChosen(host, port);
        // Leaving the block destroys the dialog, which writes its remembered values.
    }
    if (!ok)
        return;
    closeByUser();
    // A connection by hand is the user's answer to a paused reconnection.
    reconnectPaused_ = false;
    security_->requireEncryption(false);
    socket_->setHost(host);
    socket_->setPort(intconv::toInt(port));
    socket_->open();
    c_.connectButton->setEnabled(false);
    c_.disconnectButton->setEnabled(true);
    if (options_.history()) {
        // A history that cannot be read, also one whose nick is no valid file name, is
        // simply not loaded; only the write at the end of the connection reports it.
        QString fileName;
        try {
            fileName = historyFileName();
        } catch (const Failure&) {
            return;
        }
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            // The view keeps no more than the line limit of display lines, and every line of
            // the file makes at least one: the lines before the last CountMessages would
            // be trimmed away at once, so they are not even read.
            QString text = cp1251::decode(historytail::lastLines(file, options_.countMessages()));
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            emit historyLoaded(text);
        }
    }
}

void Connection::closeConnection() {
    // An attempt still looking up or connecting ends here too, and the status panel says so.
    if (socket_->abandon()) {
        c_.statusPanel->show();
        c_.statusLabel->setText(tr("Подключение отменено"));
        c_.progress->hide();
    }
    closeByUser();
    c_.disconnectButton->setEnabled(false);
    c_.connectButton->setEnabled(true);
}

void Connection::closeByUser() {
    closingByUser_ = true;
    const auto done = qScopeGuard([this] { closingByUser_ = false; });
    closeSocket();
}

void Connection::showStatus(const QString& text) {
    c_.statusLabel->setText(text);
    c_.progress->hide();
    c_.statusPanel->show();
}

void Connection::pauseReconnect(const QString& reason) {
    reconnectPaused_ = true;
    if (reconnectTimer_->isActive())
        showStatus(tr("Автоматическое переподключение приостановлено: %1. Подключитесь "
                      "вручную, чтобы возобновить его.")
                       .arg(reason));
}

// Whatever started the attempt (the Connect button, the automatic reconnection, a redirect),
// the buttons show that it is under way and can be ended with Disconnect.
void Connection::showAttemptButtons() {
    c_.connectButton->setEnabled(false);
    c_.disconnectButton->setEnabled(true);
}

void Connection::onLookup() {
    showAttemptButtons();
    c_.statusPanel->show();
    c_.statusLabel->setText(tr("Поиск хоста..."));
    c_.progress->setValue(20);
    c_.progress->show();
}

void Connection::onConnecting() {
    c_.statusPanel->show();
    c_.statusLabel->setText(tr("Соединение..."));
    c_.progress->setValue(45);
    c_.progress->show();
}

void Connection::onConnected() {
    // The failure of an earlier attempt is over.
    if (failureBox_)
        failureBox_->accept();
    established_ = true;
    showAttemptButtons();
    c_.statusLabel->setText(tr("Соединение выполнено"));
    c_.progress->setValue(100);
    c_.progress->hide();
    emit chatOpened();
    if (options_.sounds())
        cues_.play(QStringLiteral("Complete.wav"));
    if (options_.files()) {
        releaseHeldFile();
        const QString name = programFolder() + QStringLiteral("/NEW_FILE.file");
        // Opened without emptying first: a file that another program holds must stay as it
        // is. It is emptied only once it is locked for this program alone.
        auto* file = new QFile(name);
        if (!file->open(QIODevice::ReadWrite)) {
            const QString reason = file->errorString();
            delete file;
            throw Failure(tr("Не удается создать файл \"%1\": %2.").arg(name, reason));
        }
        // Held exclusively while connected, so that no other program takes it meanwhile.
        if (::flock(file->handle(), LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            delete file;
            // Held: most likely by a second copy of the program run from the same folder.
            if (code == EWOULDBLOCK)
                throw Failure(tr("Не удается открыть файл \"%1\": он занят другой программой "
                                 "(например, другой копией Tolvane из той же папки).")
                                  .arg(name));
            throw Failure(tr("Не удается открыть файл \"%1\": %2.")
                              .arg(name, QString::fromLocal8Bit(std::strerror(code))));
        }
        if (!file->resize(0)) {
            const QString reason = file->errorString();
            delete file;
            throw Failure(tr("Не удается очистить файл \"%1\": %2.").arg(name, reason));
        }
        heldFile_ = file;
    }
    // The panel stays while connected: it says whether the connection is encrypted.
    c_.encryptionImage->show();
    c_.encryptionLabel->show();
    c_.statusPanel->show();
    emit established();
}

QString Connection::historyFileName(bool* shortened) const {
    checkFileName(nick_);
    bool cut = false;
    const QString name = historyBaseName(nick_, &cut);
    if (shortened)
        *shortened = cut;
    return programFolder() + QStringLiteral("/History/") + name;
}

void Connection::writeHistory() {
    bool shortened = false;
    const QString fileName = historyFileName(&shortened);
    // The history holds private lines: its folder and file are the user's alone.
    const QString folder = programFolder() + QStringLiteral("/History");
    if (!privatefiles::makeFolder(folder))
        throw Failure(tr("Не удается создать папку \"%1\".").arg(folder));
    if (shortened)
        historyNote_ = tr("Ник слишком длинный для имени файла: история записана в файл \"%1\".")
                           .arg(QFileInfo(fileName).fileName());
    QString text = historySource_ ? historySource_() : QString();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // The code page has no arrow: a continuation line is marked with "»" in the file.
    text.replace(QChar(receivedtext::kContinuationMark), QChar(u'»'));
    // Written in full or not at all: a failed write leaves the old history in place.
    cachefile::replace(fileName, cp1251::encode(text), cachefile::Access::Private);
}

void Connection::onDisconnected() {
    established_ = false;
    c_.statusLabel->setText(tr("Разьединено"));
    c_.progress->hide();
    emit disconnected();
    c_.disconnectButton->setEnabled(false);
    c_.connectButton->setEnabled(true);
    if (options_.sounds())
        cues_.play(QStringLiteral("Offline.wav"));
    historyNote_.clear();
    if (options_.history())
        writeHistory();
    releaseHeldFile();
    hideEncryption();
    // An end the user did not ask for stays on the panel until the next attempt.
    c_.statusPanel->setVisible(!closingByUser_);
    if (!historyNote_.isEmpty()) {
        c_.statusLabel->setText(c_.statusLabel->text() + QStringLiteral(". ") + historyNote_);
        c_.statusPanel->show();
    }
    reportLostCommands(c_.statusLabel->text());
}

void Connection::onError(int errorCode) {
    if (options_.sounds())
        cues_.play(QStringLiteral("Error.wav"));
    // An established connection that fails has ended: the panel says so, with the cause. A
    // server that offered encryption and never finished it is named as such.
    c_.statusLabel->setText(
        errorCode == ClientSocket::kTlsNoAnswer
            ? tr("Сервер не ответил на шифрование. Соединение закрыто.")
        : established_ ? tr("Разьединено: %1 (%2)").arg(systemErrorText(errorCode)).arg(errorCode)
                       : tr("Ошибка подключения (%1)").arg(errorCode));
    established_ = false;
    c_.progress->hide();
    emit failed();
    c_.disconnectButton->setEnabled(false);
    c_.connectButton->setEnabled(true);
    hideEncryption();
    // The error stays on the panel until the next attempt.
    c_.statusPanel->show();
    reportLostCommands(c_.statusLabel->text());
    // The generic error box names the error, one box at a time: while the box of an earlier
    // attempt is open, the attempts go on without a box of their own, and the panel says
    // how the latest one ended.
    if (failureBox_)
        return;
    showErrorBox(socketErrorText(errorCode, socket_->host(), socket_->port()), &failureBox_);
}

void Connection::hideEncryption() {
    c_.encryptionImage->hide();
    c_.encryptionLabel->hide();
}

void Connection::onStatusTick() {
    if (!socket_->isOpen()) {
        c_.changeNickButton->setEnabled(false);
        c_.nickLabel->hide();
        return;
    }
    c_.changeNickButton->setEnabled(true);
    c_.nickLabel->show();
    emit connectedTick();
}

void Connection::onReconnectTick() {
    // While the user is asked about the server's key, or has declined it, no attempt is made.
    if (security_->asking() || reconnectPaused_)
        return;
    if (!socket_->isOpen() && !nick_.isEmpty() && !socket_->host().isEmpty() &&
        socket_->port() != 0)
        socket_->open();
}

void Connection::changeNick() {
    const QString nick = inputBox(window_, tr("Изменение ника"), tr("Введите новый ник:"), nick_);
    if (nick.isEmpty())
        return;
    nick_ = nick;
    c_.nickLabel->setText(nick_);
    emit nickChanged(nick_);
    // Nothing is sent: the new nick goes out in the sender field of the next command, which
    // the server may take as the rename. The contact list shows what the server's rosters
    // say: it changes with the next roster, never here (a refused rename, or a server that
    // does not rename, leaves the room with the old nick).
}

void Connection::reportLostCommands(const QString& status) {
    const int lost = channel_->lostCommands();
    if (lost == 0)
        return;
    c_.statusLabel->setText(status + tr(". Неотправленные команды потеряны: %1").arg(lost));
    c_.statusPanel->show();
}

// The server broke the framing; the channel has closed the connection already (its
// disconnected handling has run), and nothing of the broken frame was shown.
void Connection::onProtocolError() {
    c_.statusLabel->setText(
        tr("Ошибка протокола: сервер прислал искажённую команду. Соединение закрыто."));
    c_.progress->hide();
    c_.statusPanel->show();
}

void Connection::refuseTooLarge(const QString& what) {
    closeSocket();
    c_.statusLabel->setText(
        tr("Сервер прислал слишком большую команду (%1). Соединение закрыто.").arg(what));
    c_.progress->hide();
    c_.statusPanel->show();
}

void Connection::send(const QString& command) {
    channel_->send(cp1251::encode(command));
}

int Connection::queuedCommands() const {
    return channel_->queuedCommands();
}

QByteArray Connection::readBytes() {
    return channel_->readNext();
}

QString Connection::readCommand() {
    return cp1251::decode(readBytes());
}
