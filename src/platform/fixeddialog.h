#pragma once

#include <QSize>
#include <QString>

class QDialog;
class QWidget;

// The program's small dialogs: a fixed client size, a title and a close box, modal, in
// Tahoma 8 point.
void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title,
                      QSize clientSize);

// Puts a window in the middle of the screen its owner is on.
void centreOnScreen(QWidget* window);
