// tolvane-server: the chat room and the system server for Tolvane clients.
// See --help for the command line and the operator commands.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "banlist.h"
#include "chatserver.h"
#include "cluster.h"
#include "console.h"
#include "options.h"
#include "systemserver.h"
#include "tlsidentity.h"

#include <QHostInfo>
#include <QSslConfiguration>

namespace {

// Every client is a descriptor; the soft limit is often 1024, far below what a room holds.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// SIGTERM and SIGINT only write one byte into this pipe; the event loop does the stopping.
int stopPipe[2] = {-1, -1};

void onStopSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(stopPipe[0], &byte, 1);
    errno = saved;
}

bool catchStopSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return false;
    ::fcntl(stopPipe[0], F_SETFL, O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

// How long a stop waits for what is queued for the clients before the process ends anyway.
constexpr int kStopGraceMs = 1000;

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    ServerOptions options;
    QString error;
    switch (ServerOptions::parse(app.arguments(), &options, &error)) {
    case ServerOptions::Outcome::Help:
        out << ServerOptions::helpText();
        return 0;
    case ServerOptions::Outcome::Version:
        out << ServerOptions::versionText();
        return 0;
    case ServerOptions::Outcome::Error:
        err << "tolvane-server: " << error << Qt::endl;
        return 2;
    case ServerOptions::Outcome::Run:
        break;
    }
    raiseDescriptorLimit();
    if (!catchStopSignals()) {
        err << "tolvane-server: cannot catch SIGTERM and SIGINT" << Qt::endl;
        return 1;
    }

    // A node of a larger room keeps its bans in the room's bucket, not in a file of its own.
    BanList bans(options.stateDir.isEmpty() || !options.clusterUrls.isEmpty()
                     ? QString()
                     : QDir(options.stateDir).filePath(QStringLiteral("bans.json")));
    QString banError;
    if (!bans.load(&banError)) {
        err << "tolvane-server: cannot read " << bans.stateFile() << ": " << banError << Qt::endl;
        return 1;
    }

    ChatServer::Settings chatSettings;
    chatSettings.limits.gapMs = options.gapMs;
    chatSettings.limits.queueLimit = options.queueLimit;
    chatSettings.maxClients = options.maxClients;
    chatSettings.maxPerAddress = options.maxPerAddress;
    chatSettings.versionWaitMs = options.versionWaitMs;
    TlsIdentity identity;
    QString tlsError;
    bool tlsLoaded = true;
    if (!options.tlsCertFile.isEmpty()) {
        tlsLoaded =
            TlsIdentity::load(options.tlsCertFile, options.tlsKeyFile, &identity, &tlsError);
    } else if (!options.stateDir.isEmpty()) {
        tlsLoaded = TlsIdentity::loadOrMake(options.stateDir, options.certificateNames(),
                                            options.newIdentity, &identity, &tlsError);
    }
    if (!tlsLoaded) {
        err << "tolvane-server: " << tlsError << Qt::endl;
        return 2;
    }
    if (!identity.isNull()) {
        chatSettings.tls = identity.serverConfiguration();
        err << "tolvane-server: encryption offered with the certificate "
            << QString::fromLatin1(
                   identity.certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper())
            << " (SHA-256)" << Qt::endl;
    }
    ChatServer chat(chatSettings, bans);
    std::unique_ptr<Cluster> cluster;
    if (!options.clusterUrls.isEmpty()) {
        cluster = std::make_unique<Cluster>(Cluster::Settings{options.clusterUrls, options.room});
        QString clusterError;
        if (!cluster->start(&clusterError)) {
            err << "tolvane-server: " << clusterError << Qt::endl;
            return 2;
        }
        chat.setCluster(cluster.get());
        err << "tolvane-server: node " << cluster->nodeId() << " of the room " << options.room
            << " through " << options.clusterUrls.join(u',') << Qt::endl;
    }
    if (!chat.listen(options.listen, quint16(options.chatPort))) {
        err << "tolvane-server: cannot listen on " << options.listenText << ':' << options.chatPort
            << ": " << chat.errorString() << Qt::endl;
        return 1;
    }

    SystemServer::Content content;
    const QString host = options.advertisedHost();
    content.serversFile = options.serversFile;
    content.newsFile = options.newsFile;
    content.newsCaption = options.newsCaption;
    content.roomName = options.name;
    content.onlineNicks = [&chat] { return chat.nicks(); };
    SystemServer system(content);
    if (!system.listen(options.listen, quint16(options.httpPort))) {
        err << "tolvane-server: cannot listen on " << options.listenText << ':' << options.httpPort
            << ": " << system.errorString() << Qt::endl;
        return 1;
    }
    // The rows and the news link name the ports actually open, also when they were picked.
    content.ownRow =
        QStringLiteral("%1|%2|%3|Круглосуточно|0|").arg(options.name, host).arg(chat.port());
    content.chatAddress = QStringLiteral("%1:%2").arg(host).arg(chat.port());
    content.newsLink = options.newsLink.isEmpty()
                           ? QStringLiteral("%1:%2/").arg(host).arg(system.port())
                           : options.newsLink;
    system.setContent(content);

    out << "chat port " << chat.port() << Qt::endl;
    out << "http port " << system.port() << Qt::endl;
    err << "tolvane-server: chat on " << options.listenText << ':' << chat.port()
        << ", system server on http://" << options.listenText << ':' << system.port();
    // The operator commands are read from standard input: offered only where someone or
    // something can type them, a terminal or a pipe, not /dev/null or a file.
    struct stat input {};
    if (::isatty(STDIN_FILENO) || (::fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)))
        err << "; type help for the operator commands";
    err << Qt::endl;

    OperatorConsole console(chat);
    console.readStandardInput();

    QElapsedTimer stopClock;
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [&] {
        if (chat.connectionCount() == 0 || stopClock.hasExpired(kStopGraceMs))
            QCoreApplication::exit(0);
    });
    bool stopping = false;
    QSocketNotifier stopNotifier(stopPipe[1], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        if (::read(stopPipe[1], &byte, 1) != 1 || stopping)
            return;
        stopping = true;
        err << "tolvane-server: stopping on " << (byte == SIGINT ? "SIGINT" : "SIGTERM")
            << Qt::endl;
        chat.stop();
        system.stop();
        QString error;
        if (!bans.save(&error))
            err << "tolvane-server: cannot write " << bans.stateFile() << ": " << error << Qt::endl;
        // The connections close as soon as their queues are out; none holds the stop up
        // for longer than the grace time.
        stopClock.start();
        stopPoll.start(10);
    });
    return app.exec();
}
