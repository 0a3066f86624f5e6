#pragma once
// What the benchmarks of tolvane-server share: starting the server (TOLVANE_SERVER, which
// each of their targets defines), its memory, the descriptor limit of many clients, and
// their numeric options.
#include <QByteArray>
#include <QFile>
#include <QLatin1String>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <sys/resource.h>

#include <initializer_list>
#include <utility>

namespace bench {

// Starts the server with ports picked by the system and the further arguments, and returns
// the chat port of its first line ("chat port N"), or 0 when it did not start or print that
// line within timeoutMs.
inline quint16 startServer(QProcess& server, const QStringList& extra, int timeoutMs) {
    server.start(QStringLiteral(TOLVANE_SERVER),
                 QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                             QStringLiteral("--http-port"), QStringLiteral("0")} +
                     extra);
    if (!server.waitForStarted() ||
        !QTest::qWaitFor([&] { return server.canReadLine(); }, timeoutMs))
        return 0;
    return quint16(server.readLine().trimmed().mid(10).toUInt());
}

// The resident memory of a process in KiB, or -1.
inline qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Thousands of clients in one process need as many descriptors as the system allows.
inline void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Reads "--name value" pairs of the command line into the whole numbers named; other
// names are passed over.
inline void readOptions(const QStringList& args,
                        std::initializer_list<std::pair<const char*, int*>> options) {
    for (qsizetype i = 1; i + 1 < args.size(); i += 2)
        for (const auto& [name, value] : options)
            if (args[i] == QLatin1String(name))
                *value = args[i + 1].toInt();
}

} // namespace bench
