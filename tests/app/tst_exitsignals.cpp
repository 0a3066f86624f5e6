// The signals a session ends a program with (SIGTERM at logout, SIGHUP, SIGINT) run the
// program's ordinary exit: the real program, in a folder of its own, writes its options
// and ends with status 0, where it used to be killed with nothing written.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class tst_ExitSignals : public QObject {
    Q_OBJECT
private slots:
    void signalRunsTheExit_data();
    void signalRunsTheExit();
};

namespace {

// Whether the process has its own handler for signal, as the kernel reports it.
bool catches(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (signal - 1))) != 0;
        }
    }
    return false;
}

} // namespace

void tst_ExitSignals::signalRunsTheExit_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_ExitSignals::signalRunsTheExit() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A copy of the program in a writable folder runs portable: its files stay in there.
    const QString program = dir.filePath(QStringLiteral("tolvane"));
    QVERIFY(QFile::copy(QStringLiteral(TOLVANE_PROGRAM), program));
    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    // Its windows are made and the handlers are in place: from here a signal must end it
    // the ordinary way.
    const bool handled = QTest::qWaitFor([&] { return catches(pid, signal); }, 30000);
    if (!handled) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(handled, "the program does not handle the signal");
    const QString options = home + QStringLiteral("/.config/Tolvane/Options.conf");
    QVERIFY(!QFile::exists(options));
    QCOMPARE(::kill(pid_t(pid), signal), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QFile written(options);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();
    // The options and the window's values.
    QVERIFY2(text.contains("History=") && text.contains("Height="), text.constData());
}

QTEST_GUILESS_MAIN(tst_ExitSignals)
#include "tst_exitsignals.moc"
