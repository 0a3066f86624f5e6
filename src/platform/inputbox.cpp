#include "platform/inputbox.h"

#include "platform/fixeddialog.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLayout>

QString inputBox(QWidget* parent, const QString& title, const QString& prompt,
                 const QString& proposed) {
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(proposed);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QCoreApplication::translate("inputBox", "OK"));
    dialog.setCancelButtonText(QCoreApplication::translate("inputBox", "Отмена"));
    clearDialogButtonIcons(&dialog);
    // Wide enough for its title, and the prompt and field stretch with it.
    dialog.setMinimumWidth(minimumWidthForTitle(title, dialog.font()));
    // Its own layout would keep the height fixed but the width free; the box keeps the size
    // it opens at instead, wide enough for its title.
    if (dialog.layout())
        dialog.layout()->setSizeConstraint(QLayout::SetNoConstraint);
    keepFixedSize(&dialog);
    if (dialog.exec() == QDialog::Accepted)
        return dialog.textValue();
    return proposed;
}
