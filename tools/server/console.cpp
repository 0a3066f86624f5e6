/*
 * Reads operator commands from standard input, turns them into calls on the chat room and prints
 * the answers. Bytes gather in pending_ until a line feed completes a line, which is decoded and
 * given to run. There the first word is looked up among the commands for everyone, then who and
 * help, then the commands for one nick, whose arguments are checked before the room is touched.
 * Only pending_ and discarding_ carry over from one read to the next; run keeps no state of its
 * own between lines.
 */
#include "console.h"

#include <QTextStream>

#include <algorithm>

#include <unistd.h>

#include "chatserver.h"
#include "core/commandtext.h"
#include "core/intconv.h"
#include "core/nickrules.h"

namespace {

// Counted in bytes, before decoding. It bounds finished lines and also the unfinished tail in
// pending_, so input without a line feed cannot make the buffer grow past this size plus one read.
constexpr qsizetype MaxLine = 64 * 1024;

// Takes the first word of text, or a double-quoted phrase (a nick may hold blanks), and
// removes it with the blanks after it.
QString takeWord(QString& text) {
    text = text.trimmed();
    QString word;
    if (text.startsWith(QLatin1Char('"'))) {
        // The search starts at 1 to pass over the opening quote: in "Big Bob" hello the closing
        // one is at 8, the word is Big Bob and hello is left. Without a closing quote the text is
        // split at the first blank and the quote stays in the word.
        const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        if (close > 0) {
            word = text.mid(1, close - 1);
            text = text.mid(close + 1).trimmed();
            return word;
        }
    }
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    word = blank < 0 ? text : text.left(blank);
    text = blank < 0 ? QString() : text.mid(blank + 1).trimmed();
    return word;
}

// A text sent behind a command's code that the client would take for a further command of
// the server's ("say Ban" would ban everyone) is not sent.
QString refusal(const QString& text) {
    return QStringLiteral("refused: a client would take \"%1\" as a command (a text may not be "
                          "\"Ban\" or \"UnBan\" nor start with \"#\" and a capital Latin "
                          "letter)")
        .arg(text);
}

} // namespace

OperatorConsole::OperatorConsole(ChatServer& chat, QObject* parent)
    : QObject(parent), chat_(chat), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &OperatorConsole::onReadable);
}

// Reads once per activation, since a second read with nothing waiting could block the event loop;
// input left over activates the notifier again.
void OperatorConsole::onReadable() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A descriptor at its end stays readable, so the notifier would fire without pause if it
    // stayed enabled.
    if (n <= 0) {
        // End of input (or a closed terminal): the server goes on without a console.
        notifier_.setEnabled(false);
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    // One read may bring several lines or a piece of one. A command runs only when its line feed
    // has come, and decoding waits for the whole line, so a UTF-8 character split between two
    // reads stays intact.
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // The end of an over-long line: what came after the cut belongs to it, it is no line
        // of its own.
        if (discarding_) {
            discarding_ = false;
            continue;
        }
        if (line.endsWith('\r'))
            line.chop(1);
        // Reached when the line feed comes in the same read that passes the bound: 65530 bytes
        // waiting plus a read of 100 ending in a line feed make a line of 65629. Nothing is left
        // to discard then, so discarding_ stays false.
        if (line.size() > MaxLine) {
            QTextStream(stdout) << "line too long, ignored" << Qt::endl;
            continue;
        }
        const QString reply = run(QString::fromUtf8(line));
        if (!reply.isEmpty())
            QTextStream(stdout) << reply << Qt::endl;
    }
    if (pending_.size() > MaxLine) {
        // The line is dropped whole, up to its end, which has not come yet.
        pending_.clear();
        // Later pieces of the same line come here with discarding_ already set, so the message is
        // printed once per line.
        if (!discarding_)
            QTextStream(stdout) << "line too long, ignored" << Qt::endl;
        discarding_ = true;
    }
}

// Serves both "help" and the manual page. The table only describes the commands; run has its own
// tables, so a new command needs an entry in both places.
QString OperatorConsole::commandList(const QString& indent, bool withCodes) {
    struct Entry {
        const char* synopsis;
        const char* text;
        const char* code; // what the client receives, or nullptr
    };
    static const Entry entries[] = {
        {"say TEXT", "message from the server to everyone", "#Z"},
        {"msg NICK TEXT", "personal message from the server", "#X"},
        {"warn NICK TEXT", "warning", "#W"},
        {"line TEXT", "server line in everyone's public conversation", "#O"},
        {"system TEXT", "system line in everyone's public conversation", "#H"},
        {"newversion TEXT", "tell everyone a newer client version exists", "#K"},
        {"ban NICK", "ban NICK on this server without end; add --address to ban its address too",
         "Ban"},
        {"tban NICK MS", "ban NICK for MS milliseconds (--address as for ban)", "#B"},
        {"unban NICK", "lift the ban", "UnBan"},
        {"redirect NICK HOST", "send NICK to another host, same port", "#R"},
        {"exit NICK", "end NICK's program", "#E"},
        {"who", "the nicks online", nullptr},
        {"help", "this list", nullptr},
    };
    QString list;
    for (const Entry& e : entries) {
        // Padding to 20 lines up the descriptions. The longest synopsis, "redirect NICK HOST", has
        // 18 characters; one of 20 or more would run straight into its text.
        list += indent + QString::fromLatin1(e.synopsis).leftJustified(20) +
                QString::fromLatin1(e.text);
        if (withCodes && e.code)
            list += QStringLiteral(" (\"%1\")").arg(QLatin1String(e.code));
        list += QLatin1Char('\n');
    }
    return list;
}

QString OperatorConsole::helpText() {
    return QStringLiteral("commands:\n") + commandList(QStringLiteral("  "), false) +
           QStringLiteral("a NICK with blanks goes in double quotes");
}

QString OperatorConsole::run(const QString& line) {
    QString rest = line;
    const QString command = takeWord(rest);
    if (command.isEmpty())
        return {};

    struct ToAll {
        const char* name;
        const char* code;
    };
    static const ToAll toAll[] = {
        {"say", "#Z"}, {"line", "#O"}, {"system", "#H"}, {"newversion", "#K"}};
    for (const ToAll& c : toAll) {
        if (command == QLatin1String(c.name)) {
            if (rest.isEmpty())
                return QStringLiteral("usage: %1 TEXT").arg(command);
            if (wire::wouldReadAsCommand(rest))
                return refusal(rest);
            // The code and the text are joined without a separator: "say hello" goes out as
            // "#Zhello".
            chat_.sendToAll(QLatin1String(c.code) + rest);
            return QStringLiteral("sent to %1 users").arg(chat_.onlineCount());
        }
    }

    if (command == QLatin1String("who")) {
        const QStringList nicks = chat_.nicks();
        return nicks.isEmpty() ? QStringLiteral("nobody online")
                               : QStringLiteral("%1 online: %2")
                                     .arg(nicks.size())
                                     .arg(nicks.join(QStringLiteral(", ")));
    }
    if (command == QLatin1String("help"))
        return helpText();

    // Commands for one user: the nick, then what the command needs.
    struct ToOne {
        const char* name;
        const char* code;  // prefix; the argument follows it
        const char* usage; // what follows the nick, empty when nothing
    };
    static const ToOne toOne[] = {{"msg", "#X", "TEXT"}, {"warn", "#W", "TEXT"},
                                  {"ban", "Ban", ""},    {"unban", "UnBan", ""},
                                  {"tban", "#B", "MS"},  {"redirect", "#R", "HOST"},
                                  {"exit", "#E", ""}};
    for (const ToOne& c : toOne) {
        if (command != QLatin1String(c.name))
            continue;
        const bool needsArgument = *c.usage != '\0';
        const QString usage =
            QStringLiteral("usage: %1 NICK%2")
                .arg(command,
                     needsArgument ? QStringLiteral(" ") + QLatin1String(c.usage) : QString());
        const QString nick = takeWord(rest);
        // "ban NICK --address" and "tban NICK MS --address" ban the nick's address as well.
        bool withAddress = false;
        if (command == QLatin1String("ban") || command == QLatin1String("tban")) {
            static const QString flag = QStringLiteral("--address");
            // The flag counts only at the end of the line and as a word of its own. It has to go
            // before the checks below: "5000 --address" becomes "5000", and for ban the rest
            // becomes empty, as that command takes no argument.
            if (rest == flag || rest.endsWith(QLatin1Char(' ') + flag)) {
                withAddress = true;
                rest = rest.chopped(flag.size()).trimmed();
            }
        }
        // Equality catches both mistakes: "msg Bob" needs an argument and has none (true, true),
        // "exit Bob now" has one it does not take (false, false).
        if (nick.isEmpty() || needsArgument == rest.isEmpty())
            return usage;
        if (command == QLatin1String("tban")) {
            qint32 ms = 0;
            // The number must print back exactly as typed, which refuses forms such as "007" or
            // "+5". A negative one must not pass, because ChatServer::ban takes it as a ban
            // without end.
            if (!intconv::tryToInt(rest, &ms) || ms < 0 || rest != QString::number(ms))
                return QStringLiteral("not a number of milliseconds: %1").arg(rest);
        }
        if (command == QLatin1String("redirect") && rest.contains(QLatin1Char(' ')))
            return QStringLiteral("a host has no blanks: %1").arg(rest);
        if (wire::wouldReadAsCommand(rest))
            return refusal(rest);
        if (command == QLatin1String("ban") || command == QLatin1String("tban")) {
            qint64 ms = -1;
            if (command == QLatin1String("tban"))
                ms = rest.toLongLong();
            QString address;
            const int told = chat_.ban(nick, ms, withAddress, &address);
            if (told < 0)
                return QStringLiteral("not online: %1 (banning the address needs the nick "
                                      "online)")
                    .arg(nick);
            const QString what = address.isEmpty()
                                     ? QStringLiteral("banned on this server")
                                     : QStringLiteral("banned on this server with %1").arg(address);
            // Nobody told is no failure: the ban is kept for a nick that is offline, and the reply
            // says both.
            return told == 0 ? QStringLiteral("not online: %1; %2").arg(nick, what)
                             : QStringLiteral("sent to %1; %2").arg(nick, what);
        }
        if (command == QLatin1String("unban")) {
            bool wasBanned = false;
            const int told = chat_.unban(nick, &wasBanned);
            const QString what =
                wasBanned ? QStringLiteral("ban lifted") : QStringLiteral("was not banned");
            if (told > 0)
                return QStringLiteral("sent to %1; %2").arg(nick, what);
            // Online and not told: the ban of its address still holds it.
            const QStringList online = chat_.nicks();
            // Compared with nickrules::same and not by equality, because the roster may show
            // another spelling of the nick than the operator typed.
            if (std::any_of(online.begin(), online.end(),
                            [&](const QString& n) { return nickrules::same(n, nick); }))
                return QStringLiteral("%1 is still banned through its address; %2").arg(nick, what);
            return QStringLiteral("not online: %1; %2").arg(nick, what);
        }
        // Only msg, warn, redirect and exit get this far; the ban commands have returned above, as
        // the room tells the clients about those itself.
        if (!chat_.sendTo(nick, QLatin1String(c.code) + rest))
            return QStringLiteral("not online: %1").arg(nick);
        return QStringLiteral("sent to %1").arg(nick);
    }
    return QStringLiteral("unknown command: %1 (type help)").arg(command);
}
