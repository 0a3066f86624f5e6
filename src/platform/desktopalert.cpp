#include "platform/desktopalert.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

DesktopAlert::DesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      header_(new QLabel(QStringLiteral("Tolvane"), this)), message_(new QLabel(this)),
      hideTimer_(new QTimer(this))
{
    setObjectName(QStringLiteral("DesktopAlert"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(260, 96);
    setStyleSheet(QStringLiteral(
        "#DesktopAlert { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #fdfeff,"
        " stop:1 #dfeaf7); border: 1px solid #7a9cc6; }"
        "QLabel { color: #22324a; background: transparent; }"));
    QFont headerFont(QStringLiteral("Tahoma"));
    headerFont.setPointSize(9);
    headerFont.setBold(true);
    header_->setFont(headerFont);
    header_->setTextFormat(Qt::PlainText);
    header_->setObjectName(QStringLiteral("AlertHeader"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setObjectName(QStringLiteral("AlertMessage"));
    message_->setCursor(Qt::PointingHandCursor);
    message_->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(header_);
    layout->addWidget(message_, 1);
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void DesktopAlert::setHeaderText(const QString& text) { header_->setText(text); }
QString DesktopAlert::headerText() const { return header_->text(); }
void DesktopAlert::setMessageText(const QString& text)
{
    // A long message is cut so that the pop-up keeps its size.
    message_->setText(text.size() > 300 ? text.left(300) + QStringLiteral("…") : text);
}
QString DesktopAlert::messageText() const { return message_->text(); }

void DesktopAlert::placeAtCorner()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - 8, area.bottom() - height() - 8);
}

void DesktopAlert::execute()
{
    placeAtCorner();
    show();
    raise();
    hideTimer_->start(displayTime_);
}

bool DesktopAlert::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == message_ && event->type() == QEvent::MouseButtonRelease) {
        emit messageClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopAlert::mousePressEvent(QMouseEvent* event)
{
    // A click elsewhere on the pop-up just closes it.
    QWidget::mousePressEvent(event);
    hide();
}
