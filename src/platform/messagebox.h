#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// Every message box of the program goes through here: modal, one OK button (a question:
// "Да" and "Нет"), and always plain text, because much of what is shown comes from the
// server and Qt would otherwise guess rich text from it.
namespace msgbox {

enum class Icon { None, Information, Warning, Error };

struct Shown {
    QString text;
    QString title;
    Icon icon;
    QMessageBox* box; // open while the observer runs; accept() it to answer
};

// Shows the box and waits for OK (a nested event loop runs meanwhile).
void show(QWidget* parent, const QString& text, const QString& title, Icon icon = Icon::None);

// Asks a question and waits for the answer: true for "Да", false for "Нет" or a box closed
// otherwise (an observer's accept() included).
bool ask(QWidget* parent, const QString& text, const QString& title, Icon icon = Icon::None);

// The application's title, used where a box has no title of its own.
QString applicationTitle();

// Tests observe every box once it is on screen. The observer may accept it at once or keep
// it open and accept it later. Without an observer the user answers.
using Observer = std::function<void(const Shown&)>;
void setObserver(Observer observer);

} // namespace msgbox
