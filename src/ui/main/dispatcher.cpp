// The handler of received texts: each text the connection's framing hands on (one read, or
// one netstring) is one command, run through the fixed order of tests; each action found is
// carried out in turn.
#include "ui/main/dispatcher.h"

#include "core/cp1251.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/receivedtext.h"
#include "core/timestamp.h"
#include "core/wire.h"
#include "platform/desktopalert.h"
#include "platform/desktopnotifications.h"
#include "platform/errorbox.h"
#include "platform/messagebox.h"
#include "platform/setkey.h"
#include "platform/svgicon.h"
#include "ui/main/banstate.h"
#include "ui/main/composer.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/conversationviews.h"
#include "ui/main/cueplayer.h"
#include "ui/options/options.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QTime>

namespace {
const char* const kDownloadSite = "https://tolvane.example.org/download";
}

// The pop-up alert is made a child of the window, while the notifications object belongs to the
// dispatcher. A click on either ends in the same signal, alertClicked, so the window needs to
// handle only one.
Dispatcher::Dispatcher(const Options& options, Connection& connection, ConversationViews& views,
                       Composer& composer, ContactList& contacts, BanState& ban, CuePlayer& cues,
                       const Controls& controls, QWidget* window)
    : QObject(window), options_(options), connection_(connection), views_(views),
      composer_(composer), contacts_(contacts), ban_(ban), cues_(cues), c_(controls),
      window_(window), alert_(new DesktopAlert(window)),
      notifications_(new DesktopNotifications(this)) {
    alert_->setObjectName(QStringLiteral("DesktopAlert1"));
    alert_->setHeaderText(QStringLiteral("Tolvane"));
    alert_->setDisplayTime(3500);
    notifications_->setObjectName(QStringLiteral("DesktopNotifications"));
    notifications_->setApplicationName(QStringLiteral("Tolvane"));
    notifications_->setIcon(QStringLiteral("org.example.tolvane"),
                            svgIcon(QStringLiteral(":/resources/icons/tolvane.svg")));
    connect(notifications_, &DesktopNotifications::activated, this, &Dispatcher::alertClicked);
    connect(&connection_, &Connection::received, this, handler(this, &Dispatcher::onTextReceived));
    connect(c_.acceptFileButton, &QPushButton::clicked, this,
            handler(this, &Dispatcher::acceptFile));
    connect(alert_, &DesktopAlert::messageClicked, this, &Dispatcher::alertClicked);
}

void Dispatcher::hideAlert() {
    alert_->hide();
}

// Runs one received text from bytes to actions: it is decoded from CP1251, its control characters
// are made visible, it is parsed, and its actions are performed in the order found. The time stamp
// is taken once at the start, so that messages from one text carry the same time.
void Dispatcher::onTextReceived(const QByteArray& text) {
    const QString stamp = chatTimeStamp(QTime::currentTime());
    // Control characters are shown, never acted on.
    const QString received = receivedtext::visibleControls(cp1251::decode(text));
    const QList<wire::Action> actions =
        wire::parse(received, connection_.nick(), options_.sendWeWrite(), options_.files());
    // "#E" ends the program only once this handling has run to its end, also when a later
    // action fails.
    const auto finish = qScopeGuard([this] {
        // The flag is cleared before the signal goes out, so one request gives one signal even if
        // another text is handled while the signal is being delivered.
        if (exitRequested_) {
            exitRequested_ = false;
            emit exitRequested();
        }
    });
    // An action that throws ends the loop, and the actions behind it in the same text are not
    // carried out.
    for (const wire::Action& action : actions)
        perform(action, stamp);
}

void Dispatcher::perform(const wire::Action& action, const QString& stamp) {
    using wire::ActionKind;
    switch (action.kind) {
    case ActionKind::Roster:
        // Whoever left the room types no more.
        views_.hideTypingUnlessPresent(action.entries);
        contacts_.setRoster(action.entries);
        break;
    case ActionKind::Versions:
        contacts_.setVersions(action.entries);
        break;
    case ActionKind::PublicMessage:
        publicMessage(action.sender, action.text, stamp);
        break;
    case ActionKind::NickRequest:
        connection_.send(wire::nickAnswer(connection_.nick()));
        break;
    // The typing sign goes away for a private message to anyone, but the message is shown only
    // when it is addressed to the own nick.
    case ActionKind::PrivateMessage:
        views_.hideTyping();
        if (action.forMe)
            privateMessage(action.sender, action.text, stamp);
        break;
    case ActionKind::Information:
        msgbox::show(window_, action.text, QString());
        break;
    case ActionKind::Typing:
        if (action.forMe) {
            views_.showTyping(action.sender);
        }
        break;
    case ActionKind::TypingStopped:
        views_.hideTyping();
        break;
    case ActionKind::ServerMessage:
        msgbox::show(window_, action.text, tr("Сообщение от Server"), msgbox::Icon::Information);
        break;
    case ActionKind::PersonalMessage:
        msgbox::show(window_, action.text, tr("Персональное сообщение от Server"),
                     msgbox::Icon::Information);
        break;
    case ActionKind::ClientVersionNotice:
        msgbox::show(window_, tr("Версия клиента - %1").arg(action.text), tr("Версия клиента"),
                     msgbox::Icon::Information);
        break;
    case ActionKind::Warning:
        msgbox::show(window_, action.text, tr("Предупреждение"), msgbox::Icon::Error);
        break;
    case ActionKind::NewVersion:
        msgbox::show(window_,
                     tr("Доступна новая версия клиента - %1\nСкачать ее можно с сайта %2")
                         .arg(action.text, QLatin1String(kDownloadSite)),
                     tr("Новая версия"), msgbox::Icon::Information);
        break;
    case ActionKind::ServerLine:
        views_.appendPlainLine(
            receivedtext::markContinuations(QStringLiteral("Server> ") + action.text));
        if (options_.sounds())
            cues_.play(QStringLiteral("Server.wav"));
        break;
    case ActionKind::SystemLine:
        views_.appendPlainLine(
            receivedtext::markContinuations(QStringLiteral("Tolvane> ") + action.text));
        if (options_.sounds())
            cues_.play(QStringLiteral("Brisvo.wav"));
        break;
    // Exit is only noted here. The scope guard in onTextReceived sends the signal after the
    // remaining actions of the same text have been performed.
    case ActionKind::Exit:
        exitRequested_ = true;
        break;
    case ActionKind::Redirect:
        connection_.redirect(action.text);
        break;
    case ActionKind::Ban:
        ban_.banWithoutEnd();
        break;
    case ActionKind::Unban:
        ban_.lift();
        break;
    case ActionKind::TimedBan:
        ban_.timedBan(action.number);
        break;
    case ActionKind::VersionRequest:
        connection_.send(wire::versionAnswer(connection_.clientVersion()));
        break;
    // The parser reports a number it could not convert as an action of its own, so the error is
    // raised at its place in the sequence, after the actions before it have taken effect.
    case ActionKind::NumberFailure:
        throw ConversionError(action.text);
    case ActionKind::FileStage:
        fileStage();
        break;
    }
}

void Dispatcher::publicMessage(const QString& sender, const QString& message,
                               const QString& stamp) {
    views_.scrollPublicToEnd();
    // The line breaks of a message (also any in the sender's field) start continuation lines:
    // no line of it can pass for another sender's.
    // Built once, with room for the line's end: a long message is not copied again on the way.
    QString line;
    // The 8 covers the longer form of the fixed parts: 2 characters for " [", 4 for "] > " and 2
    // for the line's end.
    line.reserve(sender.size() + stamp.size() + message.size() + 8);
    line.append(sender);
    if (options_.timeOnChat())
        line.append(QLatin1String(" [")).append(stamp).append(QLatin1String("] > "));
    else
        line.append(QLatin1String("> "));
    line.append(message);
    line = receivedtext::markContinuations(std::move(line));
    // The line's own end is added after the continuation marks, so that it is not taken for a line
    // break inside the message.
    line.append(QLatin1String("\r\n"));
    views_.moveCaretToEnd();
    views_.appendChatLine(line);
    if (options_.sounds())
        cues_.play(QStringLiteral("Message.wav"));
    emit chatMessageArrived();
    // With a text being written, the focus goes to the conversation only for the Down key and must
    // be back in the input box at the end, or further typing would miss it.
    if (composer_.hasText()) {
        views_.focusConversation();
        setKey(Qt::Key_Down);
        composer_.focusInput();
    }
}

// Shows a private message and raises an alert for it, which a public message does not get. With
// the time on and private tabs off, sender Anna and text hi give "Anna [time] (личное) > hi"; with
// private tabs on the word in brackets is left out.
void Dispatcher::privateMessage(const QString& sender, const QString& message,
                                const QString& stamp) {
    const QString time =
        options_.timeOnChat() ? QStringLiteral(" [") + stamp + QStringLiteral("]") : QString();
    const QString marker = options_.privateChat() ? QStringLiteral(" > ") : tr(" (личное) > ");
    views_.moveCaretToEnd();
    QString line;
    line.reserve(sender.size() + time.size() + marker.size() + message.size() + 2);
    line.append(sender).append(time).append(marker).append(message);
    line = receivedtext::markContinuations(std::move(line));
    line.append(QLatin1String("\r\n"));
    views_.appendChatLine(line);
    if (options_.sounds())
        cues_.play(QStringLiteral("Message.wav"));
    emit chatMessageArrived();
    raiseAlert(sender, message);
}

void Dispatcher::raiseAlert(const QString& title, const QString& text) {
    // The title and text are captured by value because this function may also be handed to the
    // notifications object as the fallback, and may then run after raiseAlert has returned.
    const auto ownAlert = [this, title, text] {
        alert_->execute();
        alert_->setHeaderText(title);
        alert_->setMessageText(text);
    };
    if (options_.systemNotifications() && DesktopNotifications::sessionBusConnected())
        notifications_->show(title, text, ownAlert);
    else
        ownAlert();
}

// Collects a picture over as many calls as it takes. The first data holds the size as digits, a
// zero byte and then the picture's first bytes; later data is appended until the announced size is
// reached. receiving_, expectedSize_ and buffer_ carry the state from one call to the next.
void Dispatcher::fileStage() {
    if (connection_.readCommand() == wire::fileOffer())
        c_.acceptFileButton->show();
    QByteArray data = connection_.readBytes();
    if (!receiving_ && !data.isEmpty()) {
        // For "5", a zero byte and "BM", count is "5" and the two bytes after the zero go into the
        // buffer, leaving three to come. Without a zero byte the whole data is the size and the
        // buffer starts empty.
        const qsizetype zero = data.indexOf('\0');
        const QByteArray count = zero < 0 ? data : data.left(zero);
        const qint32 expected = intconv::toInt(cp1251::decode(count));
        if (expected < 0)
            throw ConversionError(tr("Недопустимый размер изображения: %1.").arg(expected));
        // A picture is never held beyond this size: the announcement alone would make the
        // buffer grow to it.
        if (expected > kMaxPicture) {
            connection_.refuseTooLarge(
                tr("изображение больше %1 МиБ").arg(kMaxPicture / (1024 * 1024)));
            return;
        }
        expectedSize_ = expected;
        buffer_.clear();
        data = zero < 0 ? QByteArray() : data.mid(zero + 1);
        receiving_ = true;
    }
    if (!receiving_)
        return;
    buffer_.append(data);
    if (buffer_.size() > expectedSize_) {
        // More than announced can never complete: the receive starts over.
        buffer_.clear();
        receiving_ = false;
        return;
    }
    if (buffer_.size() != expectedSize_)
        return;
    // The state is reset before the bitmap is examined, so that each way out below leaves the
    // dispatcher ready for a new announcement.
    const QByteArray bitmap = buffer_;
    buffer_.clear();
    receiving_ = false;
    // An announced size of 0 is complete at once and clears the picture shown.
    if (bitmap.isEmpty()) {
        c_.picture->setPixmap(QPixmap());
    } else {
        QImage image;
        // A matching size does not prove a bitmap: both the "BM" start and the decoding must
        // succeed, or the label keeps its former picture.
        if (!bitmap.startsWith("BM") || !image.loadFromData(bitmap, "BMP"))
            return; // not a bitmap: dropped, the connection stays
        c_.picture->setPixmap(QPixmap::fromImage(image));
    }
    connection_.closeSocket();
}

void Dispatcher::acceptFile() {
    connection_.send(wire::acceptFile());
}
