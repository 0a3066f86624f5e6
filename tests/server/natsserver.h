#pragma once

// A real nats-server with JetStream in a child process on 127.0.0.1, its store in a
// temporary folder; alone on a port it picks, or one of a cluster of servers on ports picked
// beforehand.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

class NatsServer {
public:
    // Alone on a port of its own choice.
    NatsServer() { start({QStringLiteral("-p"), QStringLiteral("-1")}); }
    // One of a cluster: its client port, its route port and the routes to the others.
    NatsServer(quint16 clientPort, quint16 routePort, const QList<quint16>& routePorts,
               const QString& name) {
        QStringList routes;
        for (quint16 p : routePorts)
            routes << QStringLiteral("nats://127.0.0.1:%1").arg(p);
        start({QStringLiteral("-p"), QString::number(clientPort), QStringLiteral("--server_name"),
               name, QStringLiteral("--cluster_name"), QStringLiteral("tolvane"),
               QStringLiteral("--cluster"), QStringLiteral("nats://127.0.0.1:%1").arg(routePort),
               QStringLiteral("--routes"), routes.join(u',')});
    }
    ~NatsServer() { stop(); }

    void stop() {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    // Started again after stop(), on the same port with the same store.
    bool restart() {
        stop();
        log.clear();
        const quint16 was = port;
        port = 0;
        QStringList extra = extra_;
        const qsizetype at = extra.indexOf(QStringLiteral("-p"));
        if (at >= 0)
            extra[at + 1] = QString::number(was);
        start(extra);
        return port == was;
    }

    bool ok() const { return port != 0; }
    // Its log so far.
    const QByteArray& readLog() {
        log += process.readAll();
        return log;
    }
    QString url() const { return QStringLiteral("nats://127.0.0.1:%1").arg(port); }

    // A port that was free a moment ago.
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QProcess process;
    quint16 port = 0;
    QByteArray log;

private:
    void start(const QStringList& extra) {
        extra_ = extra;
        process.setProgram(QStringLiteral("nats-server"));
        process.setArguments(QStringList{QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                                         QStringLiteral("-js"), QStringLiteral("-sd"),
                                         store_.path()} +
                             extra);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForStarted(5000))
            return;
        static const QRegularExpression listening(
            QStringLiteral("Listening for client connections on 127\\.0\\.0\\.1:(\\d+)"));
        (void)QTest::qWaitFor(
            [&] {
                log += process.readAll();
                const auto match = listening.match(QString::fromUtf8(log));
                if (match.hasMatch())
                    port = quint16(match.captured(1).toUInt());
                return port != 0 || process.state() == QProcess::NotRunning;
            },
            10000);
    }

    QStringList extra_;
    QTemporaryDir store_;
};
