#include "platform/fixeddialog.h"

#include <QDialog>
#include <QScreen>

void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title,
                      QSize clientSize)
{
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint);
    dialog->setFixedSize(clientSize);
    dialog->setModal(true);
    QFont base(QStringLiteral("Tahoma"));
    base.setPointSize(8);
    dialog->setFont(base);
}

void centreOnScreen(QWidget* window)
{
    QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : window;
    QScreen* screen = owner->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}
