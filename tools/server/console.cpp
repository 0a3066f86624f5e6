/*
 * Reads an operator's commands from standard input and carries them out on the chat server,
 * answering each on standard output. Incoming bytes gather until a newline completes a line, which
 * is then split into a command name, an optional flag, a nick and a text. One static table drives
 * the parsing, the usage and help texts and the choice of handler, so a new row also changes what
 * the parser accepts. Handlers receive arguments already checked against their row and return the
 * reply as a string. All of it runs in the event loop through one notifier, with a partly received
 * line kept between activations.
 */
#include "console.h"

#include <QTextStream>

#include <algorithm>

#include <unistd.h>

#include "chatserver.h"
#include "core/commandtext.h"
#include "core/intconv.h"
#include "core/nickrules.h"
#include "core/wire.h"

namespace {

// Counted in bytes before decoding; a line of exactly 65536 bytes still passes.
constexpr qsizetype kMaxLine = 64 * 1024;

// Takes the first word of text, or a double-quoted phrase (a nick may hold blanks), and
// removes it with the blanks after it.
QString takeWord(QString& text) {
    text = text.trimmed();
    QString word;
    if (text.startsWith(QLatin1Char('"'))) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        // With "Ann Lee" in quotes followed by hello, the closing quote is at 8, so the word is
        // the 7 characters between and hello remains. An unclosed quote gives -1 and is then an
        // ordinary character of a word that ends at the first blank.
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
    : QObject(parent), chat_(chat) {}

OperatorConsole::~OperatorConsole() = default;

void OperatorConsole::readStandardInput() {
    notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &OperatorConsole::onReadable);
}

void OperatorConsole::onReadable() {
    char buffer[4096];
    // One read per activation: a second one could block the event loop when nothing more has come.
    // Whatever is left over makes the notifier fire again.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // A descriptor at its end stays readable, so an enabled notifier would fire without pause. An
    // unfinished last line in pending_ is never run.
    if (n <= 0) {
        // End of input (or a closed terminal): the server goes on without a console.
        notifier_->setEnabled(false);
        return;
    }
    // Kept as bytes until the newline comes, so that a UTF-8 character split between two reads is
    // decoded whole.
    pending_.append(buffer, n);
    qsizetype end = 0;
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
        // Catches a line whose newline arrives in the very read that takes it past the limit:
        // 65000 bytes waiting and 600 more ending in a newline make a line of 65599. The check
        // after the loop sees only an unfinished rest.
        if (line.size() > kMaxLine) {
            QTextStream(stdout) << "line too long, ignored" << Qt::endl;
            continue;
        }
        const QString reply = run(QString::fromUtf8(line));
        if (!reply.isEmpty())
            QTextStream(stdout) << reply << Qt::endl;
    }
    if (pending_.size() > kMaxLine) {
        // The line is dropped whole, up to its end, which has not come yet.
        pending_.clear();
        // A long line can fill pending_ more than once but is reported once: 200000 bytes in full
        // reads pass the limit at 69632 and again at 139264, the second time with discarding_
        // already set.
        if (!discarding_)
            QTextStream(stdout) << "line too long, ignored" << Qt::endl;
        discarding_ = true;
    }
}

std::span<const OperatorConsole::Command> OperatorConsole::commands() {
    using C = OperatorConsole;
    // Static because the returned span points into it. The argument words are parsed by run():
    // NICK takes one word or quoted phrase, and a last word other than NICK demands a text. Rows
    // handled by toEveryone, toOne or redirect need a builder, since those call it untested; for
    // ban, tban and unban it only serves the list of codes.
    static const Command table[] = {
        {"say", "TEXT", "message from the server to everyone", wire::serverMessage, nullptr,
         &C::toEveryone},
        {"msg", "NICK TEXT", "personal message from the server", wire::personalMessage, nullptr,
         &C::toOne},
        {"warn", "NICK TEXT", "warning", wire::warning, nullptr, &C::toOne},
        {"line", "TEXT", "server line in everyone's public conversation", wire::serverLine, nullptr,
         &C::toEveryone},
        {"system", "TEXT", "system line in everyone's public conversation", wire::systemLine,
         nullptr, &C::toEveryone},
        {"newversion", "TEXT", "tell everyone a newer client version exists", wire::newVersion,
         nullptr, &C::toEveryone},
        {"ban", "NICK", "ban NICK on this server without end; add --address to ban its address too",
         [](const QString&) { return wire::ban(); }, "--address", &C::ban},
        {"tban", "NICK MS", "ban NICK for MS milliseconds (--address as for ban)",
         [](const QString&) { return wire::timedBan({}); }, "--address", &C::timedBan},
        {"unban", "NICK", "lift the ban", [](const QString&) { return wire::unban(); }, nullptr,
         &C::unban},
        {"redirect", "NICK HOST", "send NICK to another host, same port", wire::redirect, nullptr,
         &C::redirect},
        {"exit", "NICK", "end NICK's program", [](const QString&) { return wire::exitProgram(); },
         nullptr, &C::toOne},
        {"who", "", "the nicks online", nullptr, nullptr, &C::who},
        {"help", "", "this list", nullptr, nullptr, &C::help},
    };
    return table;
}

QString OperatorConsole::commandList(const QString& indent, bool withCodes) {
    QString list;
    for (const Command& c : commands()) {
        QString synopsis = QString::fromLatin1(c.name);
        if (*c.arguments != '\0')
            synopsis += QLatin1Char(' ') + QLatin1String(c.arguments);
        // The padding never cuts: "redirect NICK HOST" has 18 characters and keeps two blanks,
        // while a synopsis of 20 or more would touch its help text.
        list += indent + synopsis.leftJustified(20) + QString::fromLatin1(c.help);
        // Each builder is called with an empty text here, so it has to accept one.
        if (withCodes && c.build)
            list += QStringLiteral(" (\"%1\")").arg(c.build(QString()));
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
    const QString name = takeWord(rest);
    if (name.isEmpty())
        return {};
    const auto table = commands();
    const auto found = std::find_if(table.begin(), table.end(), [&](const Command& c) {
        return name == QLatin1String(c.name);
    });
    if (found == table.end())
        return QStringLiteral("unknown command: %1 (type help)").arg(name);
    const Command& command = *found;

    const QStringList words =
        QString::fromLatin1(command.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString usage =
        QStringLiteral("usage: %1%2")
            .arg(name, words.isEmpty() ? QString() : QLatin1Char(' ') + words.join(u' '));
    Arguments arguments;
    if (command.flag) {
        const QString flag = QLatin1String(command.flag);
        // The flag counts only as the last word, and goes before the nick and text are taken: "Ann
        // 5000 --address" leaves "Ann 5000". With the flag alone nothing is left, and the missing
        // nick brings the usage.
        if (rest == flag || rest.endsWith(QLatin1Char(' ') + flag)) {
            arguments.flag = true;
            rest = rest.chopped(flag.size()).trimmed();
        }
    }
    const bool takesText = !words.isEmpty() && words.last() != QLatin1String("NICK");
    if (words.contains(QLatin1String("NICK"))) {
        arguments.nick = takeWord(rest);
        if (arguments.nick.isEmpty())
            return usage;
    }
    // Equal means a mismatch either way: a text is needed and missing, or none is taken and
    // something is left. "ban Ann Lee" takes Ann as the nick, leaves Lee and gets the usage, so a
    // nick with blanks needs its quotes.
    if (takesText == rest.isEmpty())
        return usage;
    arguments.text = rest;
    // Checked for every command before its handler runs, so no handler has to repeat it.
    if (wire::wouldReadAsCommand(arguments.text))
        return refusal(arguments.text);
    return (this->*command.handler)(command, arguments);
}

QString OperatorConsole::toEveryone(const Command& command, const Arguments& arguments) {
    chat_.sendToAll(command.build(arguments.text));
    return QStringLiteral("sent to %1 users").arg(chat_.onlineCount());
}

QString OperatorConsole::toOne(const Command& command, const Arguments& arguments) {
    if (!chat_.sendTo(arguments.nick, command.build(arguments.text)))
        return QStringLiteral("not online: %1").arg(arguments.nick);
    return QStringLiteral("sent to %1").arg(arguments.nick);
}

QString OperatorConsole::redirect(const Command& command, const Arguments& arguments) {
    const QString& host = arguments.text;
    if (host.contains(QLatin1Char(' ')))
        return QStringLiteral("a host has no blanks: %1").arg(host);
    // A name (letters, digits, dots, hyphens), an IPv4 address or an IPv6 one in brackets or
    // not; anything else (quotes kept from the line, a ";") sends the client nowhere.
    const bool hostLike = std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.isLetterOrNumber() || QStringView(u".-_:[]").contains(c);
    });
    if (!hostLike)
        return QStringLiteral("not a host name or address: %1").arg(host);
    return toOne(command, arguments);
}

QString OperatorConsole::ban(const Command&, const Arguments& arguments) {
    // A negative duration stands for a ban without end.
    return banned(arguments.nick, -1, arguments.flag);
}

QString OperatorConsole::timedBan(const Command&, const Arguments& arguments) {
    qint32 ms = 0;
    // The number must read back exactly as typed, so "007" is refused. Negative values are refused
    // because banned() would take -1 as endless; 0 is allowed, and the 32-bit limit is 2147483647
    // ms, nearly 25 days.
    if (!intconv::tryToInt(arguments.text, &ms) || ms < 0 || arguments.text != QString::number(ms))
        return QStringLiteral("not a number of milliseconds: %1").arg(arguments.text);
    return banned(arguments.nick, ms, arguments.flag);
}

namespace {
// The nicks told besides nick itself: others that the ban of an address caught or its lift
// freed (a shared network or NAT), named so that the operator sees whom a ban touches.
QString othersTold(const QStringList& told, const QString& nick, const QString& what) {
    // Names are compared by the nick rules rather than as plain strings, so the operator's
    // spelling of the nick is not listed as somebody else.
    QStringList others;
    for (const QString& n : told)
        if (!nickrules::same(n, nick))
            others.append(n);
    return others.isEmpty()
               ? QString()
               : QStringLiteral("; %1: %2").arg(what, others.join(QStringLiteral(", ")));
}

bool toldNick(const QStringList& told, const QString& nick) {
    return std::any_of(told.begin(), told.end(),
                       [&](const QString& n) { return nickrules::same(n, nick); });
}
} // namespace

QString OperatorConsole::banned(const QString& nick, qint64 durationMs, bool withAddress) {
    QString address;
    QStringList told;
    // A negative result is the only failure. Otherwise address stays empty unless one was banned,
    // and told holds the nicks that were notified.
    if (chat_.ban(nick, durationMs, withAddress, &address, &told) < 0)
        return QStringLiteral("not online: %1 (banning the address needs the nick online)")
            .arg(nick);
    const QString what = address.isEmpty()
                             ? QStringLiteral("banned on this server")
                             : QStringLiteral("banned on this server with %1").arg(address);
    const QString others =
        othersTold(told, nick, QStringLiteral("also banned through %1").arg(address));
    // A nick that was not told is still banned by name, so the reply says both: "not online: Ann;
    // banned on this server". Others caught by the address are added in either case.
    return toldNick(told, nick) ? QStringLiteral("sent to %1; %2").arg(nick, what) + others
                                : QStringLiteral("not online: %1; %2").arg(nick, what) + others;
}

QString OperatorConsole::unban(const Command&, const Arguments& arguments) {
    const QString& nick = arguments.nick;
    bool wasBanned = false;
    QStringList told;
    // The reply rests on two separate results: whether a ban existed, and who was told of its
    // lifting. One can hold without the other, so each outcome below reports both.
    chat_.unban(nick, &wasBanned, &told);
    const QString what =
        wasBanned ? QStringLiteral("ban lifted") : QStringLiteral("was not banned");
    const QString others = othersTold(told, nick, QStringLiteral("also freed"));
    if (toldNick(told, nick))
        return QStringLiteral("sent to %1; %2").arg(nick, what) + others;
    // Online and not told: the ban of its address still holds it.
    const QStringList online = chat_.nicks();
    if (std::any_of(online.begin(), online.end(),
                    [&](const QString& n) { return nickrules::same(n, nick); }))
        return QStringLiteral("%1 is still banned through its address; %2").arg(nick, what) +
               others;
    return QStringLiteral("not online: %1; %2").arg(nick, what) + others;
}

QString OperatorConsole::who(const Command&, const Arguments&) {
    // One snapshot serves both the count and the names, so they agree.
    const QStringList nicks = chat_.nicks();
    return nicks.isEmpty() ? QStringLiteral("nobody online")
                           : QStringLiteral("%1 online: %2")
                                 .arg(nicks.size())
                                 .arg(nicks.join(QStringLiteral(", ")));
}

QString OperatorConsole::help(const Command&, const Arguments&) {
    return helpText();
}
