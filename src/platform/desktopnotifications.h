#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>

// The desktop's notification service (org.freedesktop.Notifications on the session bus).
// Each notification replaces the one shown before, carries the program's icon and offers
// a default action; invoking it is reported. The calls are asynchronous: where the service is
// missing or refuses, a fallback given with the notification runs instead.
//
// The body is shown as plain text: where the service reads markup in it, the text is escaped.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();

    explicit DesktopNotifications(QObject* parent = nullptr);

    void setApplicationName(const QString& name) { appName_ = name; }
    // The icon sent with each notification, as the name of the installed icon and as a
    // picture (for services that find no such icon).
    void setIcon(const QString& iconName, const QIcon& icon);

    // Whether a session bus is there to ask at all.
    static bool sessionBusConnected();

    // Sends a notification with a summary and a body. When the service is missing or
    // answers with an error, fallback runs (later, from the event loop).
    void show(const QString& summary, const QString& body, std::function<void()> fallback);

signals:
    // The default action of the last notification was invoked.
    void activated();

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onActivationToken(uint id, const QString& token);
    void onClosed(uint id, uint reason);

private:
    void listen();
    void send(const QString& summary, const QString& body, std::function<void()> fallback);

    QString appName_;
    QString iconName_;
    QIcon icon_;
    uint lastId_ = 0;
    bool listening_ = false; // the service's signals are connected (at the first notification)
    // Whether the service reads markup in the body; asked once per service.
    enum class Markup { Unknown, Yes, No } markup_ = Markup::Unknown;
};
