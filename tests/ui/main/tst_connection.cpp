// The connection controller against a real chat server on 127.0.0.1: the Connect and
// Disconnect buttons with the connect dialog, the status panel, socket errors, the refresh
// and reconnection timers, the nick change, the history file and "NEW_FILE.file".
#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "platform/clientsocket.h"
#include "platform/errorbox.h"
#include "platform/richview.h"
#include "platform/waveplayer.h"
#include "ui/connect/connectdialog.h"
#include "ui/dialogs/aboutdialog.h"
#include "ui/dialogs/infodialog.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A port on 127.0.0.1 where nobody listens.
quint16 refusingPort() {
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // close(), because serverPort() gives 0 once the probe no longer listens. After close()
    // nothing accepts on that port, so a connection to it is refused at once instead of timing
    // out.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Presses "Подключиться" and answers the connect dialog with these texts.
void connectWithDialog(const QString& host, const QString& port, const QString& nick,
                       bool accept = true) {
    // The answer has to be in place before the click at the end: the callers check the outcome
    // right after this function returns, so the dialog is opened and answered inside that click.
    // The lambda runs later than this line and therefore copies the texts.
    whenConnectDialogShown([=](ConnectDialog* d) {
        const ConnectDialogControls ui = connectControls(d);
        ui.hostEdit->setText(host);
        ui.portEdit->setText(port);
        ui.nickEdit->setText(nick);
        if (accept) {
            // The connect button comes alive on the dialog's tick.
            if (!QTest::qWaitFor([ui] { return ui.connectButton->isEnabled(); }, 2000))
                d->done(99); // never came alive: end the dialog rather than hang
            QTest::mouseClick(ui.connectButton, Qt::LeftButton);
        } else {
            QTest::mouseClick(ui.cancelButton, Qt::LeftButton);
        }
    });
    // While connected the Connect button is disabled. The cases of a connection replaced by a
    // new choice of server press it all the same, as the program did before it showed every
    // connection on its buttons.
    control<QToolButton>("Button2")->setEnabled(true);
    QTest::mouseClick(control<QToolButton>("Button2"), Qt::LeftButton);
}

// The nick goes into the path exactly as given, so "bob" gives History/bob.txt under the program's
// folder.
QString historyFile(const ProgramFixture& program, const QString& nick) {
    return program.folder() + QStringLiteral("/History/") + nick + QStringLiteral(".txt");
}

// A missing or unreadable file gives the same empty array as an empty file. Comparing with
// non-empty contents therefore proves that the file exists; where absence matters the cases ask
// QFile::exists() instead.
QByteArray fileBytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folder first, because a fresh program folder need not have a History folder
// yet. A failed QVERIFY here returns from this helper only: the failure is recorded, but the
// calling test runs on.
void writeFile(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(name).path());
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Every text file under the folder, relative to it.
QStringList textFilesUnder(const QString& folder) {
    QStringList found;
    // Hidden files and subfolders are included so that a file written to an unexpected place still
    // turns up. The iterator promises no order, so a caller expecting several names would have to
    // sort them.
    QDirIterator it(folder, {QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

// isHidden() reports whether the panel itself was hidden, not whether it can be seen on screen, so
// the answer does not depend on the main window being shown.
bool panelShown() {
    return !control<QWidget>("Panel3")->isHidden();
}

// What the status panel shows right after each socket notification has been handled.
struct StatusLog : QObject {
    QStringList entries;
    StatusLog() {
        // note() builds one slot per signal. The inner lambda keeps the pointer to the signal's
        // name, which is valid because the callers pass string literals. The widgets are read when
        // the signal arrives, giving entries such as "lookup|Поиск хоста...|20|bar shown|panel
        // shown".
        auto note = [this](const char* what) {
            return [this, what] {
                entries << QStringLiteral("%1|%2|%3|bar %4|panel %5")
                               .arg(QLatin1String(what), control<QLabel>("LabelStatus")->text())
                               .arg(control<QProgressBar>("ProgressBar1")->value())
                               .arg(control<QProgressBar>("ProgressBar1")->isHidden() ? "hidden"
                                                                                      : "shown",
                                    panelShown() ? "shown" : "hidden");
            };
        };
        // Qt calls the slots of a signal in the order they were connected. The log therefore has
        // to be made after program_->start(), so that the program's own handlers have updated the
        // panel before an entry is taken. Making it later still, after a first connection, leaves
        // that connection out of the log.
        connect(chatSocket(), &ClientSocket::lookup, this, note("lookup"));
        connect(chatSocket(), &ClientSocket::connecting, this, note("connecting"));
        connect(chatSocket(), &ClientSocket::connected, this, note("connected"));
        connect(chatSocket(), &ClientSocket::disconnected, this, note("disconnected"));
        connect(chatSocket(), &ClientSocket::error, this, note("error"));
    }
};

// The picture of "not connected": Connect can be pressed and Disconnect cannot. As with any
// QVERIFY in a helper, a failure here is recorded but does not stop the calling test.
void expectIdleButtons() {
    QVERIFY(control<QToolButton>("Button2")->isEnabled());
    QVERIFY(!control<QToolButton>("Button3")->isEnabled());
}

// A chat server that reads the way a real one does: only when told data is there, and a
// little later, each read taken as one command.
struct SlowReadingServer : QObject {
    QTcpServer listener;
    QPointer<QTcpSocket> client;
    QList<QByteArray> reads;
    int clients = 0;
    SlowReadingServer() {
        listener.listen(QHostAddress::LocalHost, 0);
        // A new client replaces the one before it, and reads starts empty again, so reads holds
        // what the latest connection sent. clients keeps counting, which is what connectClient()
        // uses to tell a new connection from an old one.
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            client = listener.nextPendingConnection();
            ++clients;
            reads.clear();
            QTcpSocket* socket = client;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                // Whatever arrives during these 5 ms is swallowed by the same readAll(), so two
                // commands written too close together show up as one entry in reads. That is what
                // makes the burst test able to fail.
                QTimer::singleShot(5, this, [this, socket] {
                    // The comparison comes first on purpose. If the socket has been replaced or
                    // deleted, client no longer equals it and the raw pointer is not followed. The
                    // byte check skips a second timer whose data an earlier one has already read.
                    if (socket == client && socket->bytesAvailable() > 0)
                        reads << socket->readAll();
                });
            });
        });
    }
    // Connects without the dialog by giving the nick to the connection and the address to the
    // socket directly.
    bool connectClient(const QString& nick) {
        const int before = clients;
        mainWindow()->connection().setNick(nick);
        chatSocket()->setHost(QStringLiteral("127.0.0.1"));
        chatSocket()->setPort(listener.serverPort());
        chatSocket()->open();
        // Waits for both ends. The socket being open does not mean that this server has handled
        // newConnection yet, and until it has, client and reads still belong to the previous
        // connection. With before at 1, for example, the wait ends when clients reaches 2.
        return QTest::qWaitFor([&] { return chatSocket()->isOpen() && clients > before; });
    }
};

} // namespace

// QTest runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, if there is one. QTRY_ checks wait for something the event loop still has to deliver;
// plain QVERIFY and QCOMPARE after them claim that the effect is already there, so exchanging one
// kind for the other changes what is tested.
class tst_Connection : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    // QTest calls init() and cleanup() around each data row too, not just around each function, so
    // rows do not share settings, history files or recorded cues and boxes.
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }
    void connectOkPath_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << "127.0.0.1";
        QTest::newRow("host name") << "localhost";
    }

    void connectOkPath() {
        QFETCH(QString, host);
        program_->start();
        FakeServer server;
        StatusLog log;
        // The information dialog is made only below, after the connection has said its nick
        // and server.
        QVERIFY(!mainWindow()->findChild<QDialog*>(QStringLiteral("InfoF")));
        connectWithDialog(host, QString::number(server.port()), QStringLiteral("bob"));

        // From here to the stored settings nothing waits for the server. The nick, the labels, the
        // buttons and the settings have to be right as soon as the dialog is answered, before the
        // connection is known to succeed.
        QCOMPARE(mainWindow()->connection().nick(), QStringLiteral("bob"));
        QCOMPARE(mainWindow()->connection().clientVersion(), QStringLiteral("1.6"));
        QCOMPARE(control<QLabel>("LabelNick")->text(), QStringLiteral("bob"));
        QCOMPARE(control<QLabel>(infoDialog(), "lnick")->text(), QStringLiteral("bob"));
        QCOMPARE(control<QLabel>(infoDialog(), "lhost")->text(), host);
        QCOMPARE(control<QLabel>(infoDialog(), "lport")->text(), QString::number(server.port()));
        // The buttons follow the attempt, not just an established connection: Connect goes dead
        // and Disconnect comes alive while the socket may still be looking up the host.
        QVERIFY(!control<QToolButton>("Button2")->isEnabled());
        QVERIFY(control<QToolButton>("Button3")->isEnabled());
        QCOMPARE(program_->storedSetting(QStringLiteral("Nick")), QStringLiteral("bob"));
        QCOMPARE(program_->storedSetting(QStringLiteral("Port")), QString::number(server.port()));

        QVERIFY(server.waitForClient());
        QTRY_VERIFY(chatSocket()->isOpen());
        // Once connected the panel stays: it says whether the connection is encrypted.
        QCOMPARE(log.entries,
                 (QStringList{QStringLiteral("lookup|Поиск хоста...|20|bar shown|panel shown"),
                              QStringLiteral("connecting|Соединение...|45|bar shown|panel shown"),
                              QStringLiteral("connected|Соединение выполнено|100|bar "
                                             "hidden|panel shown")}));
        QCOMPARE(control<QLabel>("LabelEncryption")->text(),
                 QStringLiteral("Соединение не зашифровано"));
        // The comparison is with the whole list, so it also rules out an error or offline cue on
        // the way to a good connection.
        QCOMPARE(program_->cues, QStringList{QStringLiteral("Complete.wav")});
        QVERIFY(control<QToolBar>("ToolBar1")->isEnabled());
        QVERIFY(program_->boxes.isEmpty());
        // The refresh tick brings the nick label and the nick change button.
        QTRY_VERIFY(control<QLabel>("LabelNick")->isVisible());
        // No second wait is needed: the tick that showed the nick label has set this button as
        // well.
        QVERIFY(control<QToolButton>("ChangeNick")->isEnabled());
        // Nothing is sent until the server asks.
        pump(50);
        QCOMPARE(server.peek(), QByteArray());
    }

    void connectCancelPath_data() {
        QTest::addColumn<bool>("connected");
        QTest::newRow("idle") << false;
        QTest::newRow("connected") << true;
    }

    // Cancel still hands over the typed texts; a chat connection is ended by the dialog.
    void connectCancelPath() {
        QFETCH(bool, connected);
        program_->start();
        FakeServer server;
        if (connected)
            QVERIFY(connectTo(server, QStringLiteral("old")));
        // The log is made and the cues are cleared after the first connection, so that its
        // "connected" entry and its Complete.wav do not mix with what the dialog's Cancel causes.
        StatusLog log;
        program_->cues.clear();
        connectWithDialog(QStringLiteral("typed.example"), QStringLiteral("7777"),
                          QStringLiteral("typed"), false);

        QCOMPARE(mainWindow()->connection().nick(), QStringLiteral("typed"));
        QCOMPARE(control<QLabel>("LabelNick")->text(), QStringLiteral("typed"));
        QCOMPARE(control<QLabel>(infoDialog(), "lnick")->text(), QStringLiteral("typed"));
        QCOMPARE(control<QLabel>(infoDialog(), "lhost")->text(), QStringLiteral("typed.example"));
        QCOMPARE(control<QLabel>(infoDialog(), "lport")->text(), QStringLiteral("7777"));
        QCOMPARE(program_->storedSetting(QStringLiteral("IP")), QStringLiteral("typed.example"));
        expectIdleButtons();
        QVERIFY(!chatSocket()->isOpen());
        QVERIFY(!chatSocket()->isPending());
        // The typed host reaches the labels and the stored settings but not the socket. An
        // automatic reconnection uses what the socket holds, so a cancelled dialog must not change
        // it.
        QVERIFY(chatSocket()->host() != QStringLiteral("typed.example"));
        if (connected) {
            // The dialog's Cancel closed it while the old nick was still the own nick.
            QCOMPARE(log.entries.size(), 1);
            QVERIFY(log.entries[0].startsWith(QStringLiteral("disconnected|Разьединено")));
            QCOMPARE(program_->cues, QStringList{QStringLiteral("Offline.wav")});
            // The order is the opposite of connectOkWhileConnected(). With Cancel the connection
            // is closed before the nick is replaced, so the conversation is saved under the old
            // nick; with OK the nick is replaced first and the file gets the new name.
            QVERIFY(QFile::exists(historyFile(*program_, QStringLiteral("old"))));
            QVERIFY(!QFile::exists(historyFile(*program_, QStringLiteral("typed"))));
        } else {
            QVERIFY(log.entries.isEmpty());
            QVERIFY(program_->cues.isEmpty());
        }
        // Gives a connection attempt that should not exist time to reach the server. The count
        // then stays at 1 in the connected row, from connectTo(), and at 0 in the idle row.
        pump(100);
        QCOMPARE(server.connections(), connected ? 1 : 0);
        QVERIFY(program_->boxes.isEmpty());
    }

    // The old connection's disconnected handling, with the nick just chosen, comes before
    // the new attempt's lookup.
    void connectOkWhileConnected() {
        program_->start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("old")));
        // Gives the closing connection something to save, so that the name of the file it lands in
        // can be checked.
        control<RichView>("Memo1")->setPlainText(QStringLiteral("old talk"));
        program_->cues.clear();
        // Filled at the moment the new attempt's lookup begins. Looking at the cues and files
        // after the dialog returns would show that both things happened, but not which came first.
        QStringList atLookup;
        QObject::connect(chatSocket(), &ClientSocket::lookup, mainWindow(), [&] {
            atLookup = program_->cues;
            // arg() prints a bool as 1 or 0, so "new file 1" means that the history file already
            // existed when the lookup started.
            atLookup << QStringLiteral("new file %1")
                            .arg(QFile::exists(historyFile(*program_, QStringLiteral("new"))));
            atLookup << QStringLiteral("old file %1")
                            .arg(QFile::exists(historyFile(*program_, QStringLiteral("old"))));
        });
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                          QStringLiteral("new"));
        QCOMPARE(atLookup, (QStringList{QStringLiteral("Offline.wav"), QStringLiteral("new file 1"),
                                        QStringLiteral("old file 0")}));
        QCOMPARE(cp1251::decode(fileBytes(historyFile(*program_, QStringLiteral("new")))),
                 QStringLiteral("old talk"));
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(chatSocket()->isOpen());
        // Checked again after the second connection is open: the disconnected handling of the
        // first one sets the buttons to idle, and that must not be what remains on screen.
        QVERIFY(!control<QToolButton>("Button2")->isEnabled());
        QVERIFY(control<QToolButton>("Button3")->isEnabled());
    }

    void badPortText_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("port");
        QTest::newRow("idle, letters") << false << "20o9";
        // QString::toInt() would ignore the trailing blank and accept this as 2009. The row
        // requires the stricter reading, in which the text as typed has to be a number.
        QTest::newRow("idle, trailing blank") << false << "2009 ";
        QTest::newRow("idle, empty") << false << "";
        QTest::newRow("connected, letters") << true << "20o9";
    }

    // The conversion fails after the old connection is closed and the host is set.
    void badPortText() {
        QFETCH(bool, connected);
        QFETCH(QString, port);
        program_->start();
        FakeServer server;
        if (connected)
            QVERIFY(connectTo(server, QStringLiteral("bob")));
        StatusLog log;
        connectWithDialog(QStringLiteral("127.0.0.1"), port, QStringLiteral("bob"));

        // There is no wait here: the conversion fails while the dialog's answer is being handled,
        // so the box has been shown by the time connectWithDialog() returns.
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
        // The information dialog shows the text as it was typed, even though it is no usable port
        // number.
        QCOMPARE(control<QLabel>(infoDialog(), "lport")->text(), port);
        QCOMPARE(chatSocket()->host(), QStringLiteral("127.0.0.1"));
        QVERIFY(!chatSocket()->isOpen());
        QVERIFY(!chatSocket()->isPending());
        expectIdleButtons();
        // The single entry of the connected row is the old connection's "disconnected". No
        // "lookup" may follow it, because the failed conversion stops the steps before the socket
        // is opened.
        QCOMPARE(log.entries.size(), connected ? 1 : 0);
        pump(100);
        QCOMPARE(server.connections(), connected ? 1 : 0);
        QCOMPARE(program_->boxes.size(), 1);
    }

    void refusedPort() {
        program_->start();
        // Rows are put into the list by hand so that the count of 0 further down proves that the
        // failure cleared it, and not that it was empty from the start.
        control<QListWidget>("ListBox1")->addItems({QStringLiteral("ann"), QStringLiteral("bob")});
        QStringList cueLog;
        // The observer reads the label while the cue is being played, so each entry pairs the
        // sound with the status still on screen at that moment. If the program set the error text
        // first, the entry would carry that text instead of "Соединение...".
        WavePlayer::setObserver([&](const QString& file) {
            cueLog << QFileInfo(file).fileName() + QLatin1Char('|') +
                          control<QLabel>("LabelStatus")->text();
        });
        const quint16 port = refusingPort();
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(port),
                          QStringLiteral("bob"));
        QTRY_COMPARE(program_->boxes.size(), 1);

        // 111 is ECONNREFUSED on Linux, so the expected text holds for that platform's error
        // numbers.
        QCOMPARE(control<QLabel>("LabelStatus")->text(),
                 QStringLiteral("Ошибка подключения (111)"));
        // The cue comes before the status text.
        QCOMPARE(cueLog, QStringList{QStringLiteral("Error.wav|Соединение...")});
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
        QVERIFY(program_->boxes[0].text.contains(QString::number(port)));
        expectIdleButtons();
        QVERIFY(!control<QToolBar>("ToolBar1")->isEnabled());
        // The error stays on the panel until the next attempt.
        QVERIFY(panelShown());
        QVERIFY(control<QProgressBar>("ProgressBar1")->isHidden());
        QCOMPARE(control<QListWidget>("ListBox1")->count(), 0);
        QVERIFY(!chatSocket()->isOpen());
    }

    void serverCloses() {
        program_->start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        // Both lists get two names because they are treated differently when the connection ends:
        // ListBox1 is emptied, while ListView1 keeps its rows.
        control<QListWidget>("ListBox1")->addItems({QStringLiteral("ann"), QStringLiteral("bob")});
        new QTreeWidgetItem(control<QTreeWidget>("ListView1"), {QStringLiteral("ann")});
        new QTreeWidgetItem(control<QTreeWidget>("ListView1"), {QStringLiteral("bob")});
        control<RichView>("Memo1")->setPlainText(QStringLiteral("hello"));
        options().setBanned(true);
        QTRY_VERIFY(control<QToolButton>("BanImage")->isVisible());
        // Shown by hand, like the ban mark before it, so that there is something to hide when the
        // connection ends.
        control<QProgressBar>("ProgressBarBan")->show();
        program_->cues.clear();

        server.closeClient();
        // This is the one wait for the close. The status is polled from the event loop, so once
        // the text is there the handler that set it has run to its end, and the cue, the lists,
        // the file and the buttons can be checked at once.
        QTRY_COMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QCOMPARE(program_->cues, QStringList{QStringLiteral("Offline.wav")});
        QCOMPARE(control<QListWidget>("ListBox1")->count(), 0);
        QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 2);
        // The text is saved as it stands in the view: "hello" has no line break at its end, and
        // none is added.
        QCOMPARE(fileBytes(historyFile(*program_, QStringLiteral("bob"))), QByteArray("hello"));
        expectIdleButtons();
        QVERIFY(!control<QToolBar>("ToolBar1")->isEnabled());
        QVERIFY(panelShown());
        QVERIFY(control<QToolButton>("BanImage")->isHidden());
        QVERIFY(control<QProgressBar>("ProgressBarBan")->isHidden());
        // The ban itself goes on.
        QVERIFY(options().banned());
        QVERIFY(program_->boxes.isEmpty());
        // Off line, the refresh tick hides the nick and disables its change.
        QTRY_VERIFY(!control<QToolButton>("ChangeNick")->isEnabled());
        // The tick that disabled the nick change has hidden the label too, so this needs no wait
        // of its own.
        QVERIFY(control<QLabel>("LabelNick")->isHidden());
        QVERIFY(control<QToolButton>("BanImage")->isHidden());
    }

    void disconnectDuringLookup_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << "127.0.0.1";
        QTest::newRow("host name") << "localhost";
    }

    // Disconnect while the host is looked up ends the attempt, and the status panel says so.
    void disconnectDuringLookup() {
        QFETCH(QString, host);
        program_->start();
        FakeServer server;
        // Both flags are taken just before the click. Afterwards the attempt has ended and the
        // buttons are idle again, so the state that the press found could no longer be read.
        bool pendingAtPress = false;
        bool disconnectEnabledAtPress = false;
        // The connection is kept so that it can be removed before the second attempt. Left in
        // place, it would press Disconnect during the lookup of connectTo() as well.
        const QMetaObject::Connection pressOnLookup =
            QObject::connect(chatSocket(), &ClientSocket::lookup, mainWindow(), [&] {
                // Queued behind the handler that opened: the lookup is still under way.
                QMetaObject::invokeMethod(
                    mainWindow(),
                    [&] {
                        pendingAtPress = chatSocket()->isPending();
                        disconnectEnabledAtPress = control<QToolButton>("Button3")->isEnabled();
                        QTest::mouseClick(control<QToolButton>("Button3"), Qt::LeftButton);
                    },
                    Qt::QueuedConnection);
            });
        connectWithDialog(host, QString::number(server.port()), QStringLiteral("bob"));
        // The queued call runs in one piece, so when this wait sees the flag the click has been
        // handled too, and the checks below can follow without another wait.
        QTRY_VERIFY(pendingAtPress);
        QVERIFY(disconnectEnabledAtPress);
        QVERIFY(!chatSocket()->isPending());
        // Leaves time for a lookup result that arrives after the press. Acting on it would open a
        // connection, and the server would count it.
        pump(300);
        QCOMPARE(server.connections(), 0);
        QVERIFY(!chatSocket()->isOpen());
        expectIdleButtons();
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Подключение отменено"));
        QVERIFY(panelShown());
        QVERIFY(control<QProgressBar>("ProgressBar1")->isHidden());
        // A cancelled attempt is neither a lost connection nor an error, so no cue is played and
        // no box is shown.
        QVERIFY(program_->cues.isEmpty());
        QVERIFY(program_->boxes.isEmpty());

        // The next attempt goes through as usual.
        QObject::disconnect(pressOnLookup);
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        // Connected, the panel stays: it says whether the connection is encrypted.
        QVERIFY(panelShown());
        QCOMPARE(control<QLabel>("LabelEncryption")->text(),
                 QStringLiteral("Соединение не зашифровано"));
    }

    void refreshTick() {
        program_->start();
        QCOMPARE(control<QTimer>("Timer1")->interval(), 100);
        QVERIFY(control<QTimer>("Timer1")->isActive());
        control<QTimer>("Timer1")->stop(); // driven by hand below

        // The ban mark needs both conditions, a ban and an open connection. The ban is set while
        // off line, the connection is added next, and the ban is lifted last, with one tick after
        // each change to show its effect.
        options().setBanned(true);
        fireTimeout(control<QTimer>("Timer1"));
        QVERIFY(!control<QToolButton>("ChangeNick")->isEnabled());
        QVERIFY(control<QLabel>("LabelNick")->isHidden());
        QVERIFY(control<QToolButton>("BanImage")->isHidden()); // not while off line

        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        fireTimeout(control<QTimer>("Timer1"));
        QVERIFY(control<QToolButton>("ChangeNick")->isEnabled());
        QVERIFY(!control<QLabel>("LabelNick")->isHidden());
        QVERIFY(!control<QToolButton>("BanImage")->isHidden());
        options().setBanned(false);
        fireTimeout(control<QTimer>("Timer1"));
        QVERIFY(control<QToolButton>("BanImage")->isHidden());
    }

    void autoReconnectTimerFollowsOption() {
        program_->start();
        QCOMPARE(control<QTimer>("TimerAutoConnect")->interval(), 5000);
        QVERIFY(!control<QTimer>("TimerAutoConnect")->isActive());
        // Ticking the box is enough to start the timer, and clearing it stops the timer again; no
        // confirmation of the options dialog comes in between.
        control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->setChecked(true);
        QVERIFY(control<QTimer>("TimerAutoConnect")->isActive());
        control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->setChecked(false);
        QVERIFY(!control<QTimer>("TimerAutoConnect")->isActive());
    }

    void autoReconnect_data() {
        QTest::addColumn<QString>("nick");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("withPort");
        QTest::addColumn<bool>("opens");
        // The first row has a nick, a host and a port. Each of the others lacks exactly one of the
        // three, and that alone has to prevent the attempt.
        QTest::newRow("all there") << "bob"
                                   << "127.0.0.1" << true << true;
        QTest::newRow("no nick") << ""
                                 << "127.0.0.1" << true << false;
        QTest::newRow("no host") << "bob"
                                 << "" << true << false;
        QTest::newRow("port 0") << "bob"
                                << "127.0.0.1" << false << false;
    }

    // Reopens with what the socket holds; the buttons and the view are left alone.
    void autoReconnect() {
        QFETCH(QString, nick);
        QFETCH(QString, host);
        QFETCH(bool, withPort);
        QFETCH(bool, opens);
        program_->start();
        FakeServer server;
        // A saved history lies ready for this nick. Connecting through the dialog would load it
        // into the view; the view still reading "current" at the end shows that a reconnection
        // does not.
        writeFile(historyFile(*program_, QStringLiteral("bob")), "saved\r\n");
        control<RichView>("Memo1")->setPlainText(QStringLiteral("current"));
        mainWindow()->connection().setNick(nick);
        chatSocket()->setHost(host);
        chatSocket()->setPort(withPort ? server.port() : 0);

        // The tick is given by hand, with the option left as it is, so this covers what a tick
        // does and not when ticks come.
        fireTimeout(control<QTimer>("TimerAutoConnect"));
        if (opens) {
            QVERIFY(server.waitForClient());
            QTRY_VERIFY(chatSocket()->isOpen());
            // Established: a further tick does nothing.
            fireTimeout(control<QTimer>("TimerAutoConnect"));
            pump(100);
            QCOMPARE(server.connections(), 1);
            QVERIFY(chatSocket()->isOpen());
            // The buttons show the connection, and Disconnect ends it.
            QVERIFY(!control<QToolButton>("Button2")->isEnabled());
            QVERIFY(control<QToolButton>("Button3")->isEnabled());
            QTest::mouseClick(control<QToolButton>("Button3"), Qt::LeftButton);
            QVERIFY(!chatSocket()->isOpen());
        } else {
            pump(100);
            QCOMPARE(server.connections(), 0);
            // An empty status shows that the attempt was not even begun: a lookup would have put
            // its text on the label.
            QVERIFY(control<QLabel>("LabelStatus")->text().isEmpty());
        }
        expectIdleButtons();
        QCOMPARE(control<RichView>("Memo1")->toPlainText(), QStringLiteral("current"));
        QVERIFY(program_->boxes.isEmpty());
    }

    void errorBoxOwner_data() {
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<bool>("dialogOpen");
        QTest::newRow("main window") << false << false;
        QTest::newRow("main window on top") << true << false;
        QTest::newRow("options dialog open") << false << true;
    }

    // A failed automatic attempt while no window of the program is active (as right after a
    // dialog has closed): the error box belongs to the window the user looks at, the main
    // window or the dialog open over it, and stays above a window that stays on top.
    void errorBoxOwner() {
        QFETCH(bool, onTop);
        QFETCH(bool, dialogOpen);
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxOnTop")->setChecked(onTop);
        QTRY_VERIFY(mainWindowWidget()->isVisible());
        mainWindow()->connection().setNick(QStringLiteral("bob"));
        chatSocket()->setHost(QStringLiteral("127.0.0.1"));
        chatSocket()->setPort(refusingPort());
        // The QTRY_COMPARE inside returns from the lambda only, which is why the number of boxes
        // is checked once more after either branch. Taking the active window away forces the
        // program to find the owner of the box by other means.
        auto failAttempt = [&] {
            QApplication::setActiveWindow(nullptr);
            fireTimeout(control<QTimer>("TimerAutoConnect"));
            QTRY_COMPARE(program_->boxes.size(), 1);
        };
        QWidget* expected = mainWindowWidget();
        if (dialogOpen) {
            expected = optionsDialog();
            // exec() does not return until the dialog closes, so the failing attempt is queued
            // first and runs inside the dialog's own loop. The reject() at its end is what lets
            // exec() return. Capturing by reference works because this function is still waiting
            // in exec() at that time.
            QTimer::singleShot(0, optionsDialog(), [&] {
                failAttempt();
                optionsDialog()->reject();
            });
            optionsDialog()->exec();
        } else {
            failAttempt();
        }
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QCOMPARE(program_->boxes[0].owner.data(), expected);
        QCOMPARE(program_->boxes[0].onTop, onTop);
    }

    void autoReconnectRefusedEveryTime() {
        program_->start();
        mainWindow()->connection().setNick(QStringLiteral("bob"));
        chatSocket()->setHost(QStringLiteral("127.0.0.1"));
        chatSocket()->setPort(refusingPort());
        // The boxes are not held open here, so each failed tick adds a box and a cue: 1 and 1
        // after the first tick, 2 and 2 after the second. oneFailureBoxWhileServerIsDown() covers
        // the case where the first box is still open.
        for (int tick = 1; tick <= 2; ++tick) {
            fireTimeout(control<QTimer>("TimerAutoConnect"));
            QTRY_COMPARE(program_->boxes.size(), tick);
            QCOMPARE(program_->boxes.last().icon, msgbox::Icon::Error);
            QCOMPARE(control<QLabel>("LabelStatus")->text(),
                     QStringLiteral("Ошибка подключения (111)"));
            QCOMPARE(program_->cues.count(QStringLiteral("Error.wav")), tick);
        }
        expectIdleButtons();
    }

    void endShownUntilNextAttempt_data() {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("the server closes") << false;
        QTest::newRow("Disconnect") << true;
    }

    // An end the user did not ask for stays on the status panel; either way the contact
    // list keeps its rows, greyed, until the next roster.
    void endShownUntilNextAttempt() {
        QFETCH(bool, byUser);
        program_->start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        server.sendText(QStringLiteral("#Uann;bob;"));
        auto* list = control<QTreeWidget>("ListView1");
        QTRY_COMPARE(list->topLevelItemCount(), 2);
        // The colour of a row in use is remembered before the connection ends, to be compared with
        // the first row of the new roster at the end of the test.
        const QBrush live = list->topLevelItem(0)->foreground(0);
        if (byUser)
            QTest::mouseClick(control<QToolButton>("Button3"), Qt::LeftButton);
        else
            server.closeClient();
        QTRY_VERIFY(!chatSocket()->isOpen());
        // The panel tells the two rows apart. After the server's close it stays to say what
        // happened; after the user's own Disconnect it goes away.
        QCOMPARE(panelShown(), !byUser);
        if (!byUser)
            QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        // The header keeps the last count together with the rows, so grey text and the tooltip are
        // what tell the user that the list is out of date.
        QCOMPARE(list->headerItem()->text(0), QStringLiteral("В сети (2)"));
        QCOMPARE(list->topLevelItemCount(), 2);
        const QColor grey = list->palette().color(QPalette::Disabled, QPalette::Text);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(list->topLevelItem(i)->foreground(0).color(), grey);
        QVERIFY(!list->toolTip().isEmpty());
        // The refresh tick leaves the panel as it is.
        pump(250);
        // The 250 ms before this check cover at least two refresh ticks at their interval of 100
        // ms.
        QCOMPARE(panelShown(), !byUser);

        // Connected again, the next roster is live.
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        server.sendText(QStringLiteral("#Uann;bob;carol;"));
        QTRY_COMPARE(list->topLevelItemCount(), 3);
        // A new roster has to bring back the normal colour as well as the names; a row that merely
        // kept its old item would still be grey.
        QCOMPARE(list->topLevelItem(0)->foreground(0), live);
        QVERIFY(list->toolTip().isEmpty());
    }

    // With "Держать связь" on and the server down, the failure box of the first attempt stays
    // the only one however many attempts fail; the attempts go on, and the one that succeeds
    // closes the box.
    void oneFailureBoxWhileServerIsDown() {
        program_->holdBoxes = true;
        program_->start();
        FakeServer server;
        auto* timer = control<QTimer>("TimerAutoConnect");
        // The interval is shortened before the option starts the timer. The nick, host and port
        // follow without a return to the event loop, so the first tick already finds them set.
        timer->setInterval(20);
        control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->setChecked(true);
        mainWindow()->connection().setNick(QStringLiteral("bob"));
        chatSocket()->setHost(QStringLiteral("127.0.0.1"));
        chatSocket()->setPort(refusingPort());
        // Seven ticks, 35 seconds of the real interval, then the server is back.
        int ticks = 0;
        int mostOpen = 0;
        // This slot was connected after the program's own, so it counts the open boxes once the
        // program has dealt with the tick. The highest number seen is kept, because a second box
        // that came and went between two ticks of the final checks would otherwise be missed.
        connect(timer, &QTimer::timeout, &server, [&] {
            mostOpen = std::max(mostOpen, program_->openBoxCount());
            // A pile of boxes is closed at once, so that the test ends.
            if (program_->openBoxCount() > 1)
                program_->acceptOpenBoxes();
            if (++ticks == 7)
                chatSocket()->setPort(server.port());
        });
        // Success depends on the attempts going on while the box is still open: nobody in this
        // test closes it, and the port becomes a good one only at the seventh tick.
        QTRY_VERIFY_WITH_TIMEOUT(chatSocket()->isOpen(), 20000);
        QTRY_COMPARE(program_->openBoxCount(), 0);
        // Exactly 1 says two things: a box really was open during the ticks, and there was no
        // moment at which a tick found two.
        QCOMPARE(mostOpen, 1);
        QCOMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        // Every failed attempt was still heard.
        QVERIFY(program_->cues.count(QStringLiteral("Error.wav")) >= 6);
    }

    void changeNick_data() {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("new nick") << true << "carol"
                                  << "carol" << false;
        QTest::newRow("cancelled") << false << "carol"
                                   << "bob" << false;
        QTest::newRow("closed with Esc") << false << "carol"
                                         << "bob" << true;
        // An empty name that is confirmed counts as no change, so the old nick stays.
        QTest::newRow("emptied") << true << ""
                                 << "bob" << false;
    }

    void changeNick() {
        QFETCH(bool, accept);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QFETCH(bool, byEscape);
        program_->start();
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        control<QLabel>("LabelNick")->setText(QStringLiteral("bob"));
        QTRY_VERIFY(control<QToolButton>("ChangeNick")->isEnabled());
        server.sendText(QStringLiteral("#Uann;bob;"));
        QTRY_COMPARE(control<QTreeWidget>("ListView1")->topLevelItemCount(), 2);
        server.take();

        QString title, prompt, proposed;
        // The click on the button does not return while the input dialog is open. The dialog
        // therefore has to be answered from a timer, which keeps running in the dialog's own event
        // loop.
        auto* poll = new QTimer(mainWindow());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // Stopped before the dialog is answered, so that a further tick does not answer it
            // again while it is closing.
            poll->stop();
            title = box->windowTitle();
            prompt = box->labelText();
            proposed = box->textValue();
            box->setTextValue(typed);
            // The key goes to the widget that has the focus, as it would from a keyboard, and has
            // to find its way from there to the dialog.
            if (byEscape)
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Escape);
            else if (accept)
                box->accept();
            else
                box->reject();
        });
        poll->start();
        QTest::mouseClick(control<QToolButton>("ChangeNick"), Qt::LeftButton);
        delete poll;

        QCOMPARE(title, QStringLiteral("Изменение ника"));
        QCOMPARE(prompt, QStringLiteral("Введите новый ник:"));
        QCOMPARE(proposed, QStringLiteral("bob"));
        QCOMPARE(mainWindow()->connection().nick(), expected);
        QCOMPARE(control<QLabel>("LabelNick")->text(), expected);
        // Left out when the nick stays "bob", so that the information dialog is consulted only in
        // the row where the change has to reach it.
        if (expected != QLatin1String("bob"))
            QCOMPARE(control<QLabel>(infoDialog(), "lnick")->text(), expected);
        QVERIFY(!QApplication::activeModalWidget());
        pump(50);
        // The change itself sends nothing. The server learns the nick from the next message or
        // from the answer to its "#N", both of which are checked below.
        QCOMPARE(server.peek(), QByteArray());
        // The contact list shows what the server's roster says: the own row keeps the old
        // nick until a roster renames it (this server renames no one).
        QCOMPARE(control<QTreeWidget>("ListView1")->topLevelItem(1)->text(0),
                 QStringLiteral("bob"));
        QCOMPARE(control<QListWidget>("ListBox1")->item(1)->text(), QStringLiteral("bob"));
        // The next message carries it, and so does the answer to the next nick request.
        control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("hi"));
        QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
        // For the row "new nick" the server has to see "#Mcarol;hi", for the others "#Mbob;hi".
        QVERIFY(server.waitForBytes("#M" + expected.toLatin1() + ";hi"));
        server.take();
        server.sendText(QStringLiteral("#N"));
        QVERIFY(server.waitForBytes("#N" + expected.toLatin1()));
    }

    // Saved as Windows-1251 with CR LF, read back on the next Connect, written in full again.
    // Only the end of a long history is read, and the view shows exactly what showing the
    // whole file and trimming it to the line limit shows; the file is left as it is.
    void historyTailShowsWhatTheWholeFileWould_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("limit");
        QByteArray many;
        for (int i = 0; i < 50000; ++i)
            many += cp1251::encode(QStringLiteral("Петя> строка номер %1\r\n").arg(i));
        QTest::newRow("50,000 lines at 5000") << many << 5000;
        QTest::newRow("50,000 lines at 30") << many << 30;
        QByteArray open = many;
        // Takes away just the last CR LF, so the file ends in the middle of a line as far as a
        // reader looking for line breaks is concerned.
        open.chop(2);
        QTest::newRow("no final line break") << open << 30;
        QByteArray bare = many;
        bare.replace("\r\n", "\n");
        QTest::newRow("LF only") << bare << 30;
        // QByteArray(bare) makes a copy, because replace() changes the array it is called on.
        QTest::newRow("lone CR") << QByteArray(bare).replace('\n', '\r') << 30;
        QTest::newRow("shorter than the limit") << QByteArray("одна\r\nдве\r\n") << 30;
        QByteArray wrapped;
        // The paragraphs repeat "long " 20 to 109 times: 100 characters at i = 0, 545 at i = 89,
        // and 100 again at i = 90. An empty line follows each one. Since the limit counts
        // displayed lines, the end of the file cannot be found here by counting line breaks alone.
        for (int i = 0; i < 400; ++i)
            wrapped += QByteArray("long ").repeated(20 + i % 90) + "\r\n\r\n";
        QTest::newRow("wrapped lines and empty lines") << wrapped << 100;
    }
    void historyTailShowsWhatTheWholeFileWould() {
        QFETCH(QByteArray, file);
        QFETCH(int, limit);
        // This test starts a fixture of its own; the one that init() made stays unstarted.
        ProgramFixture program;
        program.start();
        options().setCountMessages(limit);
        RichView* view = control<RichView>("Memo1");
        QString whole = cp1251::decode(file);
        // CR LF has to be replaced before the lone CR. The other way round each CR LF would become
        // two line breaks, and the expected text would have an empty line after every line.
        whole.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        whole.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        // The expected result comes from the same view at the same width, so wrapping and trimming
        // work just as they will for the history read on Connect.
        view->setPlainText(whole);
        const QString expected = view->textAsReceived();
        const int expectedLines = view->displayLineCount();
        QVERIFY(expectedLines <= limit);
        // Without this the text of the first pass would still be there, and the comparison below
        // could succeed with no history read at all.
        view->clear();

        FakeServer server;
        const QString nick = QStringLiteral("Вася");
        writeFile(historyFile(program, nick), file);
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()), nick);
        QCOMPARE(view->displayLineCount(), expectedLines);
        QCOMPARE(view->textAsReceived(), expected);
        QCOMPARE(fileBytes(historyFile(program, nick)), file);
    }

    void historyRoundTrip() {
        program_->start();
        FakeServer server;
        const QString nick = QStringLiteral("Вася");
        const QByteArray saved = cp1251::encode(QStringLiteral("Старая строка\r\nещё одна\r\n"));
        writeFile(historyFile(*program_, nick), saved);
        // Text that has to be gone after Connect: the saved history replaces what the view holds
        // and is not added to it.
        control<RichView>("Memo1")->setPlainText(QStringLiteral("scratch"));

        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()), nick);
        QCOMPARE(control<RichView>("Memo1")->toPlainText(),
                 QStringLiteral("Старая строка\nещё одна\n"));
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(chatSocket()->isOpen());
        // Closed at once: the file comes back byte for byte.
        QTest::mouseClick(control<QToolButton>("Button3"), Qt::LeftButton);
        QCOMPARE(fileBytes(historyFile(*program_, nick)), saved);

        // Second connection with a conversation of its own.
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()), nick);
        QTRY_COMPARE(server.connections(), 2);
        QTRY_VERIFY(chatSocket()->isOpen());
        server.sendText(QStringLiteral("#MПетя;Привет, Вася"));
        QTRY_VERIFY(
            control<RichView>("Memo1")->toPlainText().contains(QStringLiteral("Привет, Вася")));
        // Taken before the close, while the conversation is complete. The file is compared with it
        // afterwards, so it must not include anything the close might do to the view.
        const QString view = control<RichView>("Memo1")->toPlainText();
        QVERIFY(view.startsWith(QStringLiteral("Старая строка\nещё одна\n")));
        server.closeClient();
        QTRY_COMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));

        const QByteArray written = fileBytes(historyFile(*program_, nick));
        QVERIFY(written.startsWith(saved));
        QVERIFY(written.contains(cp1251::encode(QStringLiteral("Петя"))));
        QVERIFY(written.contains(cp1251::encode(QStringLiteral("Привет, Вася"))));
        // Each LF belongs to a CR LF exactly when the two counts are equal; a single bare LF would
        // make the first count larger.
        QCOMPARE(written.count('\n'), written.count("\r\n"));
        // Beyond the saved part and the new message, the file is the whole view with its line
        // breaks converted. replace() works in place, hence the copy of the const view.
        QCOMPARE(cp1251::decode(written),
                 QString(view).replace(QLatin1String("\n"), QLatin1String("\r\n")));
        QVERIFY(program_->boxes.isEmpty());
    }

    // The server takes each read as one command: a burst leaves as separate writes, in order,
    // and the first command of an idle line goes at once.
    void burstLeavesAsSeparateCommands() {
        program_->start();
        SlowReadingServer server;
        QVERIFY(server.connectClient(QStringLiteral("bob")));
        // "#Yalice;bob;MSGNIL" stands here twice in a row, so dropping a repeated command or
        // running the two together would show up in the comparison.
        const QList<QByteArray> burst = {"#Palice;bob;встречаемся в 7", "#Jalice;bob;MSG",
                                         "#Yalice;bob;MSGNIL", "#Yalice;bob;MSGNIL", "#N"};
        // Lets one full gap pass, so that the line counts as idle and the first command has no
        // reason to wait.
        pump(Connection::kCommandGap);
        for (const QByteArray& command : burst) {
            mainWindow()->connection().send(QString::fromUtf8(command));
            // Compares addresses, not texts, so it picks out the first element even if a later
            // command has the same text. An empty queue straight after send() means that this
            // command has been written and not put aside.
            if (&command == &burst.first())
                QCOMPARE(mainWindow()->connection().queuedCommands(), 0);
        }
        QList<QByteArray> expected;
        for (const QByteArray& command : burst)
            expected << cp1251::encode(QString::fromUtf8(command));
        // Five commands have to arrive as five reads. Commands sent without a gap between them
        // would be joined by the server's delayed readAll(), and the count would stay below five.
        QTRY_COMPARE(server.reads.size(), burst.size());
        QCOMPARE(server.reads, expected);
        // Two further gaps with no new entry show that nothing is sent a second time after the
        // queue has run empty.
        pump(2 * Connection::kCommandGap);
        QCOMPARE(server.reads.size(), burst.size());
    }

    // What is still queued when the connection ends never reaches the next connection.
    void queueEmptiedWhenConnectionEnds() {
        program_->start();
        SlowReadingServer server;
        QVERIFY(server.connectClient(QStringLiteral("bob")));
        // The four calls run without a return to the event loop, so no gap can pass between them
        // and some of the commands must still be queued at the next check.
        for (int i = 0; i < 4; ++i)
            mainWindow()->connection().send(QStringLiteral("#Ybob;alice;MSGNIL"));
        QVERIFY(mainWindow()->connection().queuedCommands() > 0);
        server.client->disconnectFromHost();
        QTRY_VERIFY(!chatSocket()->isOpen());
        QCOMPARE(mainWindow()->connection().queuedCommands(), 0);

        // The server empties reads for the new client, so an entry found from here on was sent
        // over the new connection.
        QVERIFY(server.connectClient(QStringLiteral("bob")));
        mainWindow()->connection().send(QStringLiteral("#N"));
        QTRY_COMPARE(server.reads, QList<QByteArray>{"#N"});
        // The leftover commands would need time to go out one gap after another, so a check right
        // after "#N" would come too early to see them.
        pump(3 * Connection::kCommandGap);
        QCOMPARE(server.reads, QList<QByteArray>{"#N"});
    }

    // Emoticons and every character of a line survive the history file, and a read-back
    // history is written again byte for byte.
    void historyKeepsLineAsReceived() {
        program_->start();
        // With the time shown, the line and therefore the saved bytes would differ from run to
        // run.
        control<QCheckBox>(optionsDialog(), "CheckBoxTimeOnChat")->setChecked(false);
        FakeServer server;
        const QString nick = QStringLiteral("Вася");
        QVERIFY(connectTo(server, nick));
        server.sendText(QStringLiteral("#MПетя;привет") + QChar(0xA0) + QStringLiteral(":)"));
        QTRY_VERIFY(!control<RichView>("Memo1")->document()->isEmpty());
        // An emoticon is a picture in the view, and toPlainText() gives U+FFFC in its place.
        // Saving that text would lose the ":)" that was received.
        QVERIFY(
            control<RichView>("Memo1")->toPlainText().contains(QChar::ObjectReplacementCharacter));
        server.closeClient();
        QTRY_COMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        // The line as it came from the server, in Windows-1251: the no-break space is still the
        // byte A0 and not an ordinary blank, and the emoticon is ":)" again.
        const QByteArray saved = QByteArray("\xcf\xe5\xf2\xff> \xef\xf0\xe8\xe2\xe5\xf2\xa0:)\r\n");
        QCOMPARE(fileBytes(historyFile(*program_, nick)), saved);

        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()), nick);
        // toPlainText() would show the placeholder character here, so the comparison uses
        // textAsReceived(), which gives back the characters the line arrived with.
        QCOMPARE(control<RichView>("Memo1")->textAsReceived(),
                 QStringLiteral("Петя> привет") + QChar(0xA0) + QStringLiteral(":)\n"));
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(chatSocket()->isOpen());
        QTest::mouseClick(control<QToolButton>("Button3"), Qt::LeftButton);
        QCOMPARE(fileBytes(historyFile(*program_, nick)), saved);
        QVERIFY(program_->boxes.isEmpty());
    }

    void historyOff() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxHistory")->setChecked(false);
        FakeServer server;
        // The file and the view hold different texts, so both directions can be told apart:
        // reading would bring "saved" into the view, and writing would put "current" into the
        // file.
        writeFile(historyFile(*program_, QStringLiteral("bob")), "saved\r\n");
        control<RichView>("Memo1")->setPlainText(QStringLiteral("current"));
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()),
                          QStringLiteral("bob"));
        QCOMPARE(control<RichView>("Memo1")->toPlainText(), QStringLiteral("current"));
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(chatSocket()->isOpen());
        server.closeClient();
        QTRY_COMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QCOMPARE(fileBytes(historyFile(*program_, QStringLiteral("bob"))), QByteArray("saved\r\n"));
    }

    void nickNeverLeavesHistoryFolder_data() {
        QTest::addColumn<QString>("nick");
        QTest::newRow("parent folder") << "../evil";
        QTest::newRow("two dots") << "..";
        QTest::newRow("one dot") << ".";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("backslash") << "a\\..\\..\\evil";
        QTest::newRow("absolute") << "/tmp/tolvane-evil";
    }

    // Such a nick reads no history and writes none: the write is an error.
    void nickNeverLeavesHistoryFolder() {
        QFETCH(QString, nick);
        program_->start();
        FakeServer server;
        // The file lies where the first nick would lead: History/../evil.txt is evil.txt in the
        // program's folder. If its text appeared in the view the nick had been followed for
        // reading, and if its bytes changed, for writing.
        writeFile(program_->folder() + QStringLiteral("/evil.txt"), "outside\r\n");
        control<RichView>("Memo1")->setPlainText(QStringLiteral("talk"));
        connectWithDialog(QStringLiteral("127.0.0.1"), QString::number(server.port()), nick);
        // The nick itself is accepted and used for the connection; it just has no history file.
        QCOMPARE(mainWindow()->connection().nick(), nick);
        QVERIFY(server.waitForClient());
        QTRY_VERIFY(chatSocket()->isOpen());
        // A history that cannot be read is no failure.
        QVERIFY(program_->boxes.isEmpty());
        QCOMPARE(control<RichView>("Memo1")->toPlainText(), QStringLiteral("talk"));

        server.closeClient();
        QTRY_COMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        // The whole folder is searched, so a file written under some altered form of the nick
        // would be found too.
        QCOMPARE(textFilesUnder(program_->folder()), QStringList{QStringLiteral("evil.txt")});
        QCOMPARE(fileBytes(program_->folder() + QStringLiteral("/evil.txt")),
                 QByteArray("outside\r\n"));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/tolvane-evil.txt")));
    }

    // "History" cannot be made a folder: the write fails and the steps after it do not run.
    void historyFolderCannotBeCreated() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
        // A plain file now has the name the folder needs, so the folder cannot be made, whatever
        // rights the user has.
        writeFile(program_->folder() + QStringLiteral("/History"), "a file");
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        // The held file is there before the close, which gives the later check its meaning:
        // releasing it is one of the steps that come after the failed write.
        QVERIFY(mainWindow()->connection().heldFile());
        control<QWidget>("Panel3")->show();
        program_->cues.clear();
        server.closeClient();
        QTRY_COMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        // The status text, the cue and the idle buttons come before the history is written, so
        // they are in place in spite of the error.
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QCOMPARE(program_->cues, QStringList{QStringLiteral("Offline.wav")});
        expectIdleButtons();
        QVERIFY(mainWindow()->connection().heldFile()); // not closed
        QVERIFY(panelShown());                          // not hidden
        QCOMPARE(fileBytes(program_->folder() + QStringLiteral("/History")), QByteArray("a file"));
    }

    void newFileWhileConnected() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
        const QString name = program_->folder() + QStringLiteral("/NEW_FILE.file");
        // Contents from an earlier run. The size of 0 after connecting shows that the file is
        // emptied when it is taken over.
        writeFile(name, "left over");
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        QVERIFY(mainWindow()->connection().heldFile() &&
                mainWindow()->connection().heldFile()->isOpen());
        QCOMPARE(QFileInfo(name).size(), 0);
        {
            // Held exclusively while connected.
            const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY);
            QVERIFY(fd >= 0);
            // flock() belongs to the opened file and not to the process, so a second open() in
            // this same process is refused like a stranger's would be. LOCK_NB makes the call
            // return -1 at once instead of waiting for the lock.
            QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), -1);
            ::close(fd);
        }
        mainWindow()->connection().closeConnection();
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"));
        QVERIFY(!mainWindow()->connection().heldFile());
        QVERIFY(QFile::exists(name));
        const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        // The file is still there after the close, but the lock is gone, so the same call now
        // succeeds.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);

        // With Files off no file is made.
        QFile::remove(name);
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(false);
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        QVERIFY(!mainWindow()->connection().heldFile());
        QVERIFY(!QFile::exists(name));
        QVERIFY(program_->boxes.isEmpty());
    }

    // A folder in the file's place: an error, and the panel stays where the steps stopped.
    void newFileCannotBeCreated() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
        // A folder cannot be opened for writing, so creating the file fails although the name is
        // already taken by something in the right place.
        QVERIFY(QDir(program_->folder()).mkdir(QStringLiteral("NEW_FILE.file")));
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        QTRY_COMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        // These steps come before the file is made and therefore keep their effect; the failure
        // does not undo the connection.
        QCOMPARE(control<QLabel>("LabelStatus")->text(), QStringLiteral("Соединение выполнено"));
        QVERIFY(control<QToolBar>("ToolBar1")->isEnabled());
        QCOMPARE(program_->cues, QStringList{QStringLiteral("Complete.wav")});
        QVERIFY(!mainWindow()->connection().heldFile());
        QVERIFY(panelShown());
        // The connection itself stands and ends normally.
        QVERIFY(chatSocket()->isOpen());
        mainWindow()->connection().closeConnection();
        QVERIFY(!panelShown());
        // Closing must cope with there being no held file: the count stays at 1, so no second
        // error is shown.
        QCOMPARE(program_->boxes.size(), 1);
    }

    // Held by someone else: an error, and their file is left as it is.
    void newFileHeldElsewhere() {
        program_->start();
        control<QCheckBox>(optionsDialog(), "CheckBoxFiles")->setChecked(true);
        const QString name = program_->folder() + QStringLiteral("/NEW_FILE.file");
        writeFile(name, "theirs");
        // This descriptor plays the other program. Its lock stands in the way of the connection's
        // own, even though both are taken in one process.
        const int holder = ::open(QFile::encodeName(name).constData(), O_RDWR);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        QTRY_COMPARE(program_->boxes.size(), 1);
        QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
        // Said in the program's language, with the likely holder: another copy run from
        // the same folder.
        QVERIFY2(program_->boxes[0].text.contains(QStringLiteral("занят другой программой")),
                 qPrintable(program_->boxes[0].text));
        QVERIFY(!mainWindow()->connection().heldFile());
        QVERIFY(panelShown());
        ::close(holder);
        // The contents survive only if the lock is obtained before the file is emptied. Opening it
        // with truncation first would destroy "theirs" even though the lock is then refused.
        QCOMPARE(fileBytes(name), QByteArray("theirs"));
    }

    void disconnectInsideOpenBox_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("nick change") << "nick";
        QTest::newRow("error box") << "error";
    }

    // While a box waits for the user, the server's close is handled inside its loop.
    void disconnectInsideOpenBox() {
        QFETCH(QString, box);
        program_->start();
        program_->holdBoxes = true;
        FakeServer server;
        QVERIFY(connectTo(server, QStringLiteral("bob")));
        control<RichView>("Memo1")->setPlainText(QStringLiteral("talk"));
        QTRY_VERIFY(control<QToolButton>("ChangeNick")->isEnabled());

        bool closed = false;
        bool handledInside = false;
        // Either box keeps its caller waiting in a nested event loop, so the close and the check
        // for it have to come from a timer that runs inside that loop.
        auto* poll = new QTimer(mainWindow());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!open || !open->isVisible())
                return;
            // The first tick that finds the box open closes the connection; the later ones wait
            // until the status shows that the close was handled. The box is accepted only then, so
            // handledInside cannot be set by a close handled after the box has gone.
            if (!closed) {
                closed = true;
                server.closeClient();
                return;
            }
            if (control<QLabel>("LabelStatus")->text() == QStringLiteral("Разьединено")) {
                poll->stop();
                handledInside = true;
                open->accept();
            }
        });
        poll->start();
        // If the close is not handled while the box is open, this ends the box after 5 seconds.
        // The test then fails at handledInside instead of waiting without end.
        QTimer::singleShot(5000, mainWindow(), [] {
            if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                open->reject();
        });
        if (box == QLatin1String("nick"))
            QTest::mouseClick(control<QToolButton>("ChangeNick"), Qt::LeftButton);
        else
            showErrorBox(QStringLiteral("Что-то пошло не так"));
        delete poll;

        QVERIFY(handledInside);
        QCOMPARE(fileBytes(historyFile(*program_, QStringLiteral("bob"))), QByteArray("talk"));
        expectIdleButtons();
        QVERIFY(program_->cues.contains(QStringLiteral("Offline.wav")));
    }
};

QTEST_MAIN(tst_Connection)
#include "tst_connection.moc"
