/*
 * Turns the argument list into a Request and builds the two texts that can answer one. The list is
 * walked once, left to right, and the first help option, version option or bad port ends the walk,
 * so "--help --chat-port x" asks for help while the reverse order is an error. Nothing is printed
 * here and no state is kept between calls.
 */
#include "app/commandline.h"

#include "core/localserver.h"
#include "core/version.h"

namespace commandline {

namespace {
// A port option's value, from "--name=N" or the next argument.
bool takePort(const QStringList& arguments, qsizetype& i, const QString& name, int* port,
              QString* error) {
    const QString& arg = arguments[i];
    QString value;
    // "--chat-port=" gives an empty value, which fails the number check below instead of taking
    // the next argument.
    if (arg.startsWith(name + QLatin1Char('='))) {
        value = arg.mid(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        // Moving the caller's index past the value keeps it from being read as an option. The next
        // argument is taken whatever it looks like: "--chat-port --help" reports "--help" as not a
        // port.
        value = arguments[++i];
    } else {
        *error = QStringLiteral("option %1 needs a value").arg(name);
        return false;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    // Comparing with the number's own text refuses other spellings that toInt accepts, such as
    // "+80" or "080".
    if (!ok || number < 1 || number > 65535 || value != QString::number(number)) {
        *error = QStringLiteral("%1 %2: not a port (1 to 65535)").arg(name, value);
        return false;
    }
    *port = number;
    return true;
}
} // namespace

Request parse(const QStringList& arguments) {
    Request request;
    const QString chat = QStringLiteral("--chat-port");
    const QString http = QStringLiteral("--http-port");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--"))
            break;
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            request.kind = Request::Kind::Help;
            return request;
        }
        if (arg == QLatin1String("--version")) {
            request.kind = Request::Kind::Version;
            return request;
        }
        const bool isChat = arg == chat || arg.startsWith(chat + QLatin1Char('='));
        const bool isHttp = arg == http || arg.startsWith(http + QLatin1Char('='));
        // Both flags were set before takePort can move i, and at most one is true. A repeated
        // option overwrites the earlier port.
        if ((isChat && !takePort(arguments, i, chat, &request.chatPort, &request.error)) ||
            (isHttp && !takePort(arguments, i, http, &request.httpPort, &request.error))) {
            request.kind = Request::Kind::Error;
            return request;
        }
    }
    return request;
}

QString helpText() {
    return QStringLiteral(
               "Usage: tolvane [OPTION...] [QT-OPTION...]\n"
               "Tolvane: desktop client for a small chat server.\n"
               "\n"
               "  --chat-port N   for this run, the chat port of the server on this machine\n"
               "                  (the \"Локальная сеть\" row; default %1)\n"
               "  --http-port N   for this run, the port of the system server on this\n"
               "                  machine (default %2)\n"
               "  -h, --help      print this help and exit\n"
               "  --version       print the version and exit\n"
               "\n"
               "The ports given are used for this run only; the stored settings keep the\n"
               "defaults. Options of every Qt program, such as -platform NAME and -display\n"
               "DISPLAY, are taken as well. See tolvane(1).\n")
        .arg(localserver::kDefaultChatPort)
        .arg(localserver::kDefaultHttpPort);
}

QString versionText() {
    // The version macro must be a string literal, since it is joined to its neighbours at compile
    // time.
    return QStringLiteral("tolvane (Tolvane) " TOLVANE_VERSION "\n");
}

} // namespace commandline
