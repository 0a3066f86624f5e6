// Attention and the tray entry on a desktop of the test's own: Xvfb with openbox as window
// manager (which keeps the windows' _NET_WM_STATE), a private session bus, and on it a
// StatusNotifierWatcher of the test's own, as a desktop's tray would run one. The urgency hint
// is read from the X server; the tray entry is read and clicked over D-Bus, the way the tray
// does. Without Xvfb, openbox or dbus-daemon the cases skip and say why.
//
// With TOLVANE_SCREENSHOTS set to a folder, the run instead puts an X11 tray (trayer) on the
// screen, shows the entry there with unread messages and leaves a picture of the screen
// (imagemagick's import) in that folder; the cases that read the entry over D-Bus skip.
#include "chatsession.h"
#include "privatesessionbus.h"

#include "ui/main/trayentry.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDir>
#include <QMenu>
#include <QMutex>
#include <QSystemTrayIcon>
#include <QTest>
#include <QThread>

// Last: the X headers it brings define macros that clash with Qt.
#include "xkbtestserver.h"

#include <X11/Xatom.h>
// The meta-object code below names QMetaType::Bool.
#undef Bool

namespace {

XkbTestServer* xvfb = nullptr;
PrivateSessionBus* bus = nullptr;
QProcess* windowManager = nullptr;
QString whyNot;
QString screenshotFolder;

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// The desktop's tray as the program sees it: the watcher where tray entries register.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        QMutexLocker lock(&mutex_);
        return items_;
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        QMutexLocker lock(&mutex_);
        items_ << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
};

// The watcher answers in a thread of its own: the program asks it with blocking calls.
struct Tray {
    QThread thread;
    StatusNotifierWatcher watcher;
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray"));

    bool start() {
        thread.start();
        watcher.moveToThread(&thread);
        return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                         QDBusConnection::ExportAllSlots |
                                             QDBusConnection::ExportAllProperties) &&
               connection.registerService(kWatcherService);
    }
    ~Tray() {
        thread.quit();
        thread.wait();
    }

    // A call to the program's entry, waited for while the program's loop runs (the entry
    // answers from the program's thread).
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args) {
        const QStringList items = watcher.items();
        if (items.isEmpty())
            return {};
        QDBusMessage message = QDBusMessage::createMethodCall(
            items.last(), QStringLiteral("/StatusNotifierItem"), interface, method);
        message.setArguments(args);
        QDBusPendingCall pending = connection.asyncCall(message);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 20000))
            return {};
        return pending.reply();
    }
    QVariant property(const QString& name) {
        const QDBusMessage reply = call(QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kItemInterface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    // The tool tip's title and text.
    QString toolTip() {
        const QDBusArgument argument = property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon, title, text;
        argument.beginStructure();
        argument >> icon;
        argument.beginArray();
        while (!argument.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            argument.beginStructure();
            argument >> w >> h >> data;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> text;
        argument.endStructure();
        return (title + QLatin1Char(' ') + text).trimmed();
    }
    // The bytes of the entry's largest picture.
    QByteArray iconPixels() {
        const QDBusArgument argument =
            property(QStringLiteral("IconPixmap")).value<QDBusArgument>();
        QByteArray largest;
        int largestWidth = 0;
        argument.beginArray();
        while (!argument.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            argument.beginStructure();
            argument >> w >> h >> data;
            argument.endStructure();
            if (w > largestWidth) {
                largestWidth = w;
                largest = data;
            }
        }
        argument.endArray();
        return largest;
    }
};

Tray* tray = nullptr;

// The atoms of the window's _NET_WM_STATE, as the window manager keeps them.
bool demandsAttention(QWidget* window) {
    OtherXClient client(xvfb->display);
    const Atom state = XInternAtom(client.display, "_NET_WM_STATE", False);
    const Atom attention = XInternAtom(client.display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(client.display, Window(window->winId()), state, 0, 64, False, XA_ATOM,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i)
            found = found || atoms[i] == attention;
        XFree(data);
    }
    return found;
}

// Whether a window manager runs on the display (it names itself on the root window).
bool windowManagerRuns() {
    OtherXClient client(xvfb->display);
    const Atom check = XInternAtom(client.display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool found =
        XGetWindowProperty(client.display, DefaultRootWindow(client.display), check, 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data)
        XFree(data);
    return found;
}

} // namespace

class tst_AttentionX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!whyNot.isEmpty() || !screenshotFolder.isEmpty())
            return;
        tray = new Tray;
        if (!tray->start())
            whyNot = QStringLiteral("the test's tray did not register on the session bus");
    }
    void cleanupTestCase() {
        delete tray;
        tray = nullptr;
    }
    void init() {
        if (!whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        program_ = std::make_unique<ProgramFixture>();
        program_->start();
        QVERIFY(QTest::qWaitForWindowActive(mainWindowWidget()));
        QVERIFY(connectViaDialog(server_));
    }
    void cleanup() {
        other_.reset();
        program_.reset();
    }

    void messageWhileInactiveAsksForAttention();
    void trayEntryCountsUnreadAndBringsTheWindowBack();
    void trayMenuExitsLikeTheWindow();
    void screenshotWithAnX11Tray();

private:
    // Another window of the desktop takes the focus.
    void deactivate() {
        other_ = std::make_unique<QWidget>();
        other_->setWindowTitle(QStringLiteral("other"));
        other_->resize(200, 100);
        other_->show();
        other_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(other_.get()));
        QTRY_VERIFY(!mainWindowWidget()->isActiveWindow());
    }

    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<QWidget> other_;
    FakeServer server_;
};

void tst_AttentionX11::messageWhileInactiveAsksForAttention() {
    // While the window is active, a message asks for nothing.
    server_.sendText(QStringLiteral("#Malice;пока ты здесь"));
    QVERIFY(settled(server_));
    QVERIFY(!demandsAttention(mainWindowWidget()));

    deactivate();
    server_.sendText(QStringLiteral("#Malice;а теперь?"));
    QTRY_VERIFY(demandsAttention(mainWindowWidget()));

    // Back in front, the request is over.
    mainWindowWidget()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(mainWindowWidget()));
    QTRY_VERIFY(!demandsAttention(mainWindowWidget()));
}

void tst_AttentionX11::trayEntryCountsUnreadAndBringsTheWindowBack() {
    if (!tray)
        QSKIP("the screenshot run shows the entry in an X11 tray instead");
    QTRY_VERIFY(!tray->watcher.items().isEmpty());
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Tolvane"));
    const QByteArray plain = tray->iconPixels();
    QVERIFY(!plain.isEmpty());

    deactivate();
    server_.sendText(QStringLiteral("#Malice;раз"));
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Tolvane: непрочитанных сообщений: 1"));
    // A private message for the own nick counts too.
    server_.sendText(QStringLiteral("#Pbob;alice;два"));
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Tolvane: непрочитанных сообщений: 2"));
    QVERIFY(tray->iconPixels() != plain); // marked

    // A click on the entry brings the minimized window back in front.
    mainWindowWidget()->showMinimized();
    QTRY_VERIFY(mainWindowWidget()->isMinimized());
    tray->call(kItemInterface, QStringLiteral("Activate"), {0, 0});
    QTRY_VERIFY(!mainWindowWidget()->isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(mainWindowWidget()));
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("Tolvane"));
    QCOMPARE(tray->iconPixels(), plain);
}

void tst_AttentionX11::trayMenuExitsLikeTheWindow() {
    if (!tray)
        QSKIP("the screenshot run shows the entry in an X11 tray instead");
    auto* icon = mainWindowWidget()->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
    QVERIFY(icon);
    QVERIFY(icon->contextMenu());
    QStringList captions;
    QAction* exit = nullptr;
    for (QAction* action : icon->contextMenu()->actions()) {
        captions << action->text();
        if (action->text() == QStringLiteral("Выход"))
            exit = action;
    }
    QCOMPARE(captions, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Выход")}));
    exit->trigger();
    // The same exit as the window's: the connection is closed, the window goes.
    QTRY_VERIFY(!mainWindowWidget()->isVisible());
    QTRY_VERIFY(!server_.hasClient());
}

void tst_AttentionX11::screenshotWithAnX11Tray() {
    if (screenshotFolder.isEmpty())
        QSKIP("TOLVANE_SCREENSHOTS is not set");
    auto* icon = mainWindowWidget()->findChild<QSystemTrayIcon*>(QStringLiteral("TrayIcon1"));
    QVERIFY(icon);
    mainWindowWidget()->move(40, 60);
    deactivate();
    other_->move(700, 500);
    server_.sendText(QStringLiteral("#Malice;Привет! Есть кто-нибудь?"));
    QVERIFY(settled(server_));
    server_.sendText(QStringLiteral("#Meve;Я здесь :-)"));
    QVERIFY(settled(server_));
    server_.sendText(QStringLiteral("#Pbob;alice;Ты тут? Ответь, как вернёшься"));
    QTRY_COMPARE(icon->toolTip(), QStringLiteral("Tolvane: непрочитанных сообщений: 3"));
    // Docked: the tray gave the entry its place.
    QTRY_VERIFY(icon->geometry().isValid());
    QTRY_VERIFY(demandsAttention(mainWindowWidget()));
    pump(300); // let the tray and the window manager paint what they were told
    QDir().mkpath(screenshotFolder);
    QCOMPARE(QProcess::execute(
                 QStringLiteral("import"),
                 {QStringLiteral("-display"), QString::fromLatin1(xvfb->display),
                  QStringLiteral("-window"), QStringLiteral("root"),
                  QDir(screenshotFolder).filePath(QStringLiteral("openbox-tray-unread.png"))}),
             0);
}

int main(int argc, char** argv) {
    XkbTestServer x;
    xvfb = &x;
    PrivateSessionBus privateBus;
    bus = &privateBus;
    QProcess openbox;
    windowManager = &openbox;
    x.startForApplication(QStringLiteral("1024x768x24"));
    if (!x.running)
        whyNot = QStringLiteral("needs an X server (Xvfb)");
    else if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        whyNot = QStringLiteral("needs openbox as the window manager");
    if (whyNot.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display));
        openbox.setProcessEnvironment(env);
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!openbox.waitForStarted(10000) ||
            !QTest::qWaitFor([] { return windowManagerRuns(); }, 20000))
            whyNot = QStringLiteral("openbox did not come up");
    }
    screenshotFolder = qEnvironmentVariable("TOLVANE_SCREENSHOTS");
    QProcess trayer;
    if (whyNot.isEmpty() && !screenshotFolder.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(x.display));
        trayer.setProcessEnvironment(env);
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("right"), QStringLiteral("--widthtype"),
                      QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("28"),
                      QStringLiteral("--SetDockType"), QStringLiteral("true"),
                      QStringLiteral("--transparent"), QStringLiteral("false"),
                      QStringLiteral("--tint"), QStringLiteral("0x3b5a82")});
        if (!trayer.waitForStarted(10000))
            whyNot = QStringLiteral("the screenshot run needs trayer");
    }
    if (whyNot.isEmpty()) {
        privateBus.startForApplication();
        if (!privateBus.running)
            whyNot = QStringLiteral("no private session bus: ") + privateBus.whyNot;
    }
    QApplication app(argc, argv);
    tst_AttentionX11 test;
    const int result = QTest::qExec(&test, argc, argv);
    for (QProcess* process : {&trayer, &openbox}) {
        process->terminate();
        process->waitForFinished(5000);
    }
    return result;
}

#include "tst_attention_x11.moc"
