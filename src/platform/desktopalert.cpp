#include "platform/desktopalert.h"

#include "platform/desktopsession.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 260;
constexpr int kMarginX = 10;
constexpr int kMarginY = 8;
constexpr int kSpacing = 4;

const QColor kText(0x1e, 0x2b, 0x40);
const QColor kBackground(0xf4, 0xf8, 0xfd);
const QColor kBorder(0x7a, 0x9c, 0xc6);

QFont alertFont(bool bold) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(bold ? 9 : 8);
    font.setBold(bold);
    return font;
}

// Only a few lines of the longest message are shown; the rest is not laid out at all.
constexpr int kMaxLaidOutChars = 2000;

} // namespace

DesktopAlert::DesktopAlert(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      header_(new QLabel(QStringLiteral("Tolvane"), this)), message_(new QLabel(this)),
      hideTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("DesktopAlert"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_StyledBackground);

    // A widget's own style sheet wins over the application's whatever the selectors, so
    // these rules hold under every skin. They name the class, not the object, because the
    // owner gives the pop-up its own object name.
    setStyleSheet(
        QStringLiteral("DesktopAlert { background-color: %1; border: 1px solid %3; }"
                       "DesktopAlert QLabel { color: %2; background: transparent; border: none;"
                       " padding: 0px; margin: 0px; font-family: Tahoma; font-size: 8pt;"
                       " font-weight: normal; font-style: normal; }"
                       "DesktopAlert QLabel#AlertHeader { font-size: 9pt; font-weight: bold; }")
            .arg(kBackground.name(), kText.name(), kBorder.name()));

    header_->setFont(alertFont(true));
    header_->setTextFormat(Qt::PlainText);
    header_->setObjectName(QStringLiteral("AlertHeader"));
    message_->setFont(alertFont(false));
    message_->setTextFormat(Qt::PlainText);
    // The lines are broken here, not by the label, so that a word longer than the width is
    // broken too and the last line can end in "…".
    message_->setWordWrap(false);
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setObjectName(QStringLiteral("AlertMessage"));
    message_->setCursor(Qt::PointingHandCursor);
    message_->installEventFilter(this);

    const int headerHeight = QFontMetrics(alertFont(true)).height();
    const int messageHeight = QFontMetrics(alertFont(false)).lineSpacing() * maxMessageLines();
    message_->setFixedSize(kWidth - 2 * kMarginX, messageHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
    layout->setSpacing(kSpacing);
    layout->addWidget(header_);
    layout->addWidget(message_);
    layout->addStretch(1);
    setFixedSize(kWidth, std::max(96, 2 * kMarginY + headerHeight + kSpacing + messageHeight + 2));
    hideTimer_->setSingleShot(true);
    connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void DesktopAlert::setHeaderText(const QString& text) {
    header_->setText(text);
}

QString DesktopAlert::headerText() const {
    return header_->text();
}

void DesktopAlert::setMessageText(const QString& text) {
    messageText_ = text;
    layOutMessage();
}

QStringList DesktopAlert::shownMessageLines() const {
    return shownLines_;
}

void DesktopAlert::layOutMessage() {
    const QFont font = alertFont(false);
    const QFontMetrics metrics(font);
    const int width = message_->width();
    QString text = messageText_.left(kMaxLaidOutChars);
    // Line breaks of the message are kept; other control characters would show as boxes.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    if (text.isEmpty()) {
        shownLines_.clear();
        message_->clear();
        return;
    }
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxMessageLines()) {
            more = true;
            break;
        }
        QString piece = text.mid(line.textStart(), line.textLength());
        while (!piece.isEmpty() && (piece.back().isSpace() || piece.back() == QChar::LineSeparator))
            piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    more = more || messageText_.size() > kMaxLaidOutChars;
    if (more && !lines.isEmpty()) {
        // The last shown line makes room for the ellipsis.
        const QString ellipsis = QStringLiteral("…");
        QString last = lines.back();
        while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width)
            last.chop(1);
        while (!last.isEmpty() && last.back().isSpace())
            last.chop(1);
        lines.back() = last + ellipsis;
    }
    shownLines_ = lines;
    message_->setText(lines.join(QLatin1Char('\n')));
}

void DesktopAlert::placeAtCorner() {
    // A Wayland client knows no screen positions: the pop-up is placed relative to the
    // window it belongs to, at that window's lower right corner.
    if (desktopsession::isWayland() && parentWidget()) {
        const QRect owner = parentWidget()->window()->geometry();
        move(owner.right() - width() - 8, owner.bottom() - height() - 8);
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    move(area.right() - width() - 8, area.bottom() - height() - 8);
}

void DesktopAlert::execute() {
    placeAtCorner();
    show();
    raise();
    hideTimer_->start(displayTime_);
}

bool DesktopAlert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == message_ && event->type() == QEvent::MouseButtonRelease) {
        emit messageClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DesktopAlert::mousePressEvent(QMouseEvent* event) {
    // A click elsewhere on the pop-up just closes it.
    QWidget::mousePressEvent(event);
    hide();
}
