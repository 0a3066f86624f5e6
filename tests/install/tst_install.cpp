// The install: `cmake --install` into a temporary prefix gives the expected layout, the menu
// entry and the metainfo pass their validators, the server's manual page says all its
// --help says, the Debian packages carry the right names, files and dependencies and lintian
// finds nothing in them, and programs started from the installed bin/ as an unprivileged
// user keep their writable files under the per-user data location while a portable copy
// keeps them beside itself.
#include "core/cp1251.h"
#include "core/version.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUnprivileged = 65534; // nobody / nogroup
const QString kAppId = QStringLiteral("org.example.tolvane");
const QStringList kCues = {QStringLiteral("Brisvo.wav"),     QStringLiteral("Complete.wav"),
                           QStringLiteral("ContactNew.wav"), QStringLiteral("Error.wav"),
                           QStringLiteral("Message.wav"),    QStringLiteral("Offline.wav"),
                           QStringLiteral("Send.wav"),       QStringLiteral("Server.wav")};

struct Run {
    int exitCode = -1;
    QString output;
};

Run run(const QString& program, const QStringList& arguments, int timeout = 120000,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted()) {
        result.output = process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished();
        result.output = QStringLiteral("timed out\n");
    }
    result.output += QString::fromUtf8(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The environment of a fresh login of the unprivileged user: nothing but HOME, a PATH and
// the offscreen platform.
QProcessEnvironment freshLogin(const QString& home) {
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

QStringList asUnprivileged(const QString& program) {
    return {QStringLiteral("--reuid=%1").arg(kUnprivileged),
            QStringLiteral("--regid=%1").arg(kUnprivileged), QStringLiteral("--clear-groups"),
            program};
}

bool giveToUnprivileged(const QString& path) {
    return ::chown(QFile::encodeName(path).constData(), kUnprivileged, kUnprivileged) == 0;
}

bool openToAll(const QString& path) {
    return ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

QString fileText(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The value of a key in the [Desktop Entry] group.
QString desktopValue(const QString& text, const QString& key) {
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString debField(const QString& deb, const QString& field) {
    return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb, field}).output.trimmed();
}

// An installed manual page as man shows it, in plain ASCII (bold and underline gone), and
// groff's warnings.
struct ShownPage {
    QString text;
    QString warnings;
    bool ok = false;
};
ShownPage showPage(const QString& file) {
    QProcess man;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    environment.remove(QStringLiteral("MAN_KEEP_FORMATTING"));
    man.setProcessEnvironment(environment);
    man.start(QStringLiteral("man"), {QStringLiteral("--warnings"), QStringLiteral("-P"),
                                      QStringLiteral("cat"), QStringLiteral("-l"), file});
    ShownPage page;
    page.ok = man.waitForFinished(120000) && man.exitCode() == 0;
    page.warnings = QString::fromUtf8(man.readAllStandardError());
    page.text = QString::fromUtf8(man.readAllStandardOutput());
    page.text.remove(QRegularExpression(QStringLiteral(".\\x08")));
    return page;
}

// The words of a text with every run of blanks and line ends as one blank.
QString words(const QString& text) {
    return text.simplified();
}

} // namespace

class tst_Install : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void layout();
    void desktopEntry();
    void metainfo();
    void serverUnit();
    void serverManualPage();
    void programManualPage();
    void writableFiles_data();
    void writableFiles();
    void installedProgramStarts();
    void debianPackages();

private:
    QTemporaryDir root_;
    QString prefix_;
};

void tst_Install::initTestCase() {
    QVERIFY(root_.isValid());
    QVERIFY(openToAll(root_.path()));
    prefix_ = root_.path() + QStringLiteral("/usr");
    const Run install = run(QStringLiteral(TOLVANE_CMAKE),
                            {QStringLiteral("--install"), QStringLiteral(TOLVANE_BUILD_DIR),
                             QStringLiteral("--prefix"), prefix_});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
}

void tst_Install::layout() {
    QStringList expected = {QStringLiteral("bin/tolvane"),
                            QStringLiteral("lib/tolvane/tolvane-audio.so"),
                            QStringLiteral("share/applications/%1.desktop").arg(kAppId),
                            QStringLiteral("share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId),
                            QStringLiteral("share/metainfo/%1.metainfo.xml").arg(kAppId),
                            QStringLiteral("share/man/man1/tolvane.1.gz"),
                            QStringLiteral("share/doc/tolvane/copyright"),
                            QStringLiteral("share/doc/tolvane/changelog.gz")};
    for (const QString& cue : kCues)
        expected << QStringLiteral("share/tolvane/Data/Sounds/") + cue;
#ifdef TOLVANE_HAS_SERVER
    expected << QStringLiteral("bin/tolvane-server")
             << QStringLiteral("lib/systemd/system/tolvane-server.service")
             << QStringLiteral("share/man/man1/tolvane-server.1.gz")
             << QStringLiteral("share/doc/tolvane-server/copyright")
             << QStringLiteral("share/doc/tolvane-server/changelog.gz")
             << QStringLiteral("share/lintian/overrides/tolvane-server");
#endif
    expected.sort();
    // Exactly these: no test program, no build leftovers.
    QCOMPARE(filesUnder(prefix_), expected);
    QVERIFY(QFileInfo(prefix_ + QStringLiteral("/bin/tolvane")).isExecutable());

    const QString icon =
        prefix_ + QStringLiteral("/share/icons/hicolor/scalable/apps/%1.svg").arg(kAppId);
    QSvgRenderer renderer(icon);
    QVERIFY(renderer.isValid());
}

void tst_Install::desktopEntry() {
    const QString file = prefix_ + QStringLiteral("/share/applications/%1.desktop").arg(kAppId);
    const Run validate = run(QStringLiteral("desktop-file-validate"), {file});
    QVERIFY2(validate.exitCode == 0 && validate.output.trimmed().isEmpty(),
             qPrintable(validate.output));

    const QString text = fileText(file);
    QCOMPARE(desktopValue(text, QStringLiteral("Exec")), QStringLiteral("tolvane"));
    QCOMPARE(desktopValue(text, QStringLiteral("Icon")), kAppId);
    // The class of the program's windows on X11 (Qt gives them the application's name), so
    // a dock links a running window to this entry although the entry's id differs.
    QCOMPARE(desktopValue(text, QStringLiteral("StartupWMClass")), QStringLiteral("Tolvane"));
    const QStringList categories = desktopValue(text, QStringLiteral("Categories"))
                                       .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* category : {"Network", "Chat", "InstantMessaging"})
        QVERIFY2(categories.contains(QLatin1String(category)), category);
    QVERIFY(!desktopValue(text, QStringLiteral("Comment")).isEmpty());
    QVERIFY(!desktopValue(text, QStringLiteral("Name[ru]")).isEmpty());
    QVERIFY(
        desktopValue(text, QStringLiteral("Comment[ru]")).contains(QStringLiteral("сообщения")));
}

void tst_Install::metainfo() {
    const QString file = prefix_ + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(kAppId);
    const Run validate =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--pedantic"), file});
    QVERIFY2(validate.exitCode == 0, qPrintable(validate.output));
    // Findings that do not fail validation are still faults here (infos and pedantic notes).
    QVERIFY2(!validate.output.contains(QRegularExpression(QStringLiteral("^[EWIP]: "),
                                                          QRegularExpression::MultilineOption)),
             qPrintable(validate.output));

    const QString text = fileText(file);
    QVERIFY(text.contains(
        QStringLiteral("<release version=\"%1\"").arg(QStringLiteral(TOLVANE_VERSION))));
    QVERIFY(text.contains(
        QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(kAppId)));
}

void tst_Install::serverUnit() {
#ifndef TOLVANE_HAS_SERVER
    QSKIP("the companion server is not part of this build");
#else
    const QString text =
        fileText(prefix_ + QStringLiteral("/lib/systemd/system/tolvane-server.service"));
    // It names the server of the install actually made, not of the configured prefix.
    QCOMPARE(desktopValue(text, QStringLiteral("ExecStart")).section(QLatin1Char(' '), 0, 0),
             prefix_ + QStringLiteral("/bin/tolvane-server"));
    QCOMPARE(desktopValue(text, QStringLiteral("DynamicUser")), QStringLiteral("yes"));
    QCOMPARE(desktopValue(text, QStringLiteral("WantedBy")), QStringLiteral("multi-user.target"));
    QCOMPARE(desktopValue(text, QStringLiteral("Documentation")),
             QStringLiteral("man:tolvane-server(1)"));
    // Installed, not enabled: no link into a target's wants.
    QVERIFY(!QDir(root_.path() + QStringLiteral("/etc")).exists());
#endif
}

void tst_Install::serverManualPage() {
#ifndef TOLVANE_HAS_SERVER
    QSKIP("the companion server is not part of this build");
#else
    if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
        QSKIP("man is not installed (package man-db)");
    const Run help =
        run(prefix_ + QStringLiteral("/bin/tolvane-server"), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const ShownPage page =
        showPage(prefix_ + QStringLiteral("/share/man/man1/tolvane-server.1.gz"));
    QVERIFY(page.ok);
    QVERIFY2(page.warnings.isEmpty(), qPrintable(page.warnings));
    const QString& shown = page.text;
    // Every word of --help in its order: each option and each operator command with its
    // description, whatever the help comes to say.
    QVERIFY2(words(shown).contains(words(help.output)),
             qPrintable(QStringLiteral("--help:\n%1\nmanual page:\n%2").arg(help.output, shown)));
    // The options and commands are entries of their own, their arguments set apart.
    for (const char* entry : {"\n       -h, --help\n", "\n       tban NICK MS\n"})
        QVERIFY2(shown.contains(QLatin1String(entry)), entry);
#endif
}

// The program's page names every option its --help prints, each as an entry of its own.
void tst_Install::programManualPage() {
    if (QStandardPaths::findExecutable(QStringLiteral("man")).isEmpty())
        QSKIP("man is not installed (package man-db)");
    const Run help = run(prefix_ + QStringLiteral("/bin/tolvane"), {QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    const ShownPage page = showPage(prefix_ + QStringLiteral("/share/man/man1/tolvane.1.gz"));
    QVERIFY(page.ok);
    QVERIFY2(page.warnings.isEmpty(), qPrintable(page.warnings));
    const QRegularExpression option(QStringLiteral("^  (-[^ ]+(?:, -[^ ]+)?(?: [A-Z]+)?)  "),
                                    QRegularExpression::MultilineOption);
    int options = 0;
    for (auto it = option.globalMatch(help.output); it.hasNext(); ++options) {
        const QString entry = it.next().captured(1);
        QVERIFY2(page.text.contains(QStringLiteral("\n       ") + entry + QLatin1Char('\n')),
                 qPrintable(entry + QStringLiteral(" is no entry of the page:\n") + page.text));
    }
    QVERIFY(options >= 4);
}

void tst_Install::writableFiles_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("unprivileged");
    QTest::newRow("installed: bin/ not writable") << true << true;
    // bin/ is writable for root, yet nothing is written there.
    QTest::newRow("installed: run by root") << true << false;
    QTest::newRow("portable: own folder writable") << false << true;
}

void tst_Install::writableFiles() {
    QFETCH(bool, installed);
    QFETCH(bool, unprivileged);
    QTemporaryDir scratch;
    QVERIFY(openToAll(scratch.path()));
    const QString home = scratch.path() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home));
    if (unprivileged)
        QVERIFY(giveToUnprivileged(home));

    // The probe runs from bin/ of the install, a folder of root's, or from a copy of the
    // program with its Data/ in a folder the user owns.
    QString folder;
    QString sounds;
    if (installed) {
        folder = prefix_ + QStringLiteral("/bin");
        sounds = prefix_ + QStringLiteral("/share/tolvane/Data/Sounds");
    } else {
        folder = scratch.path() + QStringLiteral("/portable");
        sounds = folder + QStringLiteral("/Data/Sounds");
        QVERIFY(QDir().mkpath(sounds));
        for (const QString& cue : kCues)
            QVERIFY(QFile::copy(prefix_ + QStringLiteral("/share/tolvane/Data/Sounds/") + cue,
                                sounds + QLatin1Char('/') + cue));
        for (const QString& path : {folder, folder + QStringLiteral("/Data"), sounds})
            QVERIFY(giveToUnprivileged(path));
    }
    const QString probe = folder + QStringLiteral("/tst_installed_probe");
    QVERIFY(QFile::copy(QStringLiteral(TOLVANE_PROBE), probe));
    const auto removeProbe = qScopeGuard([&] { QFile::remove(probe); });
    const QStringList before = filesUnder(installed ? prefix_ : folder);

    const Run probeRun = unprivileged ? run(QStringLiteral("setpriv"), asUnprivileged(probe),
                                            120000, freshLogin(home))
                                      : run(probe, {}, 120000, freshLogin(home));
    QVERIFY2(probeRun.exitCode == 0, qPrintable(probeRun.output));
    QVERIFY2(!probeRun.output.contains(QStringLiteral("BOX ")), qPrintable(probeRun.output));

    // Every cue was found, in the read-only data of this mode.
    const QStringList cueLines = probeRun.output.split(QLatin1Char('\n'))
                                     .filter(QRegularExpression(QStringLiteral("^CUE ")));
    QStringList played;
    for (const QString& line : cueLines) {
        const QString file = line.section(QLatin1Char(' '), 2);
        QVERIFY2(line.startsWith(QStringLiteral("CUE found ")), qPrintable(line));
        QCOMPARE(QFileInfo(file).absolutePath(), sounds);
        played << QFileInfo(file).fileName();
    }
    QVERIFY2(played.contains(QStringLiteral("Complete.wav")) &&
                 played.contains(QStringLiteral("Offline.wav")),
             qPrintable(probeRun.output));

    // The writable files: under the data location when installed, beside the program when
    // portable, and nowhere else.
    const QString dataLocation = home + QStringLiteral("/.local/share/Tolvane");
    const QString writable = installed ? dataLocation : folder;
    QFile history(writable + QStringLiteral("/History/probe.txt"));
    QVERIFY2(history.open(QIODevice::ReadOnly), qPrintable(history.fileName()));
    const QByteArray saved = history.readAll();
    QVERIFY(saved.contains(cp1251::encode(QStringLiteral("Привет из установленной программы"))));
    QVERIFY(saved.contains("\r\n"));
    QVERIFY(QFileInfo(writable + QStringLiteral("/NEW_FILE.file")).isFile());
    // Ready for the downloaded lists, as beside a portable program.
    QVERIFY(QFileInfo(writable + QStringLiteral("/Data")).isDir());
    if (installed) {
        QCOMPARE(filesUnder(prefix_), before);
    } else {
        QVERIFY(!QDir(dataLocation).exists());
    }
    // The options of a fresh account went where they always go.
    QVERIFY(QFileInfo(home + QStringLiteral("/.config/Tolvane/Options.conf")).isFile());
}

void tst_Install::installedProgramStarts() {
    QTemporaryDir scratch;
    QVERIFY(openToAll(scratch.path()));
    const QString home = scratch.path() + QStringLiteral("/home");
    QVERIFY(QDir().mkpath(home) && giveToUnprivileged(home));
    const QStringList before = filesUnder(prefix_);

    QProcess program;
    program.setProcessEnvironment(freshLogin(home));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral("setpriv"),
                  asUnprivileged(prefix_ + QStringLiteral("/bin/tolvane")));
    QVERIFY(program.waitForStarted());
    // Still running after its start-up: it found its libraries, plug-ins and resources.
    QVERIFY2(!program.waitForFinished(3000), qPrintable(QString::fromUtf8(program.readAll())));
    program.kill();
    program.waitForFinished();
    QCOMPARE(filesUnder(prefix_), before);
}

void tst_Install::debianPackages() {
    QTemporaryDir out;
    const Run cpack =
        run(QStringLiteral(TOLVANE_CPACK),
            {QStringLiteral("--config"), QStringLiteral(TOLVANE_BUILD_DIR "/CPackConfig.cmake"),
             QStringLiteral("-B"), out.path()});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));

    const QString client =
        out.path() + QStringLiteral("/tolvane_%1_amd64.deb").arg(QStringLiteral(TOLVANE_VERSION));
    QVERIFY2(QFile::exists(client), qPrintable(cpack.output));
    QCOMPARE(debField(client, QStringLiteral("Package")), QStringLiteral("tolvane"));
    QCOMPARE(debField(client, QStringLiteral("Version")), QStringLiteral(TOLVANE_VERSION));
    // Computed from the linked libraries: Debian 12's Qt 6 runtime packages; and Qt's Wayland
    // platform plugin and OpenSSL, loaded at run time, which no library need shows.
    const QString depends = debField(client, QStringLiteral("Depends"));
    for (const char* package : {"libqt6widgets6", "libqt6network6", "libqt6multimedia6",
                                "libqt6svg6", "libc6", "qt6-wayland", "libssl3"})
        QVERIFY2(depends.contains(QLatin1String(package)), qPrintable(depends));
    const QString contents = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), client}).output;
    for (const QString& path :
         {QStringLiteral("./usr/bin/tolvane"), QStringLiteral("./usr/lib/tolvane/tolvane-audio.so"),
          QStringLiteral("./usr/share/tolvane/Data/Sounds/Send.wav"),
          QStringLiteral("./usr/share/applications/%1.desktop").arg(kAppId),
          QStringLiteral("./usr/share/metainfo/%1.metainfo.xml").arg(kAppId)})
        QVERIFY2(contents.contains(path), qPrintable(path));
    QVERIFY(!contents.contains(QStringLiteral("tolvane-server")));
    // The audio module is a private plug-in: no ldconfig, so no maintainer scripts at all.
    const QString clientControl =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), client}).output;
    for (const char* script : {"postinst", "postrm", "preinst", "prerm"})
        QVERIFY2(!clientControl.contains(QLatin1String(script)), qPrintable(clientControl));
    QStringList packages = {client};

#ifdef TOLVANE_HAS_SERVER
    const QString server =
        out.path() +
        QStringLiteral("/tolvane-server_%1_amd64.deb").arg(QStringLiteral(TOLVANE_VERSION));
    QVERIFY2(QFile::exists(server), qPrintable(cpack.output));
    QCOMPARE(debField(server, QStringLiteral("Package")), QStringLiteral("tolvane-server"));
    // A server machine needs no GUI libraries.
    const QString serverDepends = debField(server, QStringLiteral("Depends"));
    for (const char* package :
         {"libqt6widgets6", "libqt6gui6", "libqt6multimedia6", "libqt6svg6", "qt6-wayland"})
        QVERIFY2(!serverDepends.contains(QLatin1String(package)), qPrintable(serverDepends));
    // The NATS client library, found from the link; never the NATS server itself.
    QVERIFY2(serverDepends.contains(QLatin1String("libnats")), qPrintable(serverDepends));
    QVERIFY2(!serverDepends.contains(QLatin1String("nats-server")), qPrintable(serverDepends));
    const QString serverContents =
        run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), server}).output;
    QVERIFY(serverContents.contains(QStringLiteral("./usr/bin/tolvane-server")));
    QVERIFY(serverContents.contains(QStringLiteral("/lib/systemd/system/tolvane-server.service")));
    const QString unit =
        run(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile '%1' | tar -xOf - "
                                                  "./usr/lib/systemd/system/tolvane-server.service")
                                       .arg(server)})
            .output;
    QVERIFY2(unit.contains(QStringLiteral("ExecStart=/usr/bin/tolvane-server")), qPrintable(unit));
    QVERIFY2(unit.contains(QStringLiteral("$TOLVANE_SERVER_OPTIONS")), qPrintable(unit));
    // Installed, not started or enabled: no maintainer scripts.
    const QString control = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-I"), server}).output;
    QVERIFY2(!control.contains(QStringLiteral("postinst")), qPrintable(control));
    packages << server;
#endif

    // What Debian's package checker finds: no error and no warning. An accepted finding is
    // overridden in the package itself, with its reason.
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        QSKIP("lintian is not installed");
    const Run lintian =
        run(QStringLiteral("lintian"),
            QStringList{QStringLiteral("--fail-on"), QStringLiteral("error,warning")} + packages,
            300000);
    const QStringList findings = lintian.output.split(QLatin1Char('\n'))
                                     .filter(QRegularExpression(QStringLiteral("^[EW]: ")));
    QVERIFY2(lintian.exitCode == 0 && findings.isEmpty(), qPrintable(lintian.output));
}

QTEST_MAIN(tst_Install)
#include "tst_install.moc"
