// tolvane-server: the chat room and the system server for Tolvane clients.
// See --help for the command line and the operator commands.

#include <QCoreApplication>
#include <QTextStream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "chatserver.h"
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
    case ServerOptions::Outcome::Error:
        err << "tolvane-server: " << error << Qt::endl;
        return 2;
    case ServerOptions::Outcome::Run:
        break;
    }
    raiseDescriptorLimit();

    ChatServer::Settings chatSettings;
    chatSettings.limits.gapMs = options.gapMs;
    chatSettings.limits.queueLimit = options.queueLimit;
    chatSettings.maxClients = options.maxClients;
    chatSettings.versionWaitMs = options.versionWaitMs;
    TlsIdentity identity;
    QString tlsError;
    bool tlsLoaded = true;
    if (!options.tlsCertFile.isEmpty()) {
        tlsLoaded =
            TlsIdentity::load(options.tlsCertFile, options.tlsKeyFile, &identity, &tlsError);
    } else if (!options.stateDir.isEmpty()) {
        QStringList names{QHostInfo::localHostName(), options.advertisedHost()};
        names.removeAll(QString());
        tlsLoaded = TlsIdentity::loadOrMake(options.stateDir, names, &identity, &tlsError);
    }
    if (!tlsLoaded) {
        err << "tolvane-server: " << tlsError << Qt::endl;
        return 2;
    }
    if (!identity.isNull()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(identity.certificate);
        tls.setLocalCertificateChain(QList<QSslCertificate>{identity.certificate} + identity.chain);
        tls.setPrivateKey(identity.key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        chatSettings.tls = tls;
        err << "tolvane-server: encryption offered with the certificate "
            << QString::fromLatin1(
                   identity.certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper())
            << " (SHA-256)" << Qt::endl;
    }
    ChatServer chat(chatSettings);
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
    SystemServer system(content);
    if (!system.listen(options.listen, quint16(options.httpPort))) {
        err << "tolvane-server: cannot listen on " << options.listenText << ':' << options.httpPort
            << ": " << system.errorString() << Qt::endl;
        return 1;
    }
    // The rows and the news link name the ports actually open, also when they were picked.
    content.ownRow =
        QStringLiteral("%1|%2|%3|Круглосуточно|0|").arg(options.name, host).arg(chat.port());
    content.newsLink = options.newsLink.isEmpty()
                           ? QStringLiteral("%1:%2/news.dat").arg(host).arg(system.port())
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
    return app.exec();
}
