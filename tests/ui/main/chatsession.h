#pragma once

// Helpers of the main window tests that talk to the fake chat server: connecting the way the
// user does, and waiting for commands that show nothing.

#include "testsupport.h"

#include "app/application.h"
#include "core/cp1251.h"
#include "platform/clientsocket.h"
#include "ui/main/mainwindow.h"

#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

const QString kNick = QStringLiteral("bob");

// The fake server writes small commands one after another. With Nagle's algorithm a write
// made while the previous segment still awaits the client's (delayed) acknowledgement is held
// back and then sent glued to the next one, so two commands would arrive as one read. The
// listening socket gets TCP_NODELAY, which every accepted connection inherits on Linux.
bool sendWithoutDelay(const FakeServer& server) {
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != server.port())
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
            continue;
        const int on = 1;
        return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    }
    return false;
}

// Connects the way the user does, through the connect dialog, so that the own nick,
// the client version and the Connect/Disconnect buttons are set by the program itself.
bool connectViaDialog(FakeServer& server, const QString& nick = kNick) {
    if (!sendWithoutDelay(server))
        return false;
    answerConnectDialog(server.port(), nick);
    control<QToolButton>("Button2")->click();
    QElapsedTimer clock;
    clock.start();
    while (!chatSocket()->isOpen() && clock.elapsed() < 5000)
        QTest::qWait(5);
    return chatSocket()->isOpen() && server.waitForClient();
}

// A command that has no visible effect gives the test nothing to wait for; this gives the
// client time to take it by itself, then proves it is still answering, one read at a time.
bool settled(FakeServer& server, const QString& nick = kNick) {
    pump(50);
    server.take();
    server.sendText(QStringLiteral("#N"));
    const bool answered = server.waitForBytes(cp1251::encode(QStringLiteral("#N") + nick));
    pump(20);
    return answered && server.take() == cp1251::encode(QStringLiteral("#N") + nick);
}

} // namespace
