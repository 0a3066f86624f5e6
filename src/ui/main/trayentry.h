#pragma once

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The program's entry in the desktop's tray (a StatusNotifierItem, or the X11 tray), made
// only where the desktop has a tray: the program's icon, marked while messages are unread,
// with their count in its tool tip; a click asks for the window, its menu offers "Открыть"
// and "Выход". Where there is no tray, nothing is made and nothing changes.
class TrayEntry : public QObject {
    Q_OBJECT
public:
    explicit TrayEntry(QObject* parent = nullptr);

    // Makes the entry if the desktop has a tray by now (it may appear after the start).
    void appearIfTrayAvailable();
    bool isShown() const { return tray_ != nullptr; }

    void setUnread(int count);
    int unread() const { return unread_; }

    // The entry's tool tip and icon for a count of unread messages.
    static QString toolTipFor(int unread);
    static QIcon iconFor(int unread);

signals:
    void openRequested();
    void exitRequested();

private:
    void update();

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    int unread_ = 0;
};
