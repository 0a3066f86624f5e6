#include "options.h"

#include "console.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool toBounded(const QString& text, int low, int high, int* out) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// A field of the server list ends at "|" and a line at CR or LF, so none of them may appear.
bool isListField(const QString& text) {
    return !text.contains(QLatin1Char('|')) && !text.contains(QLatin1Char('\r')) &&
           !text.contains(QLatin1Char('\n'));
}

} // namespace

ServerOptions::Outcome ServerOptions::parse(const QStringList& arguments, ServerOptions* o,
                                            QString* error) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return Outcome::Help;
        QString name = arg;
        QString value;
        bool inlineValue = false;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        static const QStringList known = {
            QStringLiteral("--listen"),       QStringLiteral("--port"),
            QStringLiteral("--http-port"),    QStringLiteral("--servers"),
            QStringLiteral("--news"),         QStringLiteral("--name"),
            QStringLiteral("--host"),         QStringLiteral("--news-caption"),
            QStringLiteral("--news-link"),    QStringLiteral("--gap"),
            QStringLiteral("--queue-limit"),  QStringLiteral("--max-clients"),
            QStringLiteral("--version-wait"), QStringLiteral("--tls-cert"),
            QStringLiteral("--tls-key"),      QStringLiteral("--state")};
        if (!known.contains(name)) {
            *error = QStringLiteral("unknown option: %1 (see --help)").arg(arg);
            return Outcome::Error;
        }
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("option %1 needs a value").arg(name);
                return Outcome::Error;
            }
            value = arguments[++i];
        }
        auto bad = [&](const QString& why) {
            *error = QStringLiteral("%1 %2: %3").arg(name, value, why);
            return Outcome::Error;
        };
        if (name == QLatin1String("--listen")) {
            QHostAddress address;
            if (value == QLatin1String("localhost"))
                address = QHostAddress(QHostAddress::LocalHost);
            else if (!address.setAddress(value))
                return bad(QStringLiteral("not an IP address"));
            o->listen = address;
            o->listenText = value;
        } else if (name == QLatin1String("--port")) {
            if (!toBounded(value, 0, 65535, &o->chatPort))
                return bad(QStringLiteral("not a port number (0-65535)"));
        } else if (name == QLatin1String("--http-port")) {
            if (!toBounded(value, 0, 65535, &o->httpPort))
                return bad(QStringLiteral("not a port number (0-65535)"));
        } else if (name == QLatin1String("--servers") || name == QLatin1String("--news")) {
            const QFileInfo info(value);
            if (!info.isFile() || !info.isReadable())
                return bad(QStringLiteral("not a readable file"));
            (name == QLatin1String("--servers") ? o->serversFile : o->newsFile) = value;
        } else if (name == QLatin1String("--name") || name == QLatin1String("--host")) {
            if (value.isEmpty() || !isListField(value))
                return bad(QStringLiteral("must be non-empty, without \"|\" or line breaks"));
            (name == QLatin1String("--name") ? o->name : o->publicHost) = value;
        } else if (name == QLatin1String("--news-caption") ||
                   name == QLatin1String("--news-link")) {
            if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
                return bad(QStringLiteral("must be one line"));
            (name == QLatin1String("--news-caption") ? o->newsCaption : o->newsLink) = value;
        } else if (name == QLatin1String("--gap")) {
            if (!toBounded(value, 0, 10000, &o->gapMs))
                return bad(QStringLiteral("not a number of milliseconds (0-10000)"));
        } else if (name == QLatin1String("--version-wait")) {
            if (!toBounded(value, 0, 60000, &o->versionWaitMs))
                return bad(QStringLiteral("not a number of milliseconds (0-60000)"));
        } else if (name == QLatin1String("--queue-limit")) {
            if (!toBounded(value, 1, 1000000, &o->queueLimit))
                return bad(QStringLiteral("not a count (1-1000000)"));
        } else if (name == QLatin1String("--max-clients")) {
            if (!toBounded(value, 1, 100000, &o->maxClients))
                return bad(QStringLiteral("not a count (1-100000)"));
        } else if (name == QLatin1String("--tls-cert") || name == QLatin1String("--tls-key")) {
            const QFileInfo info(value);
            if (!info.isFile() || !info.isReadable())
                return bad(QStringLiteral("not a readable file"));
            (name == QLatin1String("--tls-cert") ? o->tlsCertFile : o->tlsKeyFile) = value;
        } else if (name == QLatin1String("--state")) {
            const QFileInfo info(value);
            if (value.isEmpty() || !QDir().mkpath(value) || !QFileInfo(value).isDir() ||
                !QFileInfo(value).isWritable())
                return bad(QStringLiteral("not a folder that can be written"));
            o->stateDir = info.absoluteFilePath();
        }
    }
    if (o->tlsCertFile.isEmpty() != o->tlsKeyFile.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return Outcome::Error;
    }
    return Outcome::Run;
}

QString ServerOptions::advertisedHost() const {
    if (!publicHost.isEmpty())
        return publicHost;
    if (listen == QHostAddress(QHostAddress::Any) ||
        listen == QHostAddress(QHostAddress::AnyIPv4) ||
        listen == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("localhost");
    return listenText;
}

QString ServerOptions::helpText() {
    return QStringLiteral(R"(NAME
    tolvane-server - chat server and system server for Tolvane

SYNOPSIS
    tolvane-server [--listen ADDR] [--port N] [--http-port N]
                   [--servers FILE] [--news FILE] [OPTION...]

DESCRIPTION
    Runs one chat room on a TCP port and a small HTTP server that hands out
    the server list (/brisvosrv.dat) and the news line (/news.dat).
    Encryption: with a certificate (--tls-cert and --tls-key, or one kept in
    --state) the first command to a new connection is "#Qtls" by itself: a
    client that answers exactly "#Qtls" in one write gets a TLS handshake (TLS
    1.2 or newer) on the same connection, and inside it the connection starts
    over as a new one (the framing offer, then "#N"). A client that does not
    answer within 300 ms goes on in clear text exactly as without a
    certificate.

    Framing: on every new connection the server first sends "#Qnetstring" as a
    command by itself and waits up to 500 ms for the answer before "#N". A
    client that answers exactly "#Qnetstring" in one write speaks netstrings
    from the next command on, in both directions ("#N" already comes as one):
    the decimal byte count of the command's Windows-1251 bytes (no leading
    zeros), ":", the bytes, ",". The server writes every command waiting for
    such a client at once, many in one write, and relays texts to it exactly as
    sent. A malformed netstring (a non-digit in the count, a count over the
    command limit, a missing ":" or ",") ends the connection with a log line.
    A client that sends anything else first, or nothing within 500 ms, stays on
    legacy framing for the whole connection: it takes each read as one command,
    so the server sends it every command by itself, a short pause (--gap) after
    the previous one. Framed and legacy clients share one room.

    Texts that cannot become commands: a legacy client would take the text
    after the last ";" of a relayed message as a command of its own when it is
    "Ban" or "UnBan" or starts with "#" and a capital Latin letter. For legacy
    readers such a text of a public or private message gets one blank before
    it ("#MEve;#E" reaches them as "#MEve; #E"); other texts are untouched, and
    framed readers get every text as sent.

    A busy room keeps its readers: when the room talks faster than a legacy
    client takes one command per pause, messages and typing notices for it are
    shed (the oldest first), so that what reaches it is at most about 2 s old;
    only a client that stops reading is dropped (--queue-limit). The roster and
    the versions list are whole snapshots: a newer one replaces one still
    waiting, and a client gets a few at once and then at most one a second.
    On start it prints "chat port N" and "http port N" on standard output, one
    line each, before anything else; log lines go to standard error.
    Standard input takes operator commands, one a line (see below).

OPTIONS
    --listen ADDR       IP address to listen on (default 127.0.0.1;
                        0.0.0.0 for every interface)
    --port N            chat port (default 2009; 0 picks a free port)
    --http-port N       system server port (default 2010; 0 picks a free port)
    --servers FILE      lines added to the server list after this server's own
                        line, already in the list format (Windows-1251,
                        name|host|port|online|icon|)
    --news FILE         served as /news.dat byte for byte
    --news-caption TEXT first line of the default /news.dat
    --news-link TEXT    second line of the default /news.dat (an address without
                        "http://"; default: this system server)
    --name TEXT         this server's name in the server list (default Tolvane)
    --host TEXT         host written in the server list (default: the listen
                        address, or localhost when listening on every interface)
    --gap MS            pause between two commands to one client (default 40)
    --version-wait MS   how long a newcomer's answer to "#V" is awaited before
                        the room sees it without a version (default 1500)
    --queue-limit N     commands waiting for one client before it is dropped
                        as too slow (default 1000)
    --max-clients N     chat connections at once (default 4000)
    --tls-cert FILE     the chat port offers encryption with this PEM certificate
                        (the server's first, then any intermediates); needs
                        --tls-key
    --tls-key FILE      the certificate's PEM private key (RSA or EC, not
                        encrypted)
    --state DIR         a folder for what the server keeps between runs; without
                        --tls-cert the chat port offers encryption with the
                        certificate kept there (tls-cert.pem, tls-key.pem), made
                        self-signed for this host at the first start (the key
                        readable by the server's user only)
    -h, --help          this text

OPERATOR COMMANDS
)") + OperatorConsole::commandList(QStringLiteral("    "), true) +
           QStringLiteral(
               R"(    A NICK with blanks is written in double quotes. An unknown command or a
    nick that is not online prints a line saying so and changes nothing.

EXIT STATUS
    1 when a port cannot be opened, 2 for a bad command line or a certificate
    that cannot be used. Otherwise the server runs until it is stopped
    (Ctrl+C or SIGTERM).
)");
}
