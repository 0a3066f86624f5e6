// The alert of a private message through the desktop's notification service: a small
// service of the test's own on a private session bus records every call and invokes the
// action, the way a desktop's notification daemon would.
#include "chatsession.h"
#include "privatesessionbus.h"

#include "platform/desktopalert.h"
#include "platform/desktopnotifications.h"
#include "ui/options/options.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// Checks where a private message is announced: through the desktop's notification service, or in
// the program's own pop-up when no service is on the bus or the option is off. main starts a
// private session bus before the application object exists and publishes it through this pointer;
// init skips the test when that bus is not running. A test registers the recording service if it
// needs one, then starts the program, connects it to the fake server and sends a "#P" line. What
// arrives is read from the recorded calls or from the pop-up, and the service's ActionInvoked
// signal drives the way back into the program.
PrivateSessionBus* bus = nullptr;

// The members stand in the order of Notify's parameters, because Notify fills the struct by
// position. Swapping two of the strings would still compile and record them under the wrong names.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

// org.freedesktop.Notifications, on a connection of its own.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<NotifyCall> calls;
    QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    // A named connection, apart from the default session connection, so that calls to the service
    // really cross the bus. The destructor has to use the same name.
    QDBusConnection connection =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service"));

    // The object is registered before the name is claimed: a client that sees the name can call at
    // once. If the object cannot be registered, the name is not requested.
    bool start() {
        return connection.registerObject(DesktopNotifications::objectPath(), this,
                                         QDBusConnection::ExportAllSlots) &&
               connection.registerService(DesktopNotifications::serviceName());
    }
    // Gives up the name, so that a later test without a service finds none, and frees the
    // connection name for the next instance.
    ~NotificationService() override {
        connection.unregisterService(DesktopNotifications::serviceName());
        connection.unregisterObject(DesktopNotifications::objectPath());
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    }

    void invoke(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(DesktopNotifications::objectPath(),
                                                         DesktopNotifications::interfaceName(),
                                                         QStringLiteral("ActionInvoked"));
        // The id has to go out as an unsigned integer: the argument's C++ type decides the
        // signature on the bus, and an int would make it a different signal.
        signal << id << action;
        connection.send(signal);
    }

public slots:
    // Names and parameter types of these slots are the bus interface itself, since ExportAllSlots
    // publishes them as they are.
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        // The call is already appended here, so the first new notification gets 100 + 1 = 101. A
        // replacement keeps the id it names.
        return replacesId ? replacesId : uint(100 + calls.size());
    }
    void CloseNotification(uint) {}
    // The return value is the first output argument on the bus and the three references are the
    // following ones.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("tst_notifications");
    }
};

DesktopAlert* popup() {
    return control<DesktopAlert>("DesktopAlert1");
}

// The size of the picture in an "image-data" hint.
QSize imageSize(const QVariant& hint) {
    // A structure without a registered C++ type arrives still packed in a QDBusArgument. Width and
    // height are its first two fields; the rest is left unread.
    const QDBusArgument argument = hint.value<QDBusArgument>();
    int width = 0;
    int height = 0;
    argument.beginStructure();
    argument >> width >> height;
    argument.endStructure();
    return QSize(width, height);
}

} // namespace

class tst_Notifications : public QObject {
    Q_OBJECT

private slots:
    void init() {
        if (!bus->running)
            QSKIP(qPrintable(QStringLiteral("no private session bus: ") + bus->whyNot));
        program_ = std::make_unique<ProgramFixture>();
    }
    // The program goes before the service, so the service is still on the bus while the program
    // shuts down.
    void cleanup() {
        program_.reset();
        service_.reset();
    }

    void privateMessageBecomesANotification_data();
    void privateMessageBecomesANotification();
    void defaultActionRestoresTheWindow();
    void ownPopupWhereNoNotificationGoes_data();
    void ownPopupWhereNoNotificationGoes();

private:
    void startService() {
        service_ = std::make_unique<NotificationService>();
        QVERIFY(service_->start());
    }
    void connectChat() {
        program_->start();
        QVERIFY(connectViaDialog(server_));
    }

    std::unique_ptr<ProgramFixture> program_;
    std::unique_ptr<NotificationService> service_;
    FakeServer server_;
};

void tst_Notifications::privateMessageBecomesANotification_data() {
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("body");
    // Text from the server is never read as markup.
    QTest::newRow("plain body") << false << "<b>мы</b> & вы";
    // The service advertises "body-markup" in this row, so the same text has to arrive with <, >
    // and & escaped.
    QTest::newRow("body read as markup") << true << "&lt;b&gt;мы&lt;/b&gt; &amp; вы";
}

void tst_Notifications::privateMessageBecomesANotification() {
    QFETCH(bool, markup);
    QFETCH(QString, body);
    startService();
    if (markup)
        service_->capabilities << QStringLiteral("body-markup");
    connectChat();
    server_.sendText(QStringLiteral("#Pbob;alice;<b>мы</b> & вы"));
    QTRY_COMPARE(service_->calls.size(), 1);
    const NotifyCall first = service_->calls.first();
    QCOMPARE(first.appName, QStringLiteral("Tolvane"));
    // Zero means there is nothing to replace yet; the service answers this call with 101.
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.appIcon, QStringLiteral("org.example.tolvane"));
    // The title and text the pop-up would show.
    QCOMPARE(first.summary, QStringLiteral("alice"));
    QCOMPARE(first.body, body);
    QVERIFY(first.actions.contains(QStringLiteral("default")));
    QCOMPARE(imageSize(first.hints.value(QStringLiteral("image-data"))), QSize(48, 48));
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.example.tolvane"));
    QVERIFY(!popup()->isVisible());

    // The next one replaces it.
    server_.sendText(QStringLiteral("#Pbob;eve;ещё"));
    QTRY_COMPARE(service_->calls.size(), 2);
    // The id returned for the first call comes back here, which shows that the program kept the
    // service's answer.
    QCOMPARE(service_->calls.last().replacesId, 101u);
    QCOMPARE(service_->calls.last().summary, QStringLiteral("eve"));
    QVERIFY(!popup()->isVisible());
}

void tst_Notifications::defaultActionRestoresTheWindow() {
    startService();
    connectChat();
    mainWindow()->showMinimized();
    QTRY_VERIFY(mainWindow()->isMinimized());
    server_.sendText(QStringLiteral("#Pbob;alice;вернись"));
    QTRY_COMPARE(service_->calls.size(), 1);
    // This desktop has no tray: no entry is made for the unread message.
    QVERIFY(!mainWindowWidget()->findChild<QSystemTrayIcon*>());

    // Another notification's action, or another action, is not ours.
    service_->invoke(7, QStringLiteral("default"));
    service_->invoke(101, QStringLiteral("other"));
    // The signals travel asynchronously, so a check made right after sending them would pass
    // before they could have any effect.
    QVERIFY(settled(server_));
    QVERIFY(mainWindow()->isMinimized());

    service_->invoke(101, QStringLiteral("default"));
    QTRY_VERIFY(!mainWindow()->isMinimized());
}

void tst_Notifications::ownPopupWhereNoNotificationGoes_data() {
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("option");
    QTest::newRow("no service on the bus") << false << true;
    QTest::newRow("option off") << true << false;
}

void tst_Notifications::ownPopupWhereNoNotificationGoes() {
    QFETCH(bool, service);
    QFETCH(bool, option);
    if (service)
        startService();
    // Has to come before connectChat, which starts the program.
    if (!option)
        program_->presetSetting(QStringLiteral("SystemNotifications"), QStringLiteral("0"));
    connectChat();
    QCOMPARE(options().systemNotifications(), option);
    server_.sendText(QStringLiteral("#Pbob;alice;сам"));
    QTRY_VERIFY(popup()->isVisible());
    QCOMPARE(popup()->headerText(), QStringLiteral("alice"));
    QCOMPARE(popup()->messageText(), QStringLiteral("сам"));
    // In the row without a service the pointer is null and there is nothing to ask.
    if (service_)
        QVERIFY(service_->calls.isEmpty());
}

int main(int argc, char** argv) {
    PrivateSessionBus privateBus;
    bus = &privateBus;
    // Comes before QApplication, so that nothing in the application can have connected to another
    // session bus first. As privateBus is declared first, it also outlives the application.
    privateBus.startForApplication();
    QApplication app(argc, argv);
    tst_Notifications test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notifications.moc"
