// tolvane-server against users who do not play fair, through raw sockets from several source
// addresses (127.0.0.2, 127.0.0.3, ... all reach the loopback): bans the server keeps, nicks
// that cannot pass for another, per-address shares, console texts that cannot become
// commands, a clean stop, a nick change while connected and the room's page.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "core/nickrules.h"
#include "serverprocess.h"

namespace {

const QString HostA = QStringLiteral("127.0.0.2");
const QString HostB = QStringLiteral("127.0.0.3");
const QString HostC = QStringLiteral("127.0.0.4");

// Sends "#N" + nick after the server's request and returns what comes between the version
// request and the roster (empty when nothing does), answering the version request; *joined
// is false when the join was refused.
QList<QByteArray> joinAndTakeExtras(RawClient& client, const QString& nick, bool* joined) {
    *joined = false;
    if (client.next() != "#N")
        return {};
    client.sendText(QStringLiteral("#N") + nick);
    if (client.next() != "#V")
        return {};
    client.send("#R1.6");
    QList<QByteArray> extras;
    for (int i = 0; i < 5; ++i) {
        const QByteArray read = client.next();
        if (read.isEmpty())
            return extras;
        if (read.startsWith("#U")) {
            *joined = client.next().startsWith("#L");
            return extras;
        }
        extras << read;
    }
    return extras;
}

// A barrier on one client's own stream, answered even while that client is banned: it
// changes its version, and the room's versions list with it reaches every listener after
// whatever the server did with the client's earlier commands. Returns false when it does not
// arrive.
bool versionBarrier(RawClient& from, const QByteArray& version,
                    std::initializer_list<RawClient*> listeners) {
    QTest::qWait(100); // a read of its own, not glued to the command before
    from.send("#R" + version);
    for (RawClient* listener : listeners)
        if (!QTest::qWaitFor(
                [&] {
                    return std::any_of(listener->reads.begin(), listener->reads.end(),
                                       [&](const QByteArray& r) {
                                           return r.startsWith("#L") && r.contains(version);
                                       });
                },
                5000))
            return false;
    return true;
}

// The reads a client got before the versions list with version, rosters left out; they are
// taken with it.
QList<QByteArray> takeBefore(RawClient& client, const QByteArray& version) {
    QList<QByteArray> before;
    while (!client.reads.isEmpty()) {
        const QByteArray read = client.reads.takeFirst();
        if (read.startsWith("#L") && read.contains(version))
            break;
        if (!read.startsWith("#U") && !read.startsWith("#L"))
            before << read;
    }
    return before;
}

// The connections one address may hold on the HTTP port.
constexpr int HttpPerAddress = 8;

struct HttpAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

HttpAnswer rawGet(quint16 port, const QString& source, const QByteArray& path) {
    RawClient client(port, RawClient::Framing::Legacy, source);
    client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    client.waitForClose();
    const QByteArray all = client.reads.join();
    const qsizetype end = all.indexOf("\r\n\r\n");
    HttpAnswer answer;
    if (end < 0 || !all.startsWith("HTTP/1.1 "))
        return answer;
    answer.status = all.mid(9, 3).toInt();
    answer.head = all.left(end);
    answer.body = all.mid(end + 4);
    return answer;
}

} // namespace

class TestServerTrust : public QObject {
    Q_OBJECT
private slots:
    void bannedCommandsGoNowhere_data();
    void bannedCommandsGoNowhere();
    void banHoldsAcrossReconnects_data();
    void banHoldsAcrossReconnects();
    void banEnds_data();
    void banEnds();
    void unbanTellsWhomItFrees_data();
    void unbanTellsWhomItFrees();
    void bansSurviveARestart_data();
    void bansSurviveARestart();
    void nicksThatPassForAnotherAreRefused_data();
    void nicksThatPassForAnotherAreRefused();
    void connectionsPerAddressAreBounded_data();
    void connectionsPerAddressAreBounded();
    void joinRatePerAddressIsBounded_data();
    void joinRatePerAddressIsBounded();
    void versionChangesTakeTheJoinRate_data();
    void versionChangesTakeTheJoinRate();
    void burstOfConnectionsWaitsInTheBacklog();
    void httpPortKeepsServingOtherAddresses();
    void httpSlotsOutlastSlowHeadersFromManyAddresses();
    void consoleTextsThatWouldBecomeCommands_data();
    void consoleTextsThatWouldBecomeCommands();
    void overLongConsoleLineIsDroppedWhole_data();
    void overLongConsoleLineIsDroppedWhole();
    void stopsCleanlyOnSignals_data();
    void stopsCleanlyOnSignals();
    void newSenderRenames_data();
    void newSenderRenames();
    void roomPageAtRoot();

private:
    std::unique_ptr<ServerProcess> server_;
    [[nodiscard]] bool start(const QStringList& extra = {}) {
        server_ = std::make_unique<ServerProcess>(extra);
        return server_->ok();
    }
    // Sends the running server a signal; false when there is no server process (so that a
    // signal never goes to process 0, the test's own process group).
    [[nodiscard]] bool signalServer(int signal) {
        const qint64 pid = server_ ? server_->process.processId() : 0;
        return pid > 0 && ::kill(pid_t(pid), signal) == 0;
    }
};

// ---- bans ---------------------------------------------------------------------------------

void TestServerTrust::bannedCommandsGoNowhere_data() {
    QTest::addColumn<QByteArray>("banLine");
    QTest::addColumn<QByteArray>("bobIsTold"); // the start of what Bob receives
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("ban, public") << QByteArray("ban Bob") << QByteArray("Ban")
                                 << QByteArray("#MBob;hello");
    QTest::newRow("ban, private") << QByteArray("ban Bob") << QByteArray("Ban")
                                  << QByteArray("#PAlice;Bob;psst");
    QTest::newRow("ban, typing") << QByteArray("ban Bob") << QByteArray("Ban")
                                 << QByteArray("#JAlice;Bob;MSG");
    QTest::newRow("ban, typing stopped")
        << QByteArray("ban Bob") << QByteArray("Ban") << QByteArray("#YAlice;Bob;MSGNIL");
    QTest::newRow("ban, information")
        << QByteArray("ban Bob") << QByteArray("Ban") << QByteArray("#FAlice");
    QTest::newRow("ban, ignore") << QByteArray("ban Bob") << QByteArray("Ban")
                                 << QByteArray("#IAlice");
    QTest::newRow("tban, public") << QByteArray("tban Bob 600000") << QByteArray("#B600000")
                                  << QByteArray("#MBob;hello");
    QTest::newRow("ban of a look-alike, private")
        << QStringLiteral("ban ВОВ").toUtf8() << QByteArray("Ban")
        << QByteArray("#PAlice;Bob;psst");
    QTest::newRow("ban with the address, public")
        << QByteArray("ban Bob --address") << QByteArray("Ban") << QByteArray("#MBob;hello");
}

void TestServerTrust::bannedCommandsGoNowhere() {
    QFETCH(QByteArray, banLine);
    QFETCH(QByteArray, bobIsTold);
    QFETCH(QByteArray, command);
    QVERIFY(start());
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA),
        bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));

    QVERIFY(server_->console(banLine).startsWith("sent to"));
    QVERIFY(bob.next().startsWith(bobIsTold));
    bob.send(command);
    QTest::qWait(100);
    bob.send(command);
    QVERIFY(versionBarrier(bob, "1.7", {&alice, &bob}));
    QCOMPARE(takeBefore(alice, "1.7"), QList<QByteArray>());
    // Bob hears at most one warning, whatever he sends.
    const QList<QByteArray> toBob = takeBefore(bob, "1.7");
    QVERIFY2(toBob.size() <= 1, toBob.join('|').constData());
    for (const QByteArray& read : toBob)
        QVERIFY(read.startsWith("#W"));
    // The others still talk to each other and to Bob.
    QCOMPARE(bob.socket.state(), QAbstractSocket::ConnectedState);
}

void TestServerTrust::banHoldsAcrossReconnects_data() {
    QTest::addColumn<QByteArray>("banLine");
    QTest::addColumn<QString>("source");  // where the rejoin comes from
    QTest::addColumn<QString>("nick");    // the nick it uses
    QTest::addColumn<QByteArray>("told"); // start of what it is told after "#V"; empty: nothing
    QTest::newRow("same nick, other address")
        << QByteArray("ban Bob") << HostC << QStringLiteral("Bob") << QByteArray("Ban");
    QTest::newRow("capitals") << QByteArray("ban Bob") << HostB << QStringLiteral("BOB")
                              << QByteArray("Ban");
    QTest::newRow("cyrillic look-alike")
        << QByteArray("ban Bob") << HostB << QStringLiteral("Воb") << QByteArray("Ban");
    QTest::newRow("trailing blank")
        << QByteArray("ban Bob") << HostB << QStringLiteral("Bob ") << QByteArray("Ban");
    QTest::newRow("timed, time left")
        << QByteArray("tban Bob 600000") << HostB << QStringLiteral("Bob") << QByteArray("#B");
    QTest::newRow("address, other nick") << QByteArray("ban Bob --address") << HostB
                                         << QStringLiteral("Robert") << QByteArray("Ban");
    QTest::newRow("address ban spares other addresses")
        << QByteArray("ban Bob --address") << HostC << QStringLiteral("Robert") << QByteArray();
    QTest::newRow("nick ban spares other nicks")
        << QByteArray("ban Bob") << HostB << QStringLiteral("Robert") << QByteArray();
}

void TestServerTrust::banHoldsAcrossReconnects() {
    QFETCH(QByteArray, banLine);
    QFETCH(QString, source);
    QFETCH(QString, nick);
    QFETCH(QByteArray, told);
    QVERIFY(start());
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}}));
    {
        RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
        QVERIFY(bob.join(QStringLiteral("Bob")));
        QVERIFY(server_->console(banLine).startsWith("sent to"));
        QVERIFY(!bob.next().isEmpty());
        bob.socket.abort();
    }
    QVERIFY(alice.nextStarting("#UAlice;").startsWith("#UAlice;"));
    QVERIFY(QTest::qWaitFor([&] { return server_->console("who") == "1 online: Alice"; }));

    RawClient again(server_->chatPort, RawClient::Framing::Legacy, source);
    bool joined = false;
    const QList<QByteArray> extras = joinAndTakeExtras(again, nick, &joined);
    QVERIFY(joined);
    if (told.isEmpty()) {
        QCOMPARE(extras, QList<QByteArray>());
    } else {
        QCOMPARE(extras.size(), 1);
        QVERIFY2(extras[0].startsWith(told), extras[0].constData());
        if (told == "#B") {
            const qint64 left = extras[0].mid(2).toLongLong();
            QVERIFY2(left > 0 && left <= 600000, extras[0].constData());
        }
    }
    // Whether its messages reach the room follows the ban.
    alice.reads.clear();
    again.sendText(QStringLiteral("#M%1;back again").arg(nick));
    QVERIFY(versionBarrier(again, "1.7", {&alice}));
    QCOMPARE(takeBefore(alice, "1.7").isEmpty(), !told.isEmpty());
}

void TestServerTrust::banEnds_data() {
    QTest::addColumn<QByteArray>("banLine");
    QTest::addColumn<QByteArray>("liftLine"); // empty: the ban ends by itself
    QTest::addColumn<QString>("talkerNick");  // who talks after the lift, from Bob's address
    QTest::newRow("timed ban runs out")
        << QByteArray("tban Bob 1500") << QByteArray() << QStringLiteral("Bob");
    QTest::newRow("unban") << QByteArray("ban Bob") << QByteArray("unban Bob")
                           << QStringLiteral("Bob");
    QTest::newRow("unban of a look-alike")
        << QByteArray("ban Bob") << QByteArray("unban bob") << QStringLiteral("Bob");
    QTest::newRow("unban lifts the address ban")
        << QByteArray("ban Bob --address") << QByteArray("unban Bob") << QStringLiteral("Bob");
}

void TestServerTrust::banEnds() {
    QFETCH(QByteArray, banLine);
    QFETCH(QByteArray, liftLine);
    QFETCH(QString, talkerNick);
    QVERIFY(start());
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA),
        bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    QVERIFY(server_->console(banLine).startsWith("sent to"));
    QVERIFY(!bob.next().isEmpty());
    bob.send("#MBob;still banned");
    QVERIFY(versionBarrier(bob, "1.7", {&alice, &bob}));
    QCOMPARE(takeBefore(alice, "1.7"), QList<QByteArray>());
    takeBefore(bob, "1.7");

    if (!liftLine.isEmpty()) {
        QVERIFY(server_->console(liftLine).startsWith("sent to"));
        QCOMPARE(bob.next(), QByteArray("UnBan"));
    }
    // Heard again: at once after an unban, once the time has run out after a timed ban.
    const QByteArray message = w(QStringLiteral("#M%1;free again").arg(talkerNick));
    QVERIFY(QTest::qWaitFor(
        [&] {
            bob.send(message);
            return QTest::qWaitFor([&] { return alice.reads.contains(message); }, 300);
        },
        10000));
}

// "UnBan" goes to exactly the clients the unban frees: also one banned only through the
// address of the nick lifted, never one that another ban still holds.
void TestServerTrust::unbanTellsWhomItFrees_data() {
    QTest::addColumn<QByteArray>("liftLine");
    QTest::addColumn<bool>("freed");       // Carol, joined from the address banned with Bob
    QTest::addColumn<QByteArray>("reply"); // the start of the console's answer
    QTest::newRow("the nick banned with the address")
        << QByteArray("unban Bob") << true
        << QByteArray("not online: Bob; ban lifted; also freed: Carol");
    QTest::newRow("a nick held by the address ban")
        << QByteArray("unban Carol") << false
        << QByteArray("Carol is still banned through its address");
}

void TestServerTrust::unbanTellsWhomItFrees() {
    QFETCH(QByteArray, liftLine);
    QFETCH(bool, freed);
    QFETCH(QByteArray, reply);
    QVERIFY(start());
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}}));
    {
        RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
        QVERIFY(bob.join(QStringLiteral("Bob")));
        QVERIFY(server_->console("ban Bob --address").startsWith("sent to"));
        QCOMPARE(bob.next(), QByteArray("Ban"));
        bob.socket.abort();
    }
    QVERIFY(QTest::qWaitFor([&] { return server_->console("who") == "1 online: Alice"; }));
    RawClient carol(server_->chatPort, RawClient::Framing::Legacy, HostB);
    bool joined = false;
    QCOMPARE(joinAndTakeExtras(carol, QStringLiteral("Carol"), &joined), QList<QByteArray>{"Ban"});
    QVERIFY(joined);
    alice.reads.clear();

    const QByteArray answer = server_->console(liftLine);
    QVERIFY2(answer.startsWith(reply), answer.constData());
    carol.send("#MCarol;free?");
    QVERIFY(versionBarrier(carol, "1.7", {&alice, &carol}));
    QCOMPARE(takeBefore(carol, "1.7").contains("UnBan"), freed);
    QCOMPARE(takeBefore(alice, "1.7").contains("#MCarol;free?"), freed);
}

void TestServerTrust::bansSurviveARestart_data() {
    QTest::addColumn<bool>("withState");
    QTest::addColumn<QByteArray>("banLine");
    QTest::addColumn<QByteArray>("told"); // start of what the rejoin is told; empty: nothing
    QTest::newRow("ban kept in the state") << true << QByteArray("ban Bob") << QByteArray("Ban");
    QTest::newRow("timed ban kept with its time")
        << true << QByteArray("tban Bob 600000") << QByteArray("#B");
    QTest::newRow("address ban kept")
        << true << QByteArray("ban Bob --address") << QByteArray("Ban");
    QTest::newRow("without a state folder the ban goes")
        << false << QByteArray("ban Bob") << QByteArray();
}

void TestServerTrust::bansSurviveARestart() {
    QFETCH(bool, withState);
    QFETCH(QByteArray, banLine);
    QFETCH(QByteArray, told);
    QTemporaryDir dir;
    const QString stateDir = dir.filePath(QStringLiteral("state"));
    const QStringList state =
        withState ? QStringList{QStringLiteral("--state"), stateDir} : QStringList{};
    QVERIFY(start(state));
    {
        RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
        QVERIFY(bob.join(QStringLiteral("Bob")));
        QVERIFY(server_->console(banLine).startsWith("sent to"));
        QVERIFY(!bob.next().isEmpty());
        // The ban is written when it is given, before any stop.
        if (withState) {
            QFile file(QDir(stateDir).filePath(QStringLiteral("bans.json")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("\"Bob\""));
        }
        QVERIFY(signalServer(SIGTERM));
        QVERIFY(server_->process.waitForFinished(5000));
        QCOMPARE(server_->process.exitCode(), 0);
    }
    QVERIFY(start(state));
    // Robert comes from Bob's address: only the address ban covers him.
    const bool addressBan = banLine.contains("--address");
    RawClient again(server_->chatPort, RawClient::Framing::Legacy, HostB);
    bool joined = false;
    const QList<QByteArray> extras = joinAndTakeExtras(
        again, addressBan ? QStringLiteral("Robert") : QStringLiteral("Bob"), &joined);
    QVERIFY(joined);
    if (told.isEmpty()) {
        QCOMPARE(extras, QList<QByteArray>());
    } else {
        QCOMPARE(extras.size(), 1);
        QVERIFY2(extras[0].startsWith(told), extras[0].constData());
    }
}

// ---- nicks --------------------------------------------------------------------------------

void TestServerTrust::nicksThatPassForAnotherAreRefused_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("joins");
    QTest::newRow("capitals") << QStringLiteral("BOB") << false;
    QTest::newRow("first capital") << QStringLiteral("Bob") << false;
    QTest::newRow("trailing blank") << QStringLiteral("bob ") << false;
    QTest::newRow("leading blank") << QStringLiteral(" bob") << false;
    QTest::newRow("cyrillic o") << QStringLiteral("bоb") << false;
    QTest::newRow("reserved, small") << QStringLiteral("admin") << false;
    QTest::newRow("reserved, capitals") << QStringLiteral("ADMIN") << false;
    QTest::newRow("reserved, trailing blank") << QStringLiteral("Admin ") << false;
    QTest::newRow("reserved, cyrillic A") << QStringLiteral("Аdmin") << false;
    QTest::newRow("reserved, cyrillic e") << QStringLiteral("Sеrvеr") << false;
    QTest::newRow("reserved, cyrillic Tolvane") << QStringLiteral("ТОLVАNЕ") << false;
    QTest::newRow("trailing blank and soft hyphen") << QStringLiteral("bob \u00ad") << false;
    QTest::newRow("soft hyphen and leading blank") << QStringLiteral("\u00ad bob") << false;
    QTest::newRow("reserved, blank and soft hyphen") << QStringLiteral("Admin \u00ad") << false;
    QTest::newRow("reserved, cyrillic С and е") << QStringLiteral("Сеrver") << false;
    // A nick of nothing but blanks and soft hyphens shows as no nick at all.
    QTest::newRow("only a blank") << QStringLiteral(" ") << false;
    QTest::newRow("only a no-break space") << QStringLiteral("\u00a0") << false;
    QTest::newRow("only soft hyphens") << QStringLiteral("\u00ad\u00ad") << false;
    QTest::newRow("another nick") << QStringLiteral("bobby") << true;
    // What the room sees is the nick as typed.
    QTest::newRow("mixed case as typed") << QStringLiteral("ЖеНя") << true;
    QTest::newRow("cyrillic as typed") << QStringLiteral("Вася") << true;
}

void TestServerTrust::nicksThatPassForAnotherAreRefused() {
    QFETCH(QString, nick);
    QFETCH(bool, joins);
    QVERIFY(start());
    RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&bob, QStringLiteral("bob")}}));
    RawClient other(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QCOMPARE(other.next(), QByteArray("#N"));
    other.sendText(QStringLiteral("#N") + nick);
    if (!joins) {
        const QString warning = cp1251::decode(other.next());
        QVERIFY2(warning.startsWith(QStringLiteral("#WНик ")), qPrintable(warning));
        QVERIFY(other.waitForClose());
        QCOMPARE(server_->console("who"), QByteArray("1 online: bob"));
        return;
    }
    QCOMPARE(other.next(), QByteArray("#V"));
    other.send("#R1.6");
    QCOMPARE(bob.nextStarting("#U"), w(QStringLiteral("#Ubob;%1;").arg(nick)));
}

// ---- fair shares --------------------------------------------------------------------------

void TestServerTrust::connectionsPerAddressAreBounded_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("bound"); // 0: none
    QTest::newRow("default") << QStringList() << 10;
    QTest::newRow("three") << QStringList{QStringLiteral("--max-per-address"), QStringLiteral("3")}
                           << 3;
    QTest::newRow("lifted") << QStringList{QStringLiteral("--max-per-address"), QStringLiteral("0")}
                            << 0;
}

void TestServerTrust::connectionsPerAddressAreBounded() {
    QFETCH(QStringList, arguments);
    QFETCH(int, bound);
    QVERIFY(start(arguments));
    const int held = bound == 0 ? 30 : bound;
    std::vector<std::unique_ptr<RawClient>> greedy;
    for (int i = 0; i < held; ++i) {
        greedy.push_back(
            std::make_unique<RawClient>(server_->chatPort, RawClient::Framing::Legacy, HostA));
        QCOMPARE(greedy.back()->next(), QByteArray("#N"));
    }
    RawClient oneMore(server_->chatPort, RawClient::Framing::Legacy, HostA);
    if (bound == 0) {
        QCOMPARE(oneMore.next(), QByteArray("#N"));
    } else {
        QVERIFY(oneMore.waitForClose());
        QCOMPARE(oneMore.reads, QList<QByteArray>());
        QVERIFY(server_->waitForLog("refused 127.0.0.2: " + QByteArray::number(bound) +
                                    " connections from this address"));
    }
    // The ones the address holds keep theirs, and other addresses are served.
    for (const auto& client : greedy)
        QCOMPARE(client->socket.state(), QAbstractSocket::ConnectedState);
    greedy.front()->sendText(QStringLiteral("#NFirst"));
    QCOMPARE(greedy.front()->next(), QByteArray("#V"));
    RawClient fair(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QVERIFY(fair.join(QStringLiteral("Fair")));
}

void TestServerTrust::joinRatePerAddressIsBounded_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("joins");     // joins in a row
    QTest::addColumn<int>("refusedAt"); // the join that is refused, 0: none
    QTest::newRow("a burst, then refused") << QStringList() << 7 << 7;
    QTest::newRow("lifted") << QStringList{QStringLiteral("--max-per-address"), QStringLiteral("0")}
                            << 12 << 0;
}

void TestServerTrust::joinRatePerAddressIsBounded() {
    QFETCH(QStringList, arguments);
    QFETCH(int, joins);
    QFETCH(int, refusedAt);
    QVERIFY(start(arguments));
    for (int i = 1; i <= joins; ++i) {
        RawClient loop(server_->chatPort, RawClient::Framing::Legacy, HostA);
        const QString nick = QStringLiteral("Loop%1").arg(i);
        if (i == refusedAt) {
            QCOMPARE(loop.next(), QByteArray("#N"));
            loop.sendText(QStringLiteral("#N") + nick);
            const QString warning = cp1251::decode(loop.next());
            QVERIFY2(warning.startsWith(QStringLiteral("#WСлишком много входов")),
                     qPrintable(warning));
            QVERIFY(loop.waitForClose());
        } else {
            QVERIFY2(loop.join(nick), qPrintable(nick));
        }
        loop.socket.abort();
    }
    // Another address is not held up by it.
    RawClient fair(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QVERIFY(fair.join(QStringLiteral("Fair")));
}

// Every change of a client's version sends the whole room a roster: after the answer to "#V",
// changes are taken at the join rate, or one client alone keeps every member at its roster
// limit.
void TestServerTrust::versionChangesTakeTheJoinRate_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("lastTaken"); // of the versions 2.0 to 2.9 sent in a row
    // The join took one of the burst of six.
    QTest::newRow("a burst, then ignored") << QStringList() << QByteArray("2.4");
    QTest::newRow("lifted") << QStringList{QStringLiteral("--max-per-address"), QStringLiteral("0")}
                            << QByteArray("2.9");
}

void TestServerTrust::versionChangesTakeTheJoinRate() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, lastTaken);
    QVERIFY(start(arguments));
    // Framed, so that every change is a command of its own however the bytes travel.
    RawClient churner(server_->chatPort, RawClient::Framing::Framed, HostA);
    QVERIFY(churner.join(QStringLiteral("Churner")));
    for (int i = 0; i <= 9; ++i)
        churner.send("#R2." + QByteArray::number(i));
    churner.send("#FChurner");
    const QByteArray info = churner.nextStarting("#F");
    QVERIFY2(info.endsWith("\r\n" + w(QStringLiteral("Версия клиента: ")) + lastTaken),
             info.constData());
}

// While the server stands still, a burst of connections waits in the listen queue instead of
// losing its handshakes; every one is greeted once the server goes on.
void TestServerTrust::burstOfConnectionsWaitsInTheBacklog() {
    QVERIFY(start({QStringLiteral("--max-per-address"), QStringLiteral("0")}));
    QVERIFY(signalServer(SIGSTOP));
    constexpr int Burst = 300;
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    for (int i = 0; i < Burst; ++i) {
        burst.push_back(std::make_unique<QTcpSocket>());
        burst.back()->connectToHost(QStringLiteral("127.0.0.1"), server_->chatPort);
    }
    const auto connected = [&] {
        return std::count_if(burst.begin(), burst.end(), [](const auto& s) {
            return s->state() == QAbstractSocket::ConnectedState;
        });
    };
    const bool all = QTest::qWaitFor([&] { return connected() == Burst; }, 10000);
    QVERIFY(signalServer(SIGCONT));
    QVERIFY2(all, qPrintable(QString::number(connected())));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(burst.begin(), burst.end(),
                               [](const auto& s) { return s->bytesAvailable() >= 2; });
        },
        20000));
}

void TestServerTrust::httpPortKeepsServingOtherAddresses() {
    QVERIFY(start());
    // Slow clients from one address that never finish their request.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 70; ++i) {
        slow.push_back(
            std::make_unique<RawClient>(server_->httpPort, RawClient::Framing::Legacy, HostA));
        slow.back()->send("G");
    }
    QVERIFY(QTest::qWaitFor([&] {
        return std::count_if(slow.begin(), slow.end(), [](const auto& c) {
                   return c->reads.join().startsWith("HTTP/1.1 503");
               }) >= 70 - HttpPerAddress;
    }));
    QCOMPARE(rawGet(server_->httpPort, HostB, "/news.dat").status, 200);
    // A request header that trickles in is cut off before it is complete.
    RawClient trickle(server_->httpPort, RawClient::Framing::Legacy, HostC);
    const QByteArray request = "GET /news.dat HTTP/1.1\r\nHost: x\r\nX-Slow: 1234567890\r\n\r\n";
    qsizetype sent = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (sent < request.size())
                trickle.send(request.mid(sent++, 1));
            QTest::qWait(250);
            return trickle.socket.state() == QAbstractSocket::UnconnectedState;
        },
        30000));
    QVERIFY(sent < request.size());
    QCOMPARE(trickle.reads, QList<QByteArray>());
}

// Eight addresses fill every slot with headers that never end; a normal fetch from
// elsewhere still gets its answer, each time, while they hold on.
void TestServerTrust::httpSlotsOutlastSlowHeadersFromManyAddresses() {
    QVERIFY(start());
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int a = 0; a < 8; ++a)
        for (int i = 0; i < HttpPerAddress; ++i) {
            slow.push_back(std::make_unique<RawClient>(server_->httpPort,
                                                       RawClient::Framing::Legacy,
                                                       QStringLiteral("127.4.0.%1").arg(a + 1)));
            slow.back()->send("GET /news.dat HTTP/1.1\r\n");
        }
    for (int n = 0; n < 5; ++n)
        QCOMPARE(
            rawGet(server_->httpPort, QStringLiteral("127.4.1.%1").arg(n + 1), "/news.dat").status,
            200);
    // Those closed for them were the attack's own.
    const auto open = std::count_if(slow.begin(), slow.end(), [](const auto& c) {
        return c->socket.state() == QAbstractSocket::ConnectedState;
    });
    QVERIFY(open >= 64 - 5 - 1);
}

// ---- the console --------------------------------------------------------------------------

void TestServerTrust::consoleTextsThatWouldBecomeCommands_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("delivered"); // empty: refused
    QTest::newRow("say Ban") << QByteArray("say Ban") << QByteArray();
    QTest::newRow("say UnBan") << QByteArray("say UnBan") << QByteArray();
    QTest::newRow("line #E") << QByteArray("line #E") << QByteArray();
    QTest::newRow("msg #E") << QByteArray("msg Bob #E") << QByteArray();
    QTest::newRow("system UnBan") << QByteArray("system UnBan") << QByteArray();
    QTest::newRow("say #Rhost") << QByteArray("say #Rhost") << QByteArray();
    QTest::newRow("warn #Zx") << QByteArray("warn Bob #Zx") << QByteArray();
    QTest::newRow("newversion #B100") << QByteArray("newversion #B100") << QByteArray();
    QTest::newRow("redirect to Ban") << QByteArray("redirect Bob Ban") << QByteArray();
    QTest::newRow("Ban with more") << QByteArray("say Ban now") << QByteArray("#ZBan now");
    QTest::newRow("small letter after #") << QByteArray("say #e") << QByteArray("#Z#e");
    QTest::newRow("blank after #") << QByteArray("line # E") << QByteArray("#O# E");
    QTest::newRow("ban in other case") << QByteArray("system ban") << QByteArray("#Hban");
}

void TestServerTrust::consoleTextsThatWouldBecomeCommands() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, delivered);
    QVERIFY(start());
    RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&bob, QStringLiteral("Bob")}}));
    const QByteArray reply = server_->console(line);
    if (delivered.isEmpty()) {
        QVERIFY2(reply.startsWith("refused: a client would take"), reply.constData());
        QVERIFY(server_->console("say after").startsWith("sent to"));
        QCOMPARE(bob.next(), QByteArray("#Zafter"));
    } else {
        QVERIFY2(reply.startsWith("sent to"), reply.constData());
        QCOMPARE(bob.next(), delivered);
    }
}

void TestServerTrust::overLongConsoleLineIsDroppedWhole_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("just over the limit") << 64 * 1024 + 1;
    QTest::newRow("69,632 bytes") << 69632;
    QTest::newRow("several times the limit") << 300000;
}

void TestServerTrust::overLongConsoleLineIsDroppedWhole() {
    QFETCH(int, length);
    QVERIFY(start());
    RawClient bob(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&bob, QStringLiteral("Вася")}}));
    server_->process.write(QByteArray(length, 'A') + w(QStringLiteral("exit Вася\n")));
    QCOMPARE(server_->readOutLine(), QByteArray("line too long, ignored"));
    // The next line is a line of its own again.
    QVERIFY(server_->console("say next").startsWith("sent to"));
    QCOMPARE(bob.next(), QByteArray("#Znext"));
    QCOMPARE(bob.socket.state(), QAbstractSocket::ConnectedState);
}

// ---- stopping -----------------------------------------------------------------------------

void TestServerTrust::stopsCleanlyOnSignals_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestServerTrust::stopsCleanlyOnSignals() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(start({QStringLiteral("--state"), dir.path()}));
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA),
        bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
    RawClient waiting(server_->chatPort, RawClient::Framing::Legacy,
                      HostC); // connected, no nick given yet
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    QVERIFY(server_->console("tban Bob 600000").startsWith("sent to"));
    QFile::remove(dir.filePath(QStringLiteral("bans.json")));

    QVERIFY(signalServer(signal));
    QVERIFY(server_->process.waitForFinished(5000));
    QCOMPARE(server_->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server_->process.exitCode(), 0);
    for (RawClient* client : {&alice, &bob, &waiting})
        QVERIFY(client->waitForClose());
    // The state is written on the way out.
    QFile state(dir.filePath(QStringLiteral("bans.json")));
    QVERIFY(state.open(QIODevice::ReadOnly));
    QVERIFY(state.readAll().contains("\"Bob\""));
}

// ---- a nick change while connected --------------------------------------------------------

void TestServerTrust::newSenderRenames_data() {
    QTest::addColumn<QByteArray>("first");   // Alice's first command under another nick
    QTest::addColumn<QString>("newNick");    // empty: refused
    QTest::addColumn<QByteArray>("bobGets"); // the command Bob then gets
    QTest::newRow("public message")
        << QByteArray("#MAlicia;hi") << QStringLiteral("Alicia") << QByteArray("#MAlicia;hi");
    QTest::newRow("private message") << QByteArray("#PBob;Alicia;psst") << QStringLiteral("Alicia")
                                     << QByteArray("#PBob;Alicia;psst");
    QTest::newRow("typing notice") << QByteArray("#JBob;Alicia;MSG") << QStringLiteral("Alicia")
                                   << QByteArray("#JBob;Alicia;MSG");
    QTest::newRow("own nick in other case")
        << QByteArray("#MALICE;hi") << QStringLiteral("ALICE") << QByteArray("#MALICE;hi");
    QTest::newRow("taken look-alike") << w(QStringLiteral("#MВоb;hi")) << QString() << QByteArray();
    QTest::newRow("reserved") << QByteArray("#MModerator;hi") << QString() << QByteArray();
    QTest::newRow("banned nick") << QByteArray("#MMallory;hi") << QString() << QByteArray();
    QTest::newRow("empty sender") << QByteArray("#M;hi") << QString() << QByteArray();
    QTest::newRow("only blanks") << w(QStringLiteral("#M \u00ad ;hi")) << QString() << QByteArray();
    QTest::newRow("taken, soft hyphen after a blank")
        << w(QStringLiteral("#MBob \u00ad;hi")) << QString() << QByteArray();
    QTest::newRow("reserved, cyrillic С")
        << w(QStringLiteral("#MСеrver;hi")) << QString() << QByteArray();
}

void TestServerTrust::newSenderRenames() {
    QFETCH(QByteArray, first);
    QFETCH(QString, newNick);
    QFETCH(QByteArray, bobGets);
    QVERIFY(start());
    RawClient alice(server_->chatPort, RawClient::Framing::Legacy, HostA),
        bob(server_->chatPort, RawClient::Framing::Legacy, HostB);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    QVERIFY(server_->console("ban Mallory").startsWith("not online: Mallory"));

    alice.send(first);
    if (newNick.isEmpty()) {
        QVERIFY(alice.next().startsWith("#W"));
        QVERIFY(versionBarrier(alice, "1.7", {&bob}));
        QCOMPARE(takeBefore(bob, "1.7"), QList<QByteArray>());
        // The version change put Alice last.
        QCOMPARE(server_->console("who"), QByteArray("2 online: Bob, Alice"));
        return;
    }
    // The room learns the new nick first (last in the roster, as a leave and a join), then the
    // command flows under it.
    const QByteArray roster = w(QStringLiteral("#UBob;%1;").arg(newNick));
    QCOMPARE(bob.next(), roster);
    QCOMPARE(bob.next(), QByteArray("#L1.6;1.6;"));
    QCOMPARE(bob.next(), bobGets);
    QCOMPARE(alice.nextStarting("#U"), roster);
    QCOMPARE(server_->console("who"), w(QStringLiteral("2 online: Bob, %1").arg(newNick)));
    // Later commands under the new nick need nothing more, and the room answers to it.
    const QByteArray later = w(QStringLiteral("#PBob;%1;later").arg(newNick));
    alice.send(later);
    QCOMPARE(bob.nextStarting("#P"), later);
    bob.sendText(QStringLiteral("#P%1;Bob;answer").arg(newNick));
    QCOMPARE(alice.nextStarting("#P"), w(QStringLiteral("#P%1;Bob;answer").arg(newNick)));
    // The old nick is free for others unless it is the same as the new one.
    RawClient newcomer(server_->chatPort, RawClient::Framing::Legacy, HostC);
    bool joined = false;
    joinAndTakeExtras(newcomer, QStringLiteral("Alice"), &joined);
    QCOMPARE(joined, !nickrules::same(newNick, QStringLiteral("Alice")));
}

// ---- the room's page ----------------------------------------------------------------------

void TestServerTrust::roomPageAtRoot() {
    QVERIFY(start({QStringLiteral("--name"), QStringLiteral("Наш <чат> & друзья")}));
    RawClient vasya(server_->chatPort, RawClient::Framing::Legacy, HostA);
    QVERIFY(joinRoom({{&vasya, QStringLiteral("<b>Вася&")}}));
    const HttpAnswer page = rawGet(server_->httpPort, HostB, "/");
    QCOMPARE(page.status, 200);
    QVERIFY2(page.head.contains("Content-Type: text/html; charset=utf-8"), page.head.constData());
    const QString html = QString::fromUtf8(page.body);
    QVERIFY(html.contains(QStringLiteral("Наш &lt;чат&gt; &amp; друзья")));
    QVERIFY(html.contains(QStringLiteral("127.0.0.1:%1").arg(server_->chatPort)));
    QVERIFY2(html.contains(QStringLiteral("<li>&lt;b&gt;Вася&amp;</li>")), qPrintable(html));
    QVERIFY(!html.contains(QStringLiteral("<b>Вася")));
    QVERIFY(html.contains(QStringLiteral("Как подключиться")));
    // The default news names this page as its link.
    const HttpAnswer news = rawGet(server_->httpPort, HostB, "/news.dat");
    QVERIFY(
        news.body.endsWith(QStringLiteral("127.0.0.1:%1/\r\n").arg(server_->httpPort).toLatin1()));
}

QTEST_GUILESS_MAIN(TestServerTrust)
#include "tst_server_trust.moc"
