#include "console.h"

#include <QTextStream>

#include <unistd.h>

#include "chatserver.h"
#include "core/intconv.h"

namespace {

constexpr qsizetype MaxLine = 64 * 1024;

// Takes the first word of text, or a double-quoted phrase (a nick may hold blanks), and
// removes it with the blanks after it.
QString takeWord(QString& text) {
    text = text.trimmed();
    QString word;
    if (text.startsWith(QLatin1Char('"'))) {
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

} // namespace

OperatorConsole::OperatorConsole(ChatServer& chat, QObject* parent)
    : QObject(parent), chat_(chat), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &OperatorConsole::onReadable);
}

void OperatorConsole::onReadable() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // End of input (or a closed terminal): the server goes on without a console.
        notifier_.setEnabled(false);
        return;
    }
    pending_.append(buffer, n);
    qsizetype end;
    while ((end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        const QString reply = run(QString::fromUtf8(line));
        if (!reply.isEmpty())
            QTextStream(stdout) << reply << Qt::endl;
    }
    if (pending_.size() > MaxLine) {
        pending_.clear();
        QTextStream(stdout) << "line too long, ignored" << Qt::endl;
    }
}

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
        {"ban NICK", "ban NICK without end", "Ban"},
        {"tban NICK MS", "ban NICK for MS milliseconds", "#B"},
        {"unban NICK", "lift the ban", "UnBan"},
        {"redirect NICK HOST", "send NICK to another host, same port", "#R"},
        {"exit NICK", "end NICK's program", "#E"},
        {"who", "the nicks online", nullptr},
        {"help", "this list", nullptr},
    };
    QString list;
    for (const Entry& e : entries) {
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
        if (nick.isEmpty() || needsArgument == rest.isEmpty())
            return usage;
        if (command == QLatin1String("tban")) {
            qint32 ms = 0;
            if (!intconv::tryToInt(rest, &ms) || ms < 0 || rest != QString::number(ms))
                return QStringLiteral("not a number of milliseconds: %1").arg(rest);
        }
        if (command == QLatin1String("redirect") && rest.contains(QLatin1Char(' ')))
            return QStringLiteral("a host has no blanks: %1").arg(rest);
        if (!chat_.sendTo(nick, QLatin1String(c.code) + rest))
            return QStringLiteral("not online: %1").arg(nick);
        return QStringLiteral("sent to %1").arg(nick);
    }
    return QStringLiteral("unknown command: %1 (type help)").arg(command);
}
