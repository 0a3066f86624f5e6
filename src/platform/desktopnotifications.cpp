#include "platform/desktopnotifications.h"

#include "platform/desktopsession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QStringList>
#include <QVariantMap>

namespace {

// The picture of a notification, as the service's "image-data" hint carries it.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha
             << image.bitsPerSample << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >>
        image.bitsPerSample >> image.channels >> image.data;
    argument.endStructure();
    return argument;
}

NotificationImage imageOf(const QIcon& icon) {
    const QImage picture =
        icon.pixmap(QSize(48, 48)).toImage().convertToFormat(QImage::Format_RGBA8888);
    NotificationImage image;
    image.width = picture.width();
    image.height = picture.height();
    image.rowStride = int(picture.bytesPerLine());
    image.data = QByteArray(reinterpret_cast<const char*>(picture.constBits()),
                            qsizetype(picture.sizeInBytes()));
    return image;
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

QString DesktopNotifications::serviceName() {
    return QStringLiteral("org.freedesktop.Notifications");
}
QString DesktopNotifications::objectPath() {
    return QStringLiteral("/org/freedesktop/Notifications");
}
QString DesktopNotifications::interfaceName() {
    return QStringLiteral("org.freedesktop.Notifications");
}

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

// The session bus is reached at the first notification, not at start: connecting starts
// D-Bus's own thread (and on X11 without a bus address may even launch a bus). The service's
// signals only ever concern notifications sent from here, so listening from the first one
// on misses none: the match rules go out on the connection before that first call.
void DesktopNotifications::listen() {
    if (listening_)
        return;
    listening_ = true;
    qDBusRegisterMetaType<NotificationImage>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("ActivationToken"),
                this, SLOT(onActivationToken(uint, QString)));
    bus.connect(serviceName(), objectPath(), interfaceName(), QStringLiteral("NotificationClosed"),
                this, SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::setIcon(const QString& iconName, const QIcon& icon) {
    iconName_ = iconName;
    icon_ = icon;
}

bool DesktopNotifications::sessionBusConnected() {
    return QDBusConnection::sessionBus().isConnected();
}

void DesktopNotifications::show(const QString& summary, const QString& body,
                                std::function<void()> fallback) {
    listen();
    if (!sessionBusConnected()) {
        fallback();
        return;
    }
    if (markup_ != Markup::Unknown) {
        send(summary, body, std::move(fallback));
        return;
    }
    // First ask whether the body is read as markup.
    QDBusMessage ask = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(),
                                                      QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, summary, body, fallback = std::move(fallback)](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QStringList> reply = *call;
                if (reply.isError()) {
                    fallback();
                    return;
                }
                markup_ =
                    reply.value().contains(QLatin1String("body-markup")) ? Markup::Yes : Markup::No;
                send(summary, body, fallback);
            });
}

void DesktopNotifications::send(const QString& summary, const QString& body,
                                std::function<void()> fallback) {
    QVariantMap hints;
    if (!icon_.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageOf(icon_)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.example.tolvane"));
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName(), objectPath(), interfaceName(),
                                                       QStringLiteral("Notify"));
    call << appName_ << lastId_ << iconName_ << summary
         << (markup_ == Markup::Yes ? body.toHtmlEscaped() : body)
         << QStringList{QStringLiteral("default"), tr("Открыть")} << hints
         << qint32(-1); // the service's own display time
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, fallback = std::move(fallback)](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    // Another service may come later; it is asked about markup afresh.
                    markup_ = Markup::Unknown;
                    fallback();
                    return;
                }
                lastId_ = reply.value();
            });
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
    if (id == lastId_ && id != 0 && action == QLatin1String("default"))
        emit activated();
}

void DesktopNotifications::onActivationToken(uint id, const QString& token) {
    // A Wayland compositor lets the window that presents this token take the focus.
    if (id == lastId_ && id != 0)
        desktopsession::setActivationToken(token);
}

void DesktopNotifications::onClosed(uint id, uint) {
    // The next one is a new notification, not a replacement of one no longer shown.
    if (id == lastId_)
        lastId_ = 0;
}
