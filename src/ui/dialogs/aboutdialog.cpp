/*
 * Builds a fixed-size window of styled text lines and makes one of them, the site address, act as
 * a link. The constructor lays everything out from top to bottom and installs the dialog itself as
 * event filter on the site label, so hovering and clicking are handled in eventFilter rather than
 * in a label subclass. The version text starts in versionCaption, goes into a label, and is read
 * back from that label by version. Each showing centres the window first, and Esc is swallowed
 * before QDialog sees it.
 */
#include "ui/dialogs/aboutdialog.h"

#include "core/version.h"
#include "platform/fixeddialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
const QColor kTextColour(0x3B, 0x5A, 0x82);
const char* const kSite = "https://tolvane.example.org/";

// The new label belongs to the given parent, which deletes it. Colour goes through the palette's
// WindowText role, which QLabel draws its text with, so no style sheet is needed here.
QLabel* aboutLabel(const QString& text, QWidget* parent, int pointSize = 8, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kTextColour);
    label->setPalette(palette);
    return label;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setUpFixedDialog(this, QStringLiteral("AboutChatF"), tr("О программе"), QSize(360, 189));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(aboutLabel(QStringLiteral("Tolvane"), this, 14, true));
    titleRow->addStretch(1);
    versionLabel_ = aboutLabel(versionCaption(), this, 10, true);
    versionLabel_->setObjectName(QStringLiteral("LabelVersion"));
    versionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleRow->addWidget(versionLabel_);
    layout->addLayout(titleRow);
    layout->addWidget(separator(this));
    layout->addWidget(aboutLabel(tr("Автор: команда разработчиков Tolvane"), this));
    auto* contacts = new QHBoxLayout;
    contacts->addWidget(aboutLabel(QStringLiteral("E-mail: team@tolvane.example.org"), this));
    contacts->addStretch(1);
    contacts->addWidget(aboutLabel(QStringLiteral("ICQ: 412-867-309"), this));
    layout->addLayout(contacts);
    QLabel* thanks =
        aboutLabel(tr("Спасибо всем, кто проверял эту версию и присылал отзывы: без вас "
                      "программа не стала бы такой, какая она есть."),
                   this);
    thanks->setWordWrap(true);
    // What space the lines leave goes around the acknowledgement, not between every line.
    layout->addStretch(1);
    layout->addWidget(thanks);
    // Made without aboutLabel, so it keeps the default font and colour. The pointer is assigned
    // before the filter is installed, because eventFilter recognises the label by comparing with
    // it.
    siteLabel_ = new QLabel(QLatin1String(kSite), this);
    siteLabel_->setObjectName(QStringLiteral("LabelSite"));
    siteLabel_->setTextFormat(Qt::PlainText);
    siteLabel_->setCursor(Qt::PointingHandCursor);
    // Without this attribute Qt sends the label no HoverEnter or HoverLeave events, only Enter and
    // Leave.
    siteLabel_->setAttribute(Qt::WA_Hover);
    siteLabel_->installEventFilter(this);
    layout->addWidget(siteLabel_);
    // The second of two equal stretches: 20 spare pixels would be split into 10 above the
    // acknowledgement and 10 below the site line.
    layout->addStretch(1);
    layout->addWidget(separator(this));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(aboutLabel(QStringLiteral("© Tolvane, 2026"), this, 8, true));
    bottom->addStretch(1);
    okButton_ = new QPushButton(tr("OK"), this);
    okButton_->setObjectName(QStringLiteral("sButton1"));
    okButton_->setDefault(true);
    bottom->addWidget(okButton_);
    layout->addLayout(bottom);

    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == siteLabel_) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::HoverEnter:
            siteLabel_->setStyleSheet(QStringLiteral("color: red;"));
            break;
        case QEvent::Leave:
        case QEvent::HoverLeave:
            // An empty style sheet removes the red and brings the label back to its palette
            // colour.
            siteLabel_->setStyleSheet(QString());
            break;
        case QEvent::MouseButtonRelease:
            QDesktopServices::openUrl(QUrl(QLatin1String(kSite)));
            // Returning true ends the handling here, so the label itself does not get the release;
            // the hover cases break out and still reach it.
            return true;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The macro must expand to a string literal, as QStringLiteral accepts nothing else.
QString AboutDialog::versionCaption() {
    return QStringLiteral(TOLVANE_VERSION);
}

QString AboutDialog::version() const {
    return versionLabel_->text();
}

void AboutDialog::showEvent(QShowEvent* event) {
    centreOnScreen(this);
    QDialog::showEvent(event);
}

void AboutDialog::keyPressEvent(QKeyEvent* event) {
    // Esc does not close the dialog; Enter presses "OK".
    if (event->key() == Qt::Key_Escape) {
        // QDialog rejects on Esc, so returning before the base call is what keeps the window open.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
