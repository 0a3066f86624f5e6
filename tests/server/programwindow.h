#pragma once

// The program's own main window driven as a user does, in a room of the real tolvane-server.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include "platform/clientsocket.h"
#include "testsupport.h"
#include "ui/main/connection.h"
#include "ui/main/contactlist.h"
#include "ui/main/mainwindow.h"

// Bound of every wait: generous, so that a loaded machine (or a sanitizer build) passes.
constexpr int kWait = 30000;

template <typename T> T* mainControl(const char* name) {
    T* found = control<T>(name);
    Q_ASSERT(found);
    return found;
}

// The nicks of the contact list, in its order.
inline QStringList roster() {
    QStringList nicks;
    auto* list = mainControl<QTreeWidget>("ListView1");
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        nicks << list->topLevelItem(i)->text(0);
    return nicks;
}

// Picks the contact with this nick in the list and waits until it is the selected one.
inline bool selectContact(const QString& nick) {
    auto* list = mainControl<QTreeWidget>("ListView1");
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && !row; ++i)
        if (list->topLevelItem(i)->text(0) == nick)
            row = list->topLevelItem(i);
    if (!row)
        return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    return QTest::qWaitFor([&] { return mainWindow()->contacts().selectedContact() == nick; },
                           kWait);
}

// Opens the program's chat connection to the server with this nick; the window answers the
// nick and version requests by itself.
inline void openAs(const QString& nick, quint16 port) {
    mainWindow()->connection().setNick(nick);
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(port);
    chatSocket()->open();
}

inline void sendFromTheWindow(const QString& text) {
    mainControl<QPlainTextEdit>("Edit1")->setPlainText(text);
    mainControl<QPushButton>("Button1")->click();
}
