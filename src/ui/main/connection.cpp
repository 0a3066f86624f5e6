// The life of the one chat connection: the Connect and Disconnect buttons, the socket's
// notifications and status texts, reconnection, the nick change and the history file.
#include "ui/main/mainwindow.h"

#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/options/optionsdialog.h"
#include "ui/connect/connectdialog.h"
#include "core/cp1251.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "app/forms.h"
#include "platform/clientsocket.h"
#include "platform/inputbox.h"
#include "platform/programfolder.h"
#include "platform/richview.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QSaveFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace {

QString socketErrorText(int code, const QString& host, int port) {
    QString reason = code == ClientSocket::kHostNotFound
                         ? QStringLiteral("хост не найден")
                         : QString::fromLocal8Bit(std::strerror(code));
    return QStringLiteral("Ошибка сокета %1 (%2) при подключении к %3:%4.")
        .arg(code)
        .arg(reason, host)
        .arg(port);
}

// A nick becomes a file name; it must stay inside its folder.
void checkFileName(const QString& name) {
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw Failure(QStringLiteral("Недопустимое имя файла: \"%1\".").arg(name));
}

} // namespace

void MainWindow::Button2Click() {
    bool ok = false;
    QString host;
    QString port;
    QString nick;
    {
        ConnectDialog dialog(this);
        ok = dialog.exec() == 1;
        host = dialog.Edit1->text();
        port = dialog.Edit2->text();
        nick = dialog.Edit3->text();
        OwnNick = nick;
        ClientVersion = AboutChatF->LabelVersion->text();
        LabelNick->setText(OwnNick);
        InfoF->lnick->setText(OwnNick);
        InfoF->lhost->setText(host);
        InfoF->lport->setText(port);
        // Leaving the block destroys the dialog, which writes its remembered values.
    }
    if (!ok)
        return;
    if (ClientSocket1->isOpen())
        ClientSocket1->close();
    ClientSocket1->setHost(host);
    ClientSocket1->setPort(intconv::toInt(port));
    ClientSocket1->open();
    Button2->setEnabled(false);
    Button3->setEnabled(true);
    if (options().history()) {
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
            QString text = cp1251::decode(file.readAll());
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            clearPublicView();
            Memo1->setPlainText(text);
        }
    }
}

void MainWindow::Button3Click() {
    if (ClientSocket1->isOpen())
        ClientSocket1->close();
    Button3->setEnabled(false);
    Button2->setEnabled(true);
}

void MainWindow::showStatusPanel() {
    Panel3->show();
}

void MainWindow::ClientSocket1Lookup() {
    showStatusPanel();
    LabelStatus->setText(QStringLiteral("Поиск хоста..."));
    ProgressBar1->setValue(20);
    ProgressBar1->show();
}

void MainWindow::ClientSocket1Connecting() {
    showStatusPanel();
    LabelStatus->setText(QStringLiteral("Соединение..."));
    ProgressBar1->setValue(45);
    ProgressBar1->show();
}

void MainWindow::ClientSocket1Connect() {
    LabelStatus->setText(QStringLiteral("Соединение выполнено"));
    ProgressBar1->setValue(100);
    ProgressBar1->hide();
    ToolBar1->setEnabled(true);
    if (options().sounds())
        PlayCue(QStringLiteral("Complete.wav"));
    if (options().files()) {
        if (NewFileStream) {
            NewFileStream->close();
            delete NewFileStream;
            NewFileStream = nullptr;
        }
        const QString name = programFolder() + QStringLiteral("/NEW_FILE.file");
        // Opened without emptying first: a file that another program holds must stay as it
        // is. It is emptied only once it is locked for this program alone.
        auto* file = new QFile(name);
        if (!file->open(QIODevice::ReadWrite)) {
            const QString reason = file->errorString();
            delete file;
            throw Failure(QStringLiteral("Не удается создать файл \"%1\": %2.").arg(name, reason));
        }
        // Held exclusively while connected, so that no other program takes it meanwhile.
        if (::flock(file->handle(), LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            delete file;
            throw Failure(QStringLiteral("Не удается открыть файл \"%1\": %2.")
                              .arg(name, QString::fromLocal8Bit(std::strerror(code))));
        }
        if (!file->resize(0)) {
            const QString reason = file->errorString();
            delete file;
            throw Failure(QStringLiteral("Не удается очистить файл \"%1\": %2.").arg(name, reason));
        }
        NewFileStream = file;
    }
    Panel3->hide();
    FetchNews();
}

QString MainWindow::historyFileName() const {
    checkFileName(OwnNick);
    return programFolder() + QStringLiteral("/History/") + OwnNick + QStringLiteral(".txt");
}

void MainWindow::writeHistory() {
    const QString fileName = historyFileName();
    QDir folder(programFolder());
    if (!folder.exists(QStringLiteral("History")) && !folder.mkdir(QStringLiteral("History")))
        throw Failure(QStringLiteral("Не удается создать папку \"%1\".")
                          .arg(folder.filePath(QStringLiteral("History"))));
    QString text = Memo1->plainTextWithoutPictures();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    // Written in full or not at all: a failed write leaves the old history in place.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(cp1251::encode(text)) < 0 || !file.commit())
        throw Failure(QStringLiteral("Не удается записать файл \"%1\": %2.")
                          .arg(fileName, file.errorString()));
}

void MainWindow::ClientSocket1Disconnect() {
    LabelStatus->setText(QStringLiteral("Разьединено"));
    ProgressBar1->hide();
    BanImage->hide();
    ProgressBarBan->hide();
    ToolBar1->setEnabled(false);
    ListBox1->clear();
    Button3->setEnabled(false);
    Button2->setEnabled(true);
    if (options().sounds())
        PlayCue(QStringLiteral("Offline.wav"));
    if (options().history())
        writeHistory();
    if (NewFileStream) {
        NewFileStream->close();
        delete NewFileStream;
        NewFileStream = nullptr;
    }
    Panel3->hide();
}

void MainWindow::ClientSocket1Error(int errorCode) {
    if (options().sounds())
        PlayCue(QStringLiteral("Error.wav"));
    LabelStatus->setText(QStringLiteral("Ошибка подключения (%1)").arg(errorCode));
    ProgressBar1->hide();
    ToolBar1->setEnabled(false);
    ListBox1->clear();
    Button3->setEnabled(false);
    Button2->setEnabled(true);
    Panel3->hide();
    // The error stays reported: the generic error box names it.
    throw Failure(socketErrorText(errorCode, ClientSocket1->host(), ClientSocket1->port()));
}

void MainWindow::Timer1Timer() {
    if (!ClientSocket1->isOpen()) {
        ChangeNick->setEnabled(false);
        LabelNick->hide();
        return;
    }
    ChangeNick->setEnabled(true);
    LabelNick->show();
    BanImage->setVisible(BanFlag);
    BanImage->update();
}

void MainWindow::TimerAutoConnectTimer() {
    if (!ClientSocket1->isOpen() && !OwnNick.isEmpty() && !ClientSocket1->host().isEmpty() &&
        ClientSocket1->port() != 0)
        ClientSocket1->open();
}

void MainWindow::ChangeNickClick() {
    const QString nick = InputBox(this, QStringLiteral("Изменение ника"),
                                  QStringLiteral("Введите новый ник:"), OwnNick);
    if (nick.isEmpty())
        return;
    OwnNick = nick;
    LabelNick->setText(OwnNick);
    InfoF->lnick->setText(OwnNick);
}

void MainWindow::sendCommand(const QString& command) {
    ClientSocket1->send(cp1251::encode(command));
}

QByteArray MainWindow::readBytes() {
    return ClientSocket1->readAll();
}

QString MainWindow::readCommand() {
    return cp1251::decode(readBytes());
}
