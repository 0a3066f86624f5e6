/*
 * Runs the program's windows inside a test process and drives them from there. A ProgramFixture
 * redirects the settings, the program folder and the ports and hooks message boxes and cues;
 * start() then builds the Program and publishes it through current, which the window accessors,
 * chatSocket and connectTo need until stop(). FakeServer plays the chat server in the test's own
 * thread, so the waiting functions keep the event loop turning with qWait. Work inside a modal
 * dialog is started from a timer.
 */
#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "core/localserver.h"
#include "platform/clientsocket.h"
#include "platform/httpfetch.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include "platform/waveplayer.h"
#include "ui/connect/connectdialog.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {
// Not owned: the fixture's program_ holds the object. It is set by start() and cleared by stop(),
// so the pointer accessors give null outside that span.
Program* current = nullptr;
}

MainWindow* mainWindow() {
    return current ? &current->mainWindow() : nullptr;
}
QWidget* mainWindowWidget() {
    return mainWindow();
}
// Returns a reference, so unlike the pointer accessors it has no null answer and needs a program
// between start() and stop().
Options& options() {
    return current->options();
}
OptionsDialog* optionsDialog() {
    return current ? &current->optionsDialog() : nullptr;
}
InfoDialog* infoDialog() {
    return current ? &current->infoDialog() : nullptr;
}
AboutDialog* aboutDialog() {
    return current ? &current->aboutDialog() : nullptr;
}

ProgramFixture::ProgramFixture() {
    // The local system server is this machine's own (127.0.0.1:2010), where the user's
    // server may be running: a program under test downloads neither news nor list from it,
    // it finds nothing listening on port 1. A suite that gives the run other ports keeps them.
    if (localserver::httpPort() == localserver::kDefaultHttpPort) {
        localserver::setPorts(localserver::chatPort(), 1);
        replacedSystemServer_ = true;
    }
    // As the program does: the name alone, so that window titles are what the program's are
    // (a display name would be appended to every title on X11).
    QApplication::setApplicationName(QStringLiteral("Tolvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Both locations are set here, before start() builds the Program, so that its first read of
    // the settings already goes to the temporary folder.
    SettingsStore::setLocationForTests(dir_.path() + QStringLiteral("/config"));
    setProgramFolderForTests(dir_.path());
    msgbox::setObserver([this](const msgbox::Shown& shown) {
        const RecordedBox box{shown.text, shown.title, shown.icon, shown.box->parentWidget(),
                              shown.box->windowFlags().testFlag(Qt::WindowStaysOnTopHint)};
        boxes.append(box);
        if (onBox)
            onBox(box);
        // A question's first button goes ahead.
        QAbstractButton* goAhead = nullptr;
        // Exactly two buttons make a question; a box with a single button leaves goAhead null and
        // is closed by accept() below.
        for (QAbstractButton* button : shown.box->buttons())
            if (shown.box->buttons().size() == 2 &&
                shown.box->buttonRole(button) == QMessageBox::AcceptRole)
                goAhead = button;
        if (holdBoxes)
            open_.append(shown.box);
        else if (goAhead && acceptQuestions)
            goAhead->click();
        else
            shown.box->accept();
    });
    WavePlayer::setObserver(
        [this](const QString& file) { cues.append(QFileInfo(file).fileName()); });
}

ProgramFixture::~ProgramFixture() {
    acceptOpenBoxes();
    if (program_)
        stop();
    // The observers capture this, so they must go before the fixture does, but only after stop(),
    // so that boxes and cues raised while the windows close are still caught.
    msgbox::setObserver(nullptr);
    WavePlayer::setObserver(nullptr);
    if (replacedSystemServer_)
        localserver::setPorts(localserver::chatPort(), 0);
}

QString ProgramFixture::settingsFile() const {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    return settings.fileName();
}

void ProgramFixture::presetSetting(const QString& name, const QString& value) {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    settings.setValue(QStringLiteral("Program/") + name, value);
    settings.sync();
}

QString ProgramFixture::storedSetting(const QString& name) const {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    const QVariant value = settings.value(QStringLiteral("Program/") + name);
    return value.isValid() ? value.toString() : QString();
}

QStringList ProgramFixture::storedKeys() const {
    QSettings settings(QStringLiteral("Tolvane"), QStringLiteral("Options"));
    // Inside the group the keys come back without their prefix: Program/Skin is listed as Skin.
    settings.beginGroup(QStringLiteral("Program"));
    return settings.childKeys();
}

void ProgramFixture::start(bool show) {
    program_ = std::make_unique<Program>();
    current = program_.get();
    if (show) {
        mainWindow()->show();
        if (!QTest::qWaitForWindowExposed(mainWindow()))
            qWarning("the main window was not exposed in time");
    }
}

void ProgramFixture::stop() {
    acceptOpenBoxes();
    // Cleared first, so that code running while the windows are destroyed gets null from the
    // accessors rather than a half-destroyed program.
    current = nullptr;
    program_.reset();
}

bool ProgramFixture::running() const {
    return program_ != nullptr;
}

void ProgramFixture::acceptOpenBoxes() {
    // accept() can run code that opens another box, and with holdBoxes set that box is appended to
    // open_. Looping over a copy keeps the iteration valid, and a box opened meanwhile stays held
    // for the next call.
    const auto open = open_;
    open_.clear();
    for (const QPointer<QMessageBox>& box : open)
        if (box)
            box->accept();
}

int ProgramFixture::openBoxCount() const {
    int n = 0;
    for (const QPointer<QMessageBox>& box : open_)
        if (box && box->isVisible())
            ++n;
    return n;
}

FakeServer::FakeServer() {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            // Each command leaves at once, by itself, as the protocol needs.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The newest connection becomes the client and starts with an empty buffer; the
            // earlier socket is deleted once control is back in the event loop.
            if (client_)
                client_->deleteLater();
            client_ = socket;
            received_.clear();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // A replaced socket can still deliver data before its deletion, and those bytes
                // must not mix with the new client's.
                if (socket == client_)
                    received_ += socket->readAll();
            });
        }
    });
    server_.listen(QHostAddress::LocalHost, 0);
}

bool FakeServer::waitForClient(int timeout) {
    QElapsedTimer clock;
    clock.start();
    // qWait runs the event loop, without which newConnection would not be delivered and no client
    // would ever be seen.
    while (!hasClient() && clock.elapsed() < timeout)
        QTest::qWait(5);
    return hasClient();
}

void FakeServer::send(const QByteArray& bytes) {
    if (!client_)
        return;
    client_->write(bytes);
    client_->flush();
    // One command per read: give the client time to take it by itself.
    client_->waitForBytesWritten(1000);
}

void FakeServer::sendText(const QString& text) {
    send(cp1251::encode(text));
}

bool FakeServer::waitForBytes(const QByteArray& expected, int timeout) {
    QElapsedTimer clock;
    clock.start();
    // The bytes may sit anywhere in the buffer, which grows across reads: with AB received and
    // then CD, BC is found. Nothing is consumed; take() does that.
    while (!received_.contains(expected) && clock.elapsed() < timeout)
        QTest::qWait(5);
    return received_.contains(expected);
}

QByteArray FakeServer::take() {
    QByteArray bytes = received_;
    received_.clear();
    return bytes;
}

void FakeServer::closeClient() {
    if (client_) {
        client_->disconnectFromHost();
        if (client_->state() != QAbstractSocket::UnconnectedState)
            client_->waitForDisconnected(1000);
    }
}

ClientSocket* chatSocket() {
    return control<ClientSocket>("ClientSocket1");
}

void fireTimeout(QTimer* timer) {
    // The signal is private to QTimer, so it is raised by name. Directly connected slots have run
    // when this returns, whether or not the timer is active.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

bool connectTo(FakeServer& server, const QString& nick) {
    mainWindow()->connection().setNick(nick);
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(server.port());
    chatSocket()->open();
    QElapsedTimer clock;
    clock.start();
    while (!chatSocket()->isOpen() && clock.elapsed() < 5000)
        QTest::qWait(5);
    // The two ends learn of the connection at different moments, so both are checked. Each wait
    // has its own five seconds, ten at worst.
    return chatSocket()->isOpen() && server.waitForClient();
}

ConnectDialogControls connectControls(const QWidget* dialog) {
    ConnectDialogControls c;
    // Takes the widget class from the type of the field, so a name held by a widget of another
    // class gives null, as does a missing one.
    const auto find = [dialog](auto*& control, const char* name) {
        control =
            dialog->findChild<std::remove_reference_t<decltype(*control)>*>(QLatin1String(name));
    };
    find(c.serverList, "ListView1");
    find(c.serverCountLabel, "Label1");
    find(c.serverListProgress, "ProgressBar1");
    find(c.refreshButton, "sButton1");
    find(c.manualButton, "sBitBtn1");
    find(c.hostCaption, "Label2");
    find(c.hostEdit, "Edit1");
    find(c.portCaption, "Label3");
    find(c.portField, "Edit2");
    c.portEdit = c.portField ? c.portField->edit() : nullptr;
    find(c.nickCaption, "Label4");
    find(c.nickEdit, "Edit3");
    find(c.connectButton, "Button1");
    find(c.cancelButton, "Button2");
    find(c.buttonTimer, "Timer1");
    find(c.serverFetch, "IdHTTP1");
    return c;
}

void whenConnectDialogShown(std::function<void(ConnectDialog*)> f) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, f] {
        if (auto* dialog = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget())) {
            if (dialog->isVisible()) {
                // Stopped before f runs: f may enter an event loop of its own, and a further tick
                // would call it twice.
                timer->stop();
                timer->deleteLater();
                f(dialog);
            }
        }
    });
    timer->start();
}

void answerConnectDialog(quint16 port, const QString& nick, bool accept) {
    whenConnectDialogShown([port, nick, accept](ConnectDialog* dialog) {
        const ConnectDialogControls ui = connectControls(dialog);
        ui.hostEdit->setText(QStringLiteral("127.0.0.1"));
        ui.portEdit->setText(QString::number(port));
        ui.nickEdit->setText(nick);
        // click() does nothing on a disabled button, so the tick has to come first.
        fireTimeout(ui.buttonTimer);
        (accept ? ui.connectButton : ui.cancelButton)->click();
    });
}

void pump(int milliseconds) {
    QTest::qWait(milliseconds);
}
