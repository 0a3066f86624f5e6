#pragma once

#include <QSize>
#include <QString>

class QDialog;
class QFont;
class QWidget;

// The program's small dialogs: a fixed client size, a title and a close box but no
// maximise button, modal, in Tahoma 8 point. Their buttons show no style icons.
void setUpFixedDialog(QDialog* dialog, const QString& objectName, const QString& title,
                      QSize clientSize);

// Window flags of a dialog whose size the user cannot change: title, system menu and close
// box, no minimise or maximise button.
Qt::WindowFlags fixedDialogFlags();

// Removes the icons that some styles and desktop themes put on the buttons of a dialog's
// button box (green ticks, red crosses), so every dialog button looks alike. Buttons added
// later are cleared as well.
void clearDialogButtonIcons(QWidget* dialog);

// The width a window needs so that the window manager can show its whole title: the
// title in a bold title-bar font plus room for the frame's icon and buttons.
int minimumWidthForTitle(const QString& title, const QFont& font);

// Makes a window of fixed size look fixed to the window manager each time it is shown: its
// size is held (minimum and maximum equal to the size it is shown at, so the size hints say
// so), and on X11 its Motif functions name neither resizing nor maximising. Window managers
// that draw their buttons from these (openbox among them) then offer no maximise button.
void keepFixedSize(QWidget* window);

// Puts a window in the middle of the screen its owner is on.
void centreOnScreen(QWidget* window);
