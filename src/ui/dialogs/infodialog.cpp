/*
 * Shows the user's nick, the server's host and port, and whether the user is banned from the chat
 * there. The caller puts the texts in through the setters; the ban is looked up in the options
 * each time the dialog is shown, from the host and port labels. The server therefore has to be set
 * before the dialog is shown, or the answer is for the one set earlier.
 */
#include "ui/dialogs/infodialog.h"

#include "platform/errorbox.h"
#include "platform/fixeddialog.h"
#include "ui/options/options.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QColor kLabelColour(0x3B, 0x5A, 0x82);

// Plain text is forced because QLabel otherwise detects markup: a nick such as "<b>x</b>" is shown
// as typed. Captions pass no object name; the four values do.
QLabel* infoLabel(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (name)
        label->setObjectName(QLatin1String(name));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kLabelColour);
    label->setPalette(palette);
    return label;
}

} // namespace

// The options are kept by reference and must outlive the dialog. The values given below are only
// starting texts, shown until the setters or showBan replace them.
InfoDialog::InfoDialog(const Options& options, QWidget* parent)
    : QDialog(parent), options_(options) {
    setUpFixedDialog(this, QStringLiteral("InfoF"), tr("Сведения"), QSize(240, 182));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(6);

    // Two groups of two rows; the captions of both groups share one column width, so that
    // the four values line up.
    QList<QLabel*> captions;
    // Builds one box and stores its two value labels in the members whose addresses are passed in.
    // Its captions are also collected, because their common width is known only when both groups
    // exist.
    auto group = [this, layout, &captions](const QString& title, const QString& caption1,
                                           QLabel** value1, const char* name1, const QString& text1,
                                           const QString& caption2, QLabel** value2,
                                           const char* name2, const QString& text2) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        grid->setContentsMargins(8, 4, 8, 6);
        grid->setHorizontalSpacing(6);
        grid->setVerticalSpacing(4);
        *value1 = infoLabel(text1, box, name1);
        *value2 = infoLabel(text2, box, name2);
        // A long nick or host is cut at the group's edge rather than widening the dialog.
        for (QLabel* value : {*value1, *value2})
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QLabel* first = infoLabel(caption1, box);
        QLabel* second = infoLabel(caption2, box);
        captions << first << second;
        grid->addWidget(first, 0, 0);
        grid->addWidget(*value1, 0, 1);
        grid->addWidget(second, 1, 0);
        grid->addWidget(*value2, 1, 1);
        // The value column takes all the spare width, while the captions keep theirs.
        grid->setColumnStretch(1, 1);
        layout->addWidget(box);
    };
    group(tr("Пользователь"), tr("Ник:"), &nickLabel_, "lnick", QStringLiteral("User"),
          tr("Бан чата:"), &banLabel_, "lban", tr("нет"));
    group(tr("Подключение"), tr("Хост:"), &hostLabel_, "lhost", QStringLiteral("localhost"),
          tr("Порт:"), &portLabel_, "lport", QStringLiteral("2009"));
    // The widest caption sets the minimum for all four: with hints of 30, 62, 34 and 38 pixels,
    // each becomes 62.
    int captionWidth = 0;
    for (QLabel* caption : captions)
        captionWidth = qMax(captionWidth, caption->sizeHint().width());
    for (QLabel* caption : captions)
        caption->setMinimumWidth(captionWidth);
    layout->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    closeButton_ = new QPushButton(tr("Закрыть"), this);
    closeButton_->setObjectName(QStringLiteral("sButton1"));
    row->addWidget(closeButton_);
    layout->addLayout(row);

    connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
}

// The labels are the only place the server is kept, so the port is turned back into a number here;
// text that is no number gives 0.
void InfoDialog::showBan() {
    // A ban holds only on the server that gave it: the one shown here is asked about.
    banLabel_->setText(
        options_.bannedOn(hostLabel_->text(), portLabel_->text().toInt()) ? tr("да") : tr("нет"));
}

void InfoDialog::setNick(const QString& nick) {
    nickLabel_->setText(nick);
}

// Does not look up the ban again; a dialog already open keeps its answer until it is next shown.
void InfoDialog::setServer(const QString& host, const QString& port) {
    hostLabel_->setText(host);
    portLabel_->setText(port);
}

// The ban and the position are settled before the base class handles the event.
void InfoDialog::showEvent(QShowEvent* event) {
    guarded([this] { showBan(); });
    centreOnScreen(this);
    QDialog::showEvent(event);
}

void InfoDialog::keyPressEvent(QKeyEvent* event) {
    // Esc does not close the dialog; only its button and its close box do.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the key without calling the base keeps QDialog from rejecting the dialog and
        // stops the key from going on to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
