// The program as bench/peers runs it against a chat client peer: its windows shown (the same
// start-up as the program's, with the program folder and store in a temporary folder and
// sound cues recorded instead of played), connected to 127.0.0.1:PORT as NICK, running until
// it is ended. The runner measures its CPU from outside.
//
// peer_client PORT NICK
#include "testsupport.h"

#include "platform/clientsocket.h"
#include "ui/main/connection.h"
#include "ui/main/mainwindow.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: peer_client PORT NICK\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    ProgramFixture program;
    program.start();
    mainWindow()->connection().setNick(QString::fromLocal8Bit(argv[2]));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(std::atoi(argv[1]));
    chatSocket()->open();
    return app.exec();
}
