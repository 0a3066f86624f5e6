// The handler of received data: every read is one command, run through the fixed order of
// tests; each action found is carried out in turn.
#include "ui/main/mainwindow.h"

#include "ui/options/optionsdialog.h"
#include "core/cp1251.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/timestamp.h"
#include "core/wire.h"
#include "app/forms.h"
#include "platform/clientsocket.h"
#include "platform/desktopalert.h"
#include "platform/messagebox.h"
#include "platform/setkey.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTime>
#include <QToolButton>
#include <QTreeWidget>

namespace {
const char* const kDownloadSite = "https://tolvane.example.org/download";
}

void MainWindow::ClientSocket1Read()
{
    const QString stamp = chatTimeStamp(QTime::currentTime());
    const QString received = readCommand();
    const QList<wire::Action> actions =
        wire::parse(received, OwnNick, options().sendWeWrite(), options().files());
    // "#E" ends the program only once this handling has run to its end, also when a later
    // action fails.
    const auto finish = qScopeGuard([this] {
        if (exitRequested_) {
            exitRequested_ = false;
            emit exitRequested();
        }
    });
    for (const wire::Action& action : actions)
        performAction(action, stamp);
}

void MainWindow::performAction(const wire::Action& action, const QString& stamp)
{
    using wire::ActionKind;
    switch (action.kind) {
    case ActionKind::Roster:
        roster(action.entries);
        break;
    case ActionKind::Versions:
        ListBoxVersions->clear();
        ListBoxVersions->addItems(action.entries);
        break;
    case ActionKind::PublicMessage:
        publicMessage(action.sender, action.text, stamp);
        break;
    case ActionKind::NickRequest:
        sendCommand(wire::nickAnswer(OwnNick));
        break;
    case ActionKind::PrivateMessage:
        LabelWrite->hide();
        WriteImage->hide();
        if (action.forMe)
            privateMessage(action.sender, action.text, stamp);
        break;
    case ActionKind::Information:
        msgbox::show(this, action.text, QString());
        break;
    case ActionKind::Typing:
        if (action.forMe) {
            LabelWrite->setText(action.sender + QStringLiteral(" печатает вам сообщение..."));
            LabelWrite->show();
            WriteImage->show();
        }
        break;
    case ActionKind::TypingStopped:
        LabelWrite->hide();
        WriteImage->hide();
        break;
    case ActionKind::ServerMessage:
        msgbox::show(this, action.text, QStringLiteral("Сообщение от Server"),
                     msgbox::Icon::Information);
        break;
    case ActionKind::PersonalMessage:
        msgbox::show(this, action.text, QStringLiteral("Персональное сообщение от Server"),
                     msgbox::Icon::Information);
        break;
    case ActionKind::ClientVersionNotice:
        msgbox::show(this, QStringLiteral("Версия клиента - ") + action.text,
                     QStringLiteral("Версия клиента"), msgbox::Icon::Information);
        break;
    case ActionKind::Warning:
        msgbox::show(this, action.text, QStringLiteral("Предупреждение"), msgbox::Icon::Error);
        break;
    case ActionKind::NewVersion:
        msgbox::show(this,
                     QStringLiteral("Доступна новая версия клиента - ") + action.text +
                         QStringLiteral("\nСкачать ее можно с сайта ") +
                         QLatin1String(kDownloadSite),
                     QStringLiteral("Новая версия"), msgbox::Icon::Information);
        break;
    case ActionKind::ServerLine:
        appendPlainLine(QStringLiteral("Server> ") + action.text);
        if (options().sounds())
            PlayCue(QStringLiteral("Server.wav"));
        break;
    case ActionKind::SystemLine:
        appendPlainLine(QStringLiteral("Tolvane> ") + action.text);
        if (options().sounds())
            PlayCue(QStringLiteral("Brisvo.wav"));
        break;
    case ActionKind::Exit:
        exitRequested_ = true;
        break;
    case ActionKind::Redirect:
        if (ClientSocket1->isOpen())
            ClientSocket1->close();
        ClientSocket1->setHost(action.text);
        ClientSocket1->open();
        break;
    case ActionKind::Ban:
        banWithoutEnd();
        break;
    case ActionKind::Unban:
        liftBan();
        break;
    case ActionKind::TimedBan:
        timedBan(action.number);
        break;
    case ActionKind::VersionRequest:
        sendCommand(wire::versionAnswer(ClientVersion));
        break;
    case ActionKind::NumberFailure:
        throw ConversionError(action.text);
    case ActionKind::FileStage:
        fileStage();
        break;
    }
}

void MainWindow::roster(const QStringList& nicks)
{
    ListBox1->clear();
    ListView1->clear();
    ListBox1->addItems(nicks);
    if (options().newUser())
        PlayCue(QStringLiteral("ContactNew.wav"));
    const int count = ListBox1->count();
    if (count > UserRecord) {
        UserRecord = count;
        msgbox::show(this,
                     QStringLiteral("Установлен максимум пользователей - %1 человек").arg(count),
                     QString());
    }
    // Another roster may have been handled while the box was open: the rows are rebuilt
    // from the roster list as it is now, so the two lists stay index for index.
    ListView1->clear();
    const QIcon contact(QStringLiteral(":/resources/icons/contact.svg"));
    QList<QTreeWidgetItem*> rows;
    rows.reserve(ListBox1->count());
    for (int i = 0; i < ListBox1->count(); ++i) {
        auto* row = new QTreeWidgetItem(QStringList{ListBox1->item(i)->text()});
        row->setIcon(0, contact);
        rows.append(row);
    }
    ListView1->addTopLevelItems(rows);
    setRosterCaption(ListBox1->count());
}

void MainWindow::publicMessage(const QString& sender, const QString& message, const QString& stamp)
{
    scrollPublicToEnd();
    const QString line = options().timeOnChat()
                             ? sender + QStringLiteral(" [") + stamp + QStringLiteral("] > ") +
                                   message + QStringLiteral("\r\n")
                             : sender + QStringLiteral("> ") + message + QStringLiteral("\r\n");
    AppendChatLine(line);
    if (options().sounds())
        PlayCue(QStringLiteral("Message.wav"));
    if (!Edit1->toPlainText().isEmpty()) {
        focusConversation();
        SetKey(Qt::Key_Down);
        Edit1->setFocus();
    }
}

void MainWindow::privateMessage(const QString& sender, const QString& message, const QString& stamp)
{
    const QString time =
        options().timeOnChat() ? QStringLiteral(" [") + stamp + QStringLiteral("]") : QString();
    const QString marker =
        options().privateChat() ? QStringLiteral(" > ") : QStringLiteral(" (личное) > ");
    AppendChatLine(sender + time + marker + message + QStringLiteral("\r\n"));
    if (options().sounds())
        PlayCue(QStringLiteral("Message.wav"));
    DesktopAlert1->execute();
    DesktopAlert1->setHeaderText(sender);
    DesktopAlert1->setMessageText(message);
}

void MainWindow::fileStage()
{
    if (readCommand() == QLatin1String("sendstart"))
        sSpeedButton2->show();
    QByteArray data = readBytes();
    if (!ImageReceiving && !data.isEmpty()) {
        const int zero = data.indexOf('\0');
        const QByteArray count = zero < 0 ? data : data.left(zero);
        const qint32 expected = intconv::toInt(cp1251::decode(count));
        if (expected < 0)
            throw ConversionError(
                QStringLiteral("Недопустимый размер изображения: %1.").arg(expected));
        ImageExpectedSize = expected;
        ImageBuffer.clear();
        data = zero < 0 ? QByteArray() : data.mid(zero + 1);
        ImageReceiving = true;
    }
    if (!ImageReceiving)
        return;
    ImageBuffer.append(data);
    if (ImageBuffer.size() > ImageExpectedSize) {
        // More than announced can never complete: the receive starts over.
        ImageBuffer.clear();
        ImageReceiving = false;
        return;
    }
    if (ImageBuffer.size() != ImageExpectedSize)
        return;
    const QByteArray bitmap = ImageBuffer;
    ImageBuffer.clear();
    ImageReceiving = false;
    if (bitmap.isEmpty()) {
        ImagePrev->setPixmap(QPixmap());
    } else {
        QImage image;
        if (!bitmap.startsWith("BM") || !image.loadFromData(bitmap, "BMP"))
            return; // not a bitmap: dropped, the connection stays
        ImagePrev->setPixmap(QPixmap::fromImage(image));
    }
    ClientSocket1->close();
}

void MainWindow::sSpeedButton2Click() { sendCommand(wire::acceptFile()); }

void MainWindow::DesktopAlert1MessageClick()
{
    // Back to the state the window had before it was minimized: a maximized window comes
    // back maximized.
    if (isMinimized()) {
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        show();
        raise();
        activateWindow();
    }
}
