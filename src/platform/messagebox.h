#pragma once

#include <QPointer>
#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// Every message box of the program goes through here: modal, one OK button, and always
// plain text, because much of what is shown comes from the server and Qt would otherwise
// guess rich text from it.
namespace msgbox {

enum class Icon { None, Information, Warning, Error };

struct Shown {
    QString text;
    QString title;
    Icon icon;
    QMessageBox* box; // open while the observer runs; accept() it to answer
};

// Shows the box and waits for OK (a nested event loop runs meanwhile). The box belongs to
// the window the user is looking at (see owner()) and stays above it. With opened, the
// caller holds the box while it is open (it becomes null once the box is gone), so that it
// can tell whether the box is still open and close it itself.
//
// Each open box runs its own nested loop, in which the next received command may open the
// next box: at most kMaxOpenBoxes are open at once. While that many are open a further box
// is not shown (its caller goes on as if it had been answered, opened stays null) but
// counted; once the last box is closed the not-shown reporter hears how many were left out.
void show(QWidget* parent, const QString& text, const QString& title, Icon icon = Icon::None,
          QPointer<QMessageBox>* opened = nullptr);
constexpr int kMaxOpenBoxes = 8;
// Boxes open now (both kinds).
int openBoxes();
using NotShownReporter = std::function<void(int notShown)>;
void setNotShownReporter(NotShownReporter reporter);

// A box shows at most this many characters of its text, then "…" and how much was left
// out: a long text would take the layout seconds or minutes.
constexpr int kMaxBoxText = 4000;
QString shownText(const QString& text);

// Asks a question with two buttons, the first the answer that goes ahead and the second,
// the default and Esc, the one that does not. Returns whether the first was pressed. A
// question is always shown, whatever else is open.
bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon,
         const QString& goAhead, const QString& holdBack);

// The window a box shown for parent belongs to: an open modal dialog first, since it blocks
// every other window; then parent's window when it is on the screen; then the active
// window; then the program's main window. A box with no visible owner would be transient
// for no window of ours and could open behind a window that stays on top.
QWidget* owner(QWidget* parent);
// The program's main window, the owner of last resort.
void setMainWindow(QWidget* window);

// From now on no box is shown: the program is ending on a signal (a logout) and nobody may
// be there to answer. A box's text goes to the standard error output and its caller goes on
// as if it had been answered; a question gets the answer that does not go ahead.
void stopShowing();

// The application's title, used where a box has no title of its own.
QString applicationTitle();

// Tests observe every box once it is on screen. The observer may accept it at once or keep
// it open and accept it later. Without an observer the user answers.
using Observer = std::function<void(const Shown&)>;
void setObserver(Observer installed);

} // namespace msgbox
