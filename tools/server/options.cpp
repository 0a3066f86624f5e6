/*
 * Turns the command line into the ServerOptions from which main sets up the room, the certificate
 * and the system server, and builds the help and version texts. parse walks the arguments once
 * from left to right, checks each value as it meets it and stores it in the caller's options;
 * pairs of options that need each other are checked only after the walk. certificateNames and
 * advertisedHost derive host names from what parse stored, so they are meant to be called once
 * parse has returned Run. The help text joins fixed text with the command list that
 * OperatorConsole builds from its own table.
 */
#include "options.h"

#include <QUrl>

#include "console.h"
#include "core/version.h"

#include <QDir>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkInterface>

namespace {

// Reads a whole number and accepts it only from low to high, both ends included. out is written on
// success alone, so a refused value leaves the earlier setting in place: with 0 to 65535, "65535"
// is stored, while "65536" and "80a" return false and store nothing.
bool toBounded(const QString& text, int low, int high, int* out) {
    bool ok = false;
    // toInt gives 0 for text that is not a number, and 0 is a valid value for several options, so
    // only ok tells the two apart.
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return false;
    *out = value;
    return true;
}

// A field of the server list ends at "|" and a line at CR or LF, so none of them may appear.
bool isListField(const QString& text) {
    // An empty text passes here, since it breaks no field; the caller that needs a non-empty one
    // tests for that itself.
    return !text.contains(QLatin1Char('|')) && !text.contains(QLatin1Char('\r')) &&
           !text.contains(QLatin1Char('\n'));
}

} // namespace

// Returns Error with a message in error at the first argument it cannot accept; what was stored
// before that point stays in options, so the caller must use options only after Run. An option
// that is not given keeps the value options came in with. A repeated option overwrites its earlier
// value, except --tls-name, which adds to a list.
ServerOptions::Outcome ServerOptions::parse(const QStringList& arguments, ServerOptions* options,
                                            QString* error) {
    // Element 0 is the program's own name, so the walk starts at 1. The index also moves inside
    // the loop when an option takes the next argument as its value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // Ends the parse on the spot, as --version does: later arguments are not looked at.
        // "--help --port x" gives Help, but "--port x --help" gives Error, because the bad port is
        // met first.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h"))
            return Outcome::Help;
        if (arg == QLatin1String("--version"))
            return Outcome::Version;
        // The one setting without a value, so it is handled before the code that would take the
        // next argument for it. Written as "--new-identity=yes" it does not match here, is not
        // among the known names below either, and is refused as unknown.
        if (arg == QLatin1String("--new-identity")) {
            options->newIdentity = true;
            continue;
        }
        // Without an inline value the whole argument is the name, and the value is fetched further
        // down from the next argument.
        QString name = arg;
        QString value;
        bool inlineValue = false;
        // Only the first "=" splits, so a value may hold more of them: "--news-link=host/?a=b"
        // gives the name "--news-link" and the value "host/?a=b".
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            // Kept apart from value because an inline value may be empty. "--news-caption=" means
            // an empty caption and must not swallow the argument after it.
            inlineValue = true;
        }
        // The options that take a value. A new one needs its name here and a branch in the chain
        // below: with only the branch it is refused as unknown, and with only the name its value
        // is read and then silently ignored.
        static const QStringList known = {QStringLiteral("--listen"),
                                          QStringLiteral("--port"),
                                          QStringLiteral("--http-port"),
                                          QStringLiteral("--servers"),
                                          QStringLiteral("--news"),
                                          QStringLiteral("--name"),
                                          QStringLiteral("--host"),
                                          QStringLiteral("--news-caption"),
                                          QStringLiteral("--news-link"),
                                          QStringLiteral("--gap"),
                                          QStringLiteral("--queue-limit"),
                                          QStringLiteral("--max-clients"),
                                          QStringLiteral("--max-per-address"),
                                          QStringLiteral("--state"),
                                          QStringLiteral("--version-wait"),
                                          QStringLiteral("--tls-cert"),
                                          QStringLiteral("--tls-key"),
                                          QStringLiteral("--tls-name"),
                                          QStringLiteral("--cluster"),
                                          QStringLiteral("--room")};
        // Tested before a value is fetched, so that a mistyped last option is reported as unknown
        // and not as lacking its value.
        if (!known.contains(name)) {
            *error = QStringLiteral("unknown option: %1 (see --help)").arg(arg);
            return Outcome::Error;
        }
        if (!inlineValue) {
            // i is the option's own position; when it is the last argument there is nothing left
            // to take, and reading on would go past the end of the list.
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("option %1 needs a value").arg(name);
                return Outcome::Error;
            }
            // Takes the next argument whatever it looks like, even one that begins with "--", and
            // moves i so that the loop does not read it again as an option: "--name --help" sets
            // the name to "--help" and shows no help.
            value = arguments[++i];
        }
        // Fills error and returns the outcome, so that a branch can refuse its value in one
        // statement; "--port 70000" gives "--port 70000: not a port number (0-65535)". The three
        // texts go into a single arg call, so a "%3" typed in a value is not taken for a
        // placeholder.
        auto bad = [&](const QString& why) {
            *error = QStringLiteral("%1 %2: %3").arg(name, value, why);
            return Outcome::Error;
        };
        // setAddress takes only numeric addresses and looks no name up, so "localhost" is mapped
        // by hand to the IPv4 loopback address; another host name is refused.
        if (name == QLatin1String("--listen")) {
            QHostAddress address;
            if (value == QLatin1String("localhost"))
                address = QHostAddress(QHostAddress::LocalHost);
            else if (!address.setAddress(value))
                return bad(QStringLiteral("not an IP address"));
            options->listen = address;
            // The text as typed is kept beside the parsed address: main shows it in its messages
            // and advertisedHost may hand it out, so "localhost" stays "localhost" there and does
            // not turn into 127.0.0.1.
            options->listenText = value;
        } else if (name == QLatin1String("--port")) {
            // 0 is let through on purpose and asks for a free port; main therefore prints and
            // advertises the port that was actually opened, not this number.
            if (!toBounded(value, 0, 65535, &options->chatPort))
                return bad(QStringLiteral("not a port number (0-65535)"));
        } else if (name == QLatin1String("--http-port")) {
            if (!toBounded(value, 0, 65535, &options->httpPort))
                return bad(QStringLiteral("not a port number (0-65535)"));
        } else if (name == QLatin1String("--servers") || name == QLatin1String("--news")) {
            // Checked here so that a wrong path ends the start with a message about the option.
            // The path is stored as typed, so a relative one still depends on the working
            // directory when the file is opened.
            const QFileInfo info(value);
            if (!info.isFile() || !info.isReadable())
                return bad(QStringLiteral("not a readable file"));
            (name == QLatin1String("--servers") ? options->serversFile : options->newsFile) = value;
        } else if (name == QLatin1String("--name") || name == QLatin1String("--host")) {
            // main joins both values with "|" into this server's row of the server list. A name
            // such as "a|b" would push the host into the port's place, and a line break would
            // begin a second row.
            if (value.isEmpty() || !isListField(value))
                return bad(QStringLiteral("must be non-empty, without \"|\" or line breaks"));
            (name == QLatin1String("--name") ? options->name : options->publicHost) = value;
        } else if (name == QLatin1String("--news-caption") ||
                   name == QLatin1String("--news-link")) {
            // These two are lines of the default news, where "|" has no meaning, so only line
            // breaks are refused. Empty is allowed: with an empty link main puts in the address of
            // its own system server.
            if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')))
                return bad(QStringLiteral("must be one line"));
            (name == QLatin1String("--news-caption") ? options->newsCaption : options->newsLink) =
                value;
        } else if (name == QLatin1String("--gap")) {
            if (!toBounded(value, 0, 10000, &options->gapMs))
                return bad(QStringLiteral("not a number of milliseconds (0-10000)"));
        } else if (name == QLatin1String("--version-wait")) {
            if (!toBounded(value, 0, 60000, &options->versionWaitMs))
                return bad(QStringLiteral("not a number of milliseconds (0-60000)"));
        } else if (name == QLatin1String("--queue-limit")) {
            // The lower end is 1 here and for --max-clients, unlike the options around them: 0 is
            // refused and does not mean "no limit".
            if (!toBounded(value, 1, 1000000, &options->queueLimit))
                return bad(QStringLiteral("not a count (1-1000000)"));
        } else if (name == QLatin1String("--max-clients")) {
            if (!toBounded(value, 1, 100000, &options->maxClients))
                return bad(QStringLiteral("not a count (1-100000)"));
        } else if (name == QLatin1String("--max-per-address")) {
            // 0 is accepted and switches the limit for one address off, as the help says.
            if (!toBounded(value, 0, 100000, &options->maxPerAddress))
                return bad(QStringLiteral("not a count (0-100000)"));
        } else if (name == QLatin1String("--tls-cert") || name == QLatin1String("--tls-key")) {
            // Only the file's presence and readability are checked; whether it holds a usable
            // certificate or key shows when main loads the identity. That the two come together is
            // checked after the loop, since either may be given first.
            const QFileInfo info(value);
            if (!info.isFile() || !info.isReadable())
                return bad(QStringLiteral("not a readable file"));
            (name == QLatin1String("--tls-cert") ? options->tlsCertFile : options->tlsKeyFile) =
                value;
        } else if (name == QLatin1String("--tls-name")) {
            // One option carries one name, so a list with commas or blanks is refused; more names
            // are given by repeating the option.
            if (value.isEmpty() || value.contains(QLatin1Char(',')) ||
                value.contains(QLatin1Char(' ')))
                return bad(QStringLiteral("not a host name or an IP address"));
            // Appends where the other options assign. A single name given here is enough to make
            // certificateNames leave out its own defaults.
            options->tlsNames << value;
        } else if (name == QLatin1String("--cluster")) {
            const QStringList urls = value.split(u',', Qt::SkipEmptyParts);
            for (const QString& url : urls) {
                const QUrl parsed(url, QUrl::StrictMode);
                if (!parsed.isValid() || parsed.scheme() != QLatin1String("nats") ||
                    parsed.host().isEmpty())
                    return bad(QStringLiteral("not a list of nats://host:port addresses"));
            }
            // A value such as "," leaves no parts, so the loop above has nothing to refuse. Stored
            // as it is, the empty list would look the same as no --cluster at all.
            if (urls.isEmpty())
                return bad(QStringLiteral("not a list of nats://host:port addresses"));
            options->clusterUrls = urls;
        } else if (name == QLatin1String("--room")) {
            // An empty name is refused because the check after the loop reads an empty room as
            // "not given". The length is counted in UTF-16 units, so a character outside the basic
            // plane counts as two.
            if (value.isEmpty() || value.size() > 64)
                return bad(QStringLiteral("must be a name of 1 to 64 characters"));
            options->room = value;
        } else if (name == QLatin1String("--state")) {
            // The tests run in this order for a reason: mkpath first creates the folder with its
            // missing parents and also succeeds when it already exists, and only then do fresh
            // QFileInfo objects look at what is on the disk. The folder is therefore created
            // during the parse, and stays even if a later argument is refused.
            const QFileInfo info(value);
            if (value.isEmpty() || !QDir().mkpath(value) || !QFileInfo(value).isDir() ||
                !QFileInfo(value).isWritable())
                return bad(QStringLiteral("not a folder that can be written"));
            // Made absolute at once, so that the files kept in the folder do not move if the
            // working directory changes later.
            options->stateDir = info.absoluteFilePath();
        }
    }
    // True when exactly one of the two is missing: with --cluster alone it compares false with
    // true and refuses. It has to wait for the end of the loop, because the options may come in
    // either order.
    if (options->clusterUrls.isEmpty() != options->room.isEmpty()) {
        *error = QStringLiteral("--cluster and --room go together");
        return Outcome::Error;
    }
    // The same test for the certificate and its key, so that main can go by tlsCertFile alone when
    // it decides to load both.
    if (options->tlsCertFile.isEmpty() != options->tlsKeyFile.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return Outcome::Error;
    }
    return Outcome::Run;
}

// The names for a certificate made in the state folder. Names from --tls-name replace the defaults
// entirely; otherwise the list gathers the ways a client may reach this machine, and may hold
// blanks and repeats until the last two steps remove them.
QStringList ServerOptions::certificateNames() const {
    if (!tlsNames.isEmpty())
        return tlsNames;
    QStringList names{QHostInfo::localHostName()};
    const QString domain = QHostInfo::localDomainName();
    // Adds the full name only when the host name is a bare one: "alpha" in the domain
    // "example.org" also gives "alpha.example.org", while a host name that already has a dot is
    // taken as complete.
    if (!domain.isEmpty() && !names.first().isEmpty() && !names.first().contains(QLatin1Char('.')))
        names << names.first() + QLatin1Char('.') + domain;
    // Empty when --host was not given; the clean-up at the end takes it out again.
    names << publicHost;
    // The three addresses that mean "every interface". None of them is an address a client
    // connects to, so they must not go into the certificate themselves.
    const bool everywhere = listen == QHostAddress(QHostAddress::Any) ||
                            listen == QHostAddress(QHostAddress::AnyIPv4) ||
                            listen == QHostAddress(QHostAddress::AnyIPv6);
    if (everywhere) {
        for (const QHostAddress& address : QNetworkInterface::allAddresses())
            if (address.scopeId().isEmpty() &&
                (listen != QHostAddress(QHostAddress::AnyIPv4) ||
                 address.protocol() == QAbstractSocket::IPv4Protocol))
                names << address.toString();
    } else {
        names << listen.toString();
    }
    // A server this machine reaches over loopback is reached as "localhost" too (the
    // program's row for a server on the same machine uses that name): without it the first
    // connection would warn of a certificate for another name.
    if (everywhere || listen.isLoopback())
        names << QStringLiteral("localhost");
    // Also takes out empty strings that are not null, since QString compares the two as equal;
    // this covers an unknown host name and a missing --host.
    names.removeAll(QString());
    // Keeps the first of equal names, so the order stays and a known host name remains at the
    // front. Repeats are normal: --host may equal the host name, for example.
    names.removeDuplicates();
    return names;
}

// The host that main writes into the server list row, the chat address and the default news link.
// --host comes first; without it the listen address is used, as typed.
QString ServerOptions::advertisedHost() const {
    if (!publicHost.isEmpty())
        return publicHost;
    if (listen == QHostAddress(QHostAddress::Any) ||
        listen == QHostAddress(QHostAddress::AnyIPv4) ||
        listen == QHostAddress(QHostAddress::AnyIPv6))
        return QStringLiteral("localhost");
    return listenText;
}

QString ServerOptions::versionText() {
    // The version is joined to its neighbours while compiling, so TOLVANE_VERSION has to be a
    // string literal and not a variable or a number.
    return QStringLiteral("tolvane-server (Tolvane) " TOLVANE_VERSION "\n");
}

// Builds the text in three pieces: a fixed part up to the operator commands, the list from
// OperatorConsole::commandList with the codes each command sends, and a fixed rest. A command
// added to the console's table thus shows up here by itself, but the options, defaults and ranges
// are typed by hand and must be changed together with parse.
QString ServerOptions::helpText() {
    // A raw string: line breaks, indents and quotes are printed exactly as they stand, and
    // backslashes are not escapes. A closing parenthesis directly followed by a double quote would
    // end it, so the text must not contain that pair.
    return QStringLiteral(R"(NAME
    tolvane-server - chat server and system server for Tolvane

SYNOPSIS
    tolvane-server [--listen ADDR] [--port N] [--http-port N]
                   [--servers FILE] [--news FILE] [OPTION...]

DESCRIPTION
    Runs one chat room that Tolvane clients join, on a TCP port (2009), and a
    small HTTP server on a second port (2010), the system server, that hands
    out the server list (/brisvosrv.dat), the news line (/news.dat) and a UTF-8
    page about the room (/: its name, address, the nicks online and how to
    connect), which the default news line links to.

    A room for others: listen on every interface with --listen 0.0.0.0, give
    the name that others reach this machine by with --host (it goes into the
    server list), and let both ports through the firewall (other ports with
    --port and --http-port). Give --state a folder: the bans are kept there
    across restarts, and at the first start a self-signed certificate is made
    there, so that the chat port offers encryption and each client remembers
    the key on its first connection. A certificate of a known authority for
    the host name goes in with --tls-cert and --tls-key instead; clients then
    verify it.

    The package installs the systemd unit tolvane-server.service, not enabled:
    "systemctl enable --now tolvane-server" runs the server as an unprivileged
    user with --state /var/lib/tolvane-server; "systemctl edit tolvane-server"
    adds options. Under the unit the log goes to the journal ("journalctl -u
    tolvane-server") and there is no operator console.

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
    --tls-name NAME     a host name or IP address a certificate made in --state
                        is for (again for more); default: the host name, its
                        full name when known, --host, the listen addresses
                        and, on loopback or every address, localhost
    --new-identity      make a new certificate and key in --state, replacing
                        the kept ones (clients that knew the old key will ask
                        their users)
    --max-per-address N chat connections one address may hold at once (default
                        10); past it a new connection is closed at once and
                        logged, the others keep theirs. Joins, nick changes
                        and version changes after the answer to "#V" from
                        one address also keep to a rate: a burst of 6,
                        then 4 a minute. 0 lifts both (tests and load
                        benchmarks that run every client from one host).
    --state DIR         keep the bans in DIR/bans.json (created when missing,
                        replaced atomically on every change and on stop), so
                        that they survive a restart; without it they last as
                        long as the process. Without --tls-cert the chat port
                        also offers encryption with the certificate kept there
                        (tls-cert.pem, tls-key.pem), made self-signed for this
                        host at the first start (the key readable by the
                        server's user only, the certificate for signing only,
                        valid 825 days). The server does not start when only
                        one of the two is there or the key can be read by
                        others (see --new-identity), nor when bans.json is
                        over 4 MiB or holds an entry it cannot read; no file
                        of the folder is followed as a symbolic link
    --cluster URL[,URL...] --room NAME
                        be one node of the room NAME, joined with its other
                        nodes through the NATS servers given (nats://host:port,
                        with JetStream: nats-server -js). Each node keeps its
                        own clients, ports, limits, certificate and console;
                        the room's members, nicks and messages are one. NATS
                        unreachable at start: exit status 2. Cut off later,
                        the node serves its own clients alone and rejoins
                        when NATS is back. The bans are the room's, kept in
                        NATS (--state then keeps no ban file)
    -h, --help          this text
    --version           the server's version

OPERATOR COMMANDS
)") + OperatorConsole::commandList(QStringLiteral("    "), true) +
           QStringLiteral(
               R"(    A NICK with blanks is written in double quotes. An unknown command, or a
    nick that is not online for a command other than ban, tban and unban,
    prints a line saying so and changes nothing.
    A console line longer than 64 KiB is dropped whole, up to its end.
    A TEXT (or HOST) that a client would take as a further command is refused
    with a line saying so: the text "Ban" or "UnBan", or a text that starts
    with "#" and a capital Latin letter ("say Ban" would ban everyone).

BANS
    ban, tban and unban act on the server as well as on the client. While a
    ban holds, the nick's public and private messages, typing notices,
    information requests and ignores are not delivered or acted on (the
    client is warned once), the ban holds across reconnects and is sent again
    ("Ban", or "#B" with the time left) right after such a nick joins. A
    timed ban ends by itself; unban lifts it at once. With --address the
    address the nick is connected from is banned as well, whatever nick joins
    from it. A nick may be banned while it is not online.

NICKS
    Two nicks are the same nick when they are equal after trimming blanks
    (and making runs of blanks one), dropping soft hyphens, folding case, and
    mapping the Cyrillic letters drawn like Latin ones to those (the Cyrillic
    a, ve, ie, io, ka, em, en, o, er, es, te, u and ha to a, b, e, e, k, m, h,
    o, p, c, t, y and x, the Ukrainian i, je and dze to i, j and s, with their
    capitals) and the small l to i. A join whose nick is the same as
    one online or as a reserved one (Admin, Moderator, Test [!], Server,
    Tolvane; for these the Cyrillic es also counts as the S it stands for) is
    refused, and so is a nick of nothing but blanks and soft hyphens; a ban
    covers every nick the same as the banned one.
    The room sees each nick as it was typed. A joined client whose command
    carries another sender (the user changed the nick in the program) is
    renamed when that nick is free, not reserved and not banned; the room
    gets the new roster before the command.

PROTOCOL
    Encryption: with a certificate (--tls-cert and --tls-key, or one kept in
    --state) the first command to a new connection is "#Qtls" by itself: a
    client that answers exactly "#Qtls" in one write gets a TLS handshake (TLS
    1.2 or newer, only suites with forward secrecy and authenticated
    encryption) on the same connection, and inside it the connection starts
    over as a new one (the framing offer, then "#N"). A client that does not
    answer within 300 ms goes on in clear text exactly as without a
    certificate; an answer that comes later, while it is still the first thing
    the client sent, still starts TLS, and what was sent in clear meanwhile is
    void.

    Framing: on every new connection the server first sends "#Qnetstring" as a
    command by itself and waits up to 500 ms for the answer before "#N". A
    client that answers exactly "#Qnetstring" in one write speaks netstrings
    from the next command on, in both directions ("#N" already comes as one):
    the decimal byte count of the command's Windows-1251 bytes (no leading
    zeros), ":", the bytes, ",". The server writes every command waiting for
    such a client at once, many in one write, and relays texts to it exactly as
    sent. A malformed netstring (a non-digit in the count, a count over the
    command limit, a missing ":" or ",") ends the connection with a log line.
    A late answer, still the client's first write, switches all the same, and
    "#N" is sent again as a netstring.
    A client that sends anything else first, or nothing at all, stays on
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

LIMITS
    Connections that have not joined yet hold at most a quarter of
    --max-clients. Each has 30 s to give its nick while few wait, less as
    their share fills, down to 5 s once it is three quarters full; when it is
    full the oldest of them is closed to admit a new one. A netstring must be
    complete within 30 s of its first byte, also after the join.
    TLS handshakes keep to a rate: from one address a burst of 4, then 2 a
    second, and for the whole server 100, then 100 a second; one over it
    waits for its turn.
    Log lines about refusals and failures are written at most once a second
    for each kind and address, with the count of those left out.
    The HTTP port serves at most 64 connections at once and 8 from one
    address; a request header must be complete within 5 s. When all are
    taken, a new connection gets the slot of the one that has sent the least
    of its header for the longest, first from an address holding more than 2
    (an address holding 2 then waits). The listen
    backlog of both ports is the system's maximum (net.core.somaxconn).

EXIT STATUS
    1 when a port cannot be opened or the state cannot be read, 2 for a bad
    command line, a certificate that cannot be used or NATS that cannot be
    reached (--cluster). Otherwise the server
    runs until it is stopped: SIGTERM and SIGINT (Ctrl+C) close every
    connection, write the state and exit with 0 within 2 s.
)");
}
