/*
 * Keeps one icon in the desktop tray and redraws its picture and tool tip whenever the count of
 * unread messages changes. Everything hangs on tray_: while it is null a new count is only stored,
 * and the count is shown once the entry is made. Clicks and menu choices leave as signals, so the
 * window itself is never touched from here.
 */
#include "ui/main/trayentry.h"

#include "platform/svgicon.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

TrayEntry::TrayEntry(QObject* parent) : QObject(parent) {
    appearIfTrayAvailable();
}

// A repeated call does no harm: once tray_ is set it returns before a second menu or icon is made.
void TrayEntry::appearIfTrayAvailable() {
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("TrayMenu"));
    QAction* open = menu_->addAction(tr("Открыть"));
    open->setObjectName(QStringLiteral("TrayOpen"));
    QAction* exit = menu_->addAction(tr("Выход"));
    exit->setObjectName(QStringLiteral("TrayExit"));
    connect(open, &QAction::triggered, this, &TrayEntry::openRequested);
    connect(exit, &QAction::triggered, this, &TrayEntry::exitRequested);
    // The menu can't be a child of this object, as a widget's parent must be a widget, and the
    // tray icon takes no ownership of it, so it is deleted by this connection.
    connect(this, &QObject::destroyed, menu_, &QObject::deleteLater);

    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("TrayIcon1"));
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    emit openRequested();
            });
    // Sets the picture before show(), using any count stored while there was no tray.
    update();
    tray_->show();
}

void TrayEntry::setUnread(int count) {
    if (count == unread_)
        return;
    unread_ = count;
    update();
}

QString TrayEntry::toolTipFor(int unread) {
    if (unread <= 0)
        return QStringLiteral("Tolvane");
    return tr("Tolvane: непрочитанных сообщений: %1").arg(unread);
}

QIcon TrayEntry::iconFor(int unread) {
    QIcon base = svgIcon(QStringLiteral(":/resources/icons/tolvane.svg"));
    if (unread <= 0)
        return base;
    // A red mark with the count in the lower right corner, at every size the tray asks for.
    QIcon marked;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap picture = base.pixmap(QSize(size, size));
        picture.setDevicePixelRatio(1.0);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // At size 16 the mark is 9.6 wide and starts at 6.4; its digits would be int(5.95) = 5
        // pixels high and are raised to 6.
        const qreal mark = size * 0.6;
        const QRectF circle(size - mark, size - mark, mark, mark);
        painter.setPen(QPen(Qt::white, qMax(1.0, size / 24.0)));
        painter.setBrush(QColor(0xd9, 0x22, 0x22));
        painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setPixelSize(qMax(6, int(mark * 0.62)));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(circle, Qt::AlignCenter,
                         unread > 99 ? QStringLiteral("99+") : QString::number(unread));
        painter.end();
        marked.addPixmap(picture);
    }
    return marked;
}

void TrayEntry::update() {
    if (!tray_)
        return;
    tray_->setIcon(iconFor(unread_));
    tray_->setToolTip(toolTipFor(unread_));
}
