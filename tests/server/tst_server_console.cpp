// The operator console in process: a ChatServer and its ban list in this test, real clients on
// 127.0.0.1, and the console's lines run directly.

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "banlist.h"
#include "chatserver.h"
#include "console.h"
#include "options.h"
#include "serverprocess.h"

// Runs operator lines through OperatorConsole::run() and checks both the reply it returns and what
// two connected clients then read. init() builds a ban list, a server on it, a console on the
// server and the joined clients Alice and Bob; cleanup() takes them down again, so each test
// starts with new objects. The table tests run one console line per row, while the ban tests run
// several lines whose results depend on the bans set or lifted before.
class TestServerConsole : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void helpAndManualListWhatTheConsoleRuns();
    // QtTest pairs the two by name: the _data slot fills the table and the slot without the suffix
    // runs once per row.
    void commandsReachTheirClients_data();
    void commandsReachTheirClients();
    void repliesToMistakesAndRefusals_data();
    void repliesToMistakesAndRefusals();
    void banHoldsInTheRoomAndIsKept();
    void addressBanNamesWhomItTouches();

private:
    // One folder serves the whole run, because a single object of this class runs all the tests.
    // Every init() therefore names the same bans.json.
    QTemporaryDir state_;
    // Declared in order of dependency: chat_ is built on *bans_ and console_ on *chat_. Members
    // are destroyed backwards, so that order holds even without cleanup().
    std::unique_ptr<BanList> bans_;
    std::unique_ptr<ChatServer> chat_;
    std::unique_ptr<OperatorConsole> console_;
    std::unique_ptr<RawClient> alice_;
    std::unique_ptr<RawClient> bob_;
};

// Runs before each test function and before each row of a table. A failed check returns at once
// and leaves the later pointers null.
void TestServerConsole::init() {
    QVERIFY(state_.isValid());
    bans_ = std::make_unique<BanList>(state_.filePath(QStringLiteral("bans.json")));
    ChatServer::Settings settings;
    settings.maxPerAddress = 0;
    settings.versionWaitMs = 200;
    chat_ = std::make_unique<ChatServer>(settings, *bans_);
    // Port 0 lets the system pick a free port, so the clients must ask chat_->port() for it.
    QVERIFY(chat_->listen(QHostAddress::LocalHost, 0));
    console_ = std::make_unique<OperatorConsole>(*chat_);
    alice_ = std::make_unique<RawClient>(chat_->port());
    bob_ = std::make_unique<RawClient>(chat_->port());
    QVERIFY(
        joinRoom({{alice_.get(), QStringLiteral("Alice")}, {bob_.get(), QStringLiteral("Bob")}}));
}

// Clients go first, then the console, the server and the ban list, so nothing outlives what it was
// built on. reset() on a null pointer does nothing, which covers an init() that stopped early.
void TestServerConsole::cleanup() {
    alice_.reset();
    bob_.reset();
    console_.reset();
    chat_.reset();
    bans_.reset();
}

// Every command the help and the manual page name is one the console runs, with the usage
// the help shows; the manual page adds what the client receives.
void TestServerConsole::helpAndManualListWhatTheConsoleRuns() {
    const QString help = console_->run(QStringLiteral("help"));
    const QString manual = ServerOptions::helpText();
    // Skips the heading line and takes one line per command. mid() returns fewer lines if the help
    // is too short, and the size check below catches that.
    const QStringList lines = help.split(u'\n').mid(1, OperatorConsole::commands().size());
    QCOMPARE(lines.size(), qsizetype(OperatorConsole::commands().size()));
    for (const QString& line : lines) {
        // Two characters of indent, then a synopsis column of 20. A longer synopsis would be cut
        // here and no longer match the usage reply.
        const QString synopsis = line.mid(2, 20).trimmed();
        const QString name = synopsis.section(u' ', 0, 0);
        QVERIFY2(manual.contains(QStringLiteral("    ") + synopsis), qPrintable(synopsis));
        // The bare name makes a command with arguments answer with its usage, but a command
        // without any really runs.
        const QString reply = console_->run(name);
        QVERIFY2(!reply.startsWith(QStringLiteral("unknown command")), qPrintable(name));
        if (synopsis.contains(u' '))
            QCOMPARE(reply, QStringLiteral("usage: ") + synopsis);
    }
    // The " +" parts accept any run of spaces, so realigning the manual's columns does not break
    // the check.
    QVERIFY(manual.contains(QRegularExpression(QStringLiteral("say +TEXT +message from the "
                                                              "server to everyone \\(\"#Z\"\\)"))));
    QVERIFY(manual.contains(QStringLiteral("(\"UnBan\")")));
    QVERIFY(alice_->nothingElse());
}

// With toAll set, Alice must read the same bytes as Bob; otherwise she must read nothing.
void TestServerConsole::commandsReachTheirClients_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("say") << QStringLiteral("say Всем привет") << QStringLiteral("sent to 2 users")
                         << true << w(QStringLiteral("#ZВсем привет"));
    QTest::newRow("newversion") << QStringLiteral("newversion 1.7")
                                << QStringLiteral("sent to 2 users") << true << QByteArray("#K1.7");
    QTest::newRow("warn") << QStringLiteral("warn Bob hush") << QStringLiteral("sent to Bob")
                          << false << QByteArray("#Whush");
    // The quotes belong to the nick's syntax and are dropped, while the blank inside the text
    // stays: "a b" arrives as "#Xa b".
    QTest::newRow("quoted nick") << QStringLiteral("msg \"Bob\" a b")
                                 << QStringLiteral("sent to Bob") << false << QByteArray("#Xa b");
    // Both clients connect from 127.0.0.1: the address ban holds for Alice as well.
    QTest::newRow("tban with address")
        << QStringLiteral("tban Bob 60000 --address")
        << QStringLiteral("sent to Bob; banned on this server with 127.0.0.1; also banned "
                          "through 127.0.0.1: Alice")
        << true << QByteArray("#B60000");
    QTest::newRow("redirect") << QStringLiteral("redirect Bob other.example")
                              << QStringLiteral("sent to Bob") << false
                              << QByteArray("#Rother.example");
    QTest::newRow("exit") << QStringLiteral("exit Bob") << QStringLiteral("sent to Bob") << false
                          << QByteArray("#E");
}

void TestServerConsole::commandsReachTheirClients() {
    QFETCH(QString, line);
    QFETCH(QString, reply);
    QFETCH(bool, toAll);
    QFETCH(QByteArray, received);
    QCOMPARE(console_->run(line), reply);
    // Bob is a recipient in every row, either by name or as one of all users.
    QCOMPARE(bob_->next(), received);
    if (toAll)
        QCOMPARE(alice_->next(), received);
    else
        QVERIFY(alice_->nothingElse());
}

// The reply column holds only the start of the answer, so a row may stop at "refused".
void TestServerConsole::repliesToMistakesAndRefusals_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reply");
    QTest::newRow("empty") << QStringLiteral("   ") << QString();
    QTest::newRow("unknown") << QStringLiteral("kick Bob")
                             << QStringLiteral("unknown command: kick (type help)");
    QTest::newRow("who takes nothing") << QStringLiteral("who all") << QStringLiteral("usage: who");
    QTest::newRow("nick missing") << QStringLiteral("exit") << QStringLiteral("usage: exit NICK");
    QTest::newRow("text would ban everyone")
        << QStringLiteral("say Ban")
        << QStringLiteral("refused: a client would take \"Ban\" as a command (a text may not be "
                          "\"Ban\" or \"UnBan\" nor start with \"#\" and a capital Latin letter)");
    // "#E" is what the exit command sends, as the table above shows, so it may not go out as a
    // text.
    QTest::newRow("text would be a command")
        << QStringLiteral("msg Bob #E") << QStringLiteral("refused");
    QTest::newRow("host with blanks")
        << QStringLiteral("redirect Bob a b") << QStringLiteral("a host has no blanks: a b");
    // A quoted host keeps its quotes (only a nick is unquoted); the client would go nowhere.
    QTest::newRow("host in quotes")
        << QStringLiteral("redirect Bob \"chat.example.org\"")
        << QStringLiteral("not a host name or address: \"chat.example.org\"");
    QTest::newRow("host with a field separator")
        << QStringLiteral("redirect Bob 127.0.0.2;x")
        << QStringLiteral("not a host name or address: 127.0.0.2;x");
    QTest::newRow("milliseconds with a sign")
        << QStringLiteral("tban Bob +5") << QStringLiteral("not a number of milliseconds: +5");
    QTest::newRow("address of a nick not online")
        << QStringLiteral("ban Carol --address")
        << QStringLiteral("not online: Carol (banning the address needs the nick online)");
    // The client is sent the lift even though no ban existed.
    QTest::newRow("unban of a nick not banned")
        << QStringLiteral("unban Bob") << QStringLiteral("sent to Bob; was not banned");
}

void TestServerConsole::repliesToMistakesAndRefusals() {
    QFETCH(QString, line);
    QFETCH(QString, reply);
    const QString answer = console_->run(line);
    QVERIFY2(answer.startsWith(reply), qPrintable(answer));
    QVERIFY(alice_->nothingElse());
    // The unban row does send something to Bob, so his silence is checked only for the other rows.
    if (!line.startsWith(QStringLiteral("unban")))
        QVERIFY(bob_->nothingElse());
}

// A ban from the console silences the nick in the room, is written to the state file at
// once, and unban lifts it.
void TestServerConsole::banHoldsInTheRoomAndIsKept() {
    // The nick is typed in lower case: the reply repeats it as typed, yet the ban reaches the user
    // who joined as Bob.
    QCOMPARE(console_->run(QStringLiteral("ban bob")),
             QStringLiteral("sent to bob; banned on this server"));
    QCOMPARE(bob_->next(), QByteArray("Ban"));
    // A second list reads the same file while the server still runs, so what it finds comes from
    // disk and not from the server's memory.
    BanList kept(bans_->stateFile());
    QString error;
    QVERIFY2(kept.load(&error), qPrintable(error));
    QVERIFY(kept.find(QStringLiteral("BOB"), {}).has_value());

    // Bob stays connected while banned: his message is answered with a "#W" command and Alice sees
    // none of it.
    bob_->sendText(QStringLiteral("#MBob;hello"));
    QVERIFY(bob_->nextStarting("#W").startsWith("#W"));
    QVERIFY(alice_->nothingElse());

    QCOMPARE(console_->run(QStringLiteral("unban Bob")), QStringLiteral("sent to Bob; ban lifted"));
    QCOMPARE(bob_->next(), QByteArray("UnBan"));
    // The same bytes as during the ban now reach Alice, so only the ban had held them back.
    bob_->sendText(QStringLiteral("#MBob;hello"));
    QCOMPARE(alice_->next(), QByteArray("#MBob;hello"));
}

// Everyone on the address (here both clients, from 127.0.0.1) is named when its ban catches
// them and when its lift frees them; a ban of the nick alone names nobody else.
void TestServerConsole::addressBanNamesWhomItTouches() {
    QCOMPARE(console_->run(QStringLiteral("ban Bob")),
             QStringLiteral("sent to Bob; banned on this server"));
    QCOMPARE(bob_->next(), QByteArray("Ban"));
    // Lifting the first ban lets the address ban below start from a clean state, and reading
    // "UnBan" keeps Bob's queue in step.
    QCOMPARE(console_->run(QStringLiteral("unban Bob")), QStringLiteral("sent to Bob; ban lifted"));
    QCOMPARE(bob_->next(), QByteArray("UnBan"));
    QVERIFY(alice_->nothingElse());

    QCOMPARE(console_->run(QStringLiteral("ban Bob --address")),
             QStringLiteral("sent to Bob; banned on this server with 127.0.0.1; also banned "
                            "through 127.0.0.1: Alice"));
    QCOMPARE(alice_->next(), QByteArray("Ban"));
    // The lift names only the nick, without --address, and still ends the ban on the address, so
    // Alice is freed too.
    QCOMPARE(console_->run(QStringLiteral("unban Bob")),
             QStringLiteral("sent to Bob; ban lifted; also freed: Alice"));
    QCOMPARE(alice_->next(), QByteArray("UnBan"));
}

// Needs no display: the macro creates a QCoreApplication, enough for sockets and timers. The moc
// include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServerConsole)
#include "tst_server_console.moc"
