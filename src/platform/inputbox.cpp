#include "platform/inputbox.h"

#include <QInputDialog>

QString InputBox(QWidget* parent, const QString& title, const QString& prompt,
                 const QString& proposed)
{
    QInputDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("InputBox"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(proposed);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Отмена"));
    if (dialog.exec() == QDialog::Accepted)
        return dialog.textValue();
    return proposed;
}
