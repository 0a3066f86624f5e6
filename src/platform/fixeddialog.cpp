#include "platform/fixeddialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QObject>
#include <QScreen>
#include <QVariant>

namespace {

void clearIcons(QWidget* dialog) {
    for (QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
        for (QAbstractButton* button : box->buttons()) {
            if (!button->icon().isNull())
                button->setIcon(QIcon());
        }
    }
}

// Clears the icons once more whenever the dialog is shown or restyled, since a button box
// gives each standard button it creates the style's icon, and some dialogs create theirs
// only when first shown.
class ButtonIconCleaner : public QObject {
public:
    explicit ButtonIconCleaner(QWidget* dialog) : QObject(dialog) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            clearIcons(static_cast<QWidget*>(watched));
        return false;
    }
};

} // namespace

Qt::WindowFlags fixedDialogFlags() {
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
           Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title,
                      QSize clientSize) {
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(fixedDialogFlags());
    dialog->setFixedSize(clientSize);
    dialog->setModal(true);
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(8);
    dialog->setFont(base);
    clearDialogButtonIcons(dialog);
}

void clearDialogButtonIcons(QWidget* dialog) {
    clearIcons(dialog);
    static const char* const kCleaned = "tolvanePlainDialogButtons";
    if (!dialog->property(kCleaned).toBool()) {
        dialog->setProperty(kCleaned, true);
        dialog->installEventFilter(new ButtonIconCleaner(dialog));
    }
}

int minimumWidthForTitle(const QString& title, const QFont& font) {
    // Window managers draw titles bold and usually larger than dialog text.
    QFont titleFont = font;
    titleFont.setBold(true);
    if (titleFont.pointSizeF() > 0 && titleFont.pointSizeF() < 10)
        titleFont.setPointSizeF(10);
    const QFontMetrics metrics(titleFont);
    // The frame's icon on the left, its close (and other) buttons on the right, and the
    // gaps between them, each about one title-bar height.
    const int frame = 5 * metrics.height() + 24;
    return metrics.horizontalAdvance(title) + frame;
}

void centreOnScreen(QWidget* window) {
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : window;
    QScreen* screen = owner->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
