// Roster changes through raw sockets: a framed client that takes the roster offer gets its
// first roster whole and then one command per change, and the lists it keeps from them are
// the whole lists that a client without the offer gets.

#include <QTest>

#include <memory>

#include "core/rosterdelta.h"
#include "platform/clientsocket.h"
#include "platform/commandchannel.h"
#include "serverprocess.h"

namespace {

// The program's own framing layer on its own socket, joined with a nick: it answers "#N" and
// "#V" and keeps every text it hands on.
class ProgramChannel : public QObject {
public:
    ProgramChannel(quint16 port, const QByteArray& nick) : channel(socket) {
        connect(&channel, &CommandChannel::received, this, [this, nick](const QByteArray& text) {
            texts << text;
            if (text == "#N")
                channel.send("#N" + nick);
            else if (text == "#V")
                channel.send("#R1.6");
            else if (text.startsWith("#U"))
                lastRoster = text;
            else if (text.startsWith("#L"))
                lastVersions = text;
        });
        socket.setHost(QStringLiteral("127.0.0.1"));
        socket.setPort(port);
        socket.open();
    }
    ClientSocket socket;
    CommandChannel channel;
    QList<QByteArray> texts;
    QByteArray lastRoster;
    QByteArray lastVersions;
};

} // namespace

using Framing = RawClient::Framing;

class TestServerRoster : public QObject {
    Q_OBJECT
private slots:
    void changesGiveTheWholeLists();
    void thousandMembers();
    void programGetsTheWholeLists();

private:
    std::unique_ptr<ServerProcess> server_;
    void start(const QStringList& extra = {}) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }
};

// Join, version change, rename and leave, each checked on its own: the client that takes
// changes gets only "#Q+"/"#Q-" commands of a few bytes, and its lists equal the whole lists
// that a framed client without the offer and a legacy client get.
void TestServerRoster::changesGiveTheWholeLists() {
    start({QStringLiteral("--max-per-address"), QStringLiteral("0")});
    RawClient ann(server_->chatPort, Framing::Changes);
    RawClient dan(server_->chatPort, Framing::Framed);
    RawClient leo(server_->chatPort);
    QVERIFY(joinRoom({{&ann, QStringLiteral("Ann")},
                      {&dan, QStringLiteral("Dan")},
                      {&leo, QStringLiteral("Leo")}}));
    QVERIFY(ann.sawRosterOffer && dan.sawRosterOffer && !leo.sawRosterOffer);
    QCOMPARE(ann.wholeRosters, 1);
    const int changesBefore = ann.rosterChanges;

    // After each step: what Ann got is the changes alone, and her lists equal Dan's and Leo's.
    const auto check = [&](const char* step, const QByteArray& roster,
                           const QList<QByteArray>& expectedChanges) {
        QList<QByteArray> annReads;
        // The step has reached the room once the whole roster shows it.
        if (!QTest::qWaitFor([&] { return dan.lists.rosterText() == roster; }, 10000))
            return QByteArray(step) + ": roster " + dan.lists.rosterText();
        if (!ann.barrier(&annReads) || !dan.barrier() || !leo.barrier())
            return QByteArray(step) + ": no barrier";
        if (annReads != expectedChanges) {
            qWarning() << step << annReads;
            return QByteArray(step) + ": other commands than the changes";
        }
        if (dan.lists.rosterText() != leo.lists.rosterText() ||
            dan.lists.versionsText() != leo.lists.versionsText())
            return QByteArray(step) + ": the whole lists differ";
        if (ann.lists.rosterText() != dan.lists.rosterText() ||
            ann.lists.versionsText() != dan.lists.versionsText())
            return QByteArray(step) + ": kept " + ann.lists.rosterText() + " " +
                   ann.lists.versionsText() + ", whole " + dan.lists.rosterText() + " " +
                   dan.lists.versionsText();
        return QByteArray();
    };

    auto bob = std::make_unique<RawClient>(server_->chatPort);
    QVERIFY(bob->join(QStringLiteral("Bob"), "2.0"));
    QCOMPARE(check("join", "#UAnn;Dan;Leo;Bob;", {"#Q+Bob;2.0"}), QByteArray());

    // A new version moves the member last, as a leave and a join.
    leo.send("#R1.7");
    QCOMPARE(check("version", "#UAnn;Dan;Bob;Leo;", {"#Q-Leo", "#Q+Leo;1.7"}), QByteArray());

    // A rename shows first as a new sender.
    dan.send(w(QStringLiteral("#MДаня;привет")));
    dan.nick = QStringLiteral("Даня");
    QCOMPARE(
        check("rename", w(QStringLiteral("#UAnn;Bob;Leo;Даня;")),
              {"#Q-Dan", w(QStringLiteral("#Q+Даня;1.6")), w(QStringLiteral("#MДаня;привет"))}),
        QByteArray());
    QCOMPARE(dan.lists.versionsText(), QByteArray("#L1.6;2.0;1.7;1.6;"));

    bob.reset();
    QVERIFY(server_->waitForLog("left Bob"));
    QCOMPARE(check("leave", w(QStringLiteral("#UAnn;Leo;Даня;")), {"#Q-Bob"}), QByteArray());
    QCOMPARE(ann.rosterChanges - changesBefore, 6);
    QCOMPARE(ann.wholeRosters, 1);
}

// A thousand members that join together, and a tenth of them that leave: every client that
// takes changes ends with the lists of a client that gets them whole.
void TestServerRoster::thousandMembers() {
    start({QStringLiteral("--max-per-address"), QStringLiteral("0")});
    RawClient whole(server_->chatPort, Framing::Framed);
    RawClient changes(server_->chatPort, Framing::Changes);
    QVERIFY(joinRoom({{&whole, QStringLiteral("Whole")}, {&changes, QStringLiteral("Changes")}}));

    constexpr int Members = 1000;
    std::vector<std::unique_ptr<RawClient>> members;
    std::vector<int> stage(Members, 0);
    for (int i = 0; i < Members; ++i)
        members.push_back(std::make_unique<RawClient>(server_->chatPort,
                                                      i % 2 ? Framing::Changes : Framing::Framed));
    // Every member goes through its join as soon as the server asks, all at once.
    QVERIFY(QTest::qWaitFor(
        [&] {
            int done = 0;
            for (int i = 0; i < Members; ++i) {
                RawClient& m = *members[size_t(i)];
                if (stage[size_t(i)] == 0 && !m.reads.isEmpty() && m.reads.first() == "#N") {
                    m.reads.removeFirst();
                    m.sendText(QStringLiteral("#Nm%1").arg(i));
                    m.nick = QStringLiteral("m%1").arg(i);
                    stage[size_t(i)] = 1;
                }
                if (stage[size_t(i)] == 1 && m.reads.contains("#V")) {
                    m.send("#R1." + QByteArray::number(i % 7));
                    stage[size_t(i)] = 2;
                }
                done += stage[size_t(i)] == 2;
            }
            return done == Members;
        },
        60000));
    // A tenth leaves again.
    for (int i = 0; i < Members; i += 10)
        members[size_t(i)].reset();
    const qsizetype expected = 2 + Members - Members / 10;
    QVERIFY(QTest::qWaitFor(
        [&] {
            return whole.lists.rosterText().count(';') == expected &&
                   whole.lists.versionsText().count(';') == expected;
        },
        60000));
    QVERIFY(whole.barrier(nullptr, 30000));
    QVERIFY(changes.barrier(nullptr, 30000));
    QCOMPARE(changes.lists.rosterText(), whole.lists.rosterText());
    QCOMPARE(changes.lists.versionsText(), whole.lists.versionsText());
    // Most came as changes; a batch of joins too large for the client's queue comes whole.
    QVERIFY(changes.rosterChanges > Members / 10);
    // A member that took changes holds the same lists too.
    RawClient& member = *members[1];
    QVERIFY(member.barrier(nullptr, 30000));
    QCOMPARE(member.lists.rosterText(), whole.lists.rosterText());
    QCOMPARE(member.lists.versionsText(), whole.lists.versionsText());
}

// The program's framing layer takes the roster offer and hands on, after every join, leave
// and rename, and with a thousand members, exactly the "#U" and "#L" that a client without
// the offer gets; no change reaches whoever handles the texts.
void TestServerRoster::programGetsTheWholeLists() {
    start({QStringLiteral("--max-per-address"), QStringLiteral("0")});
    ProgramChannel program(server_->chatPort, "Prog");
    QVERIFY(QTest::qWaitFor([&] { return program.lastRoster == "#UProg;"; }, 10000));
    QVERIFY(program.channel.takesRosterChanges());
    RawClient whole(server_->chatPort, Framing::Framed);
    QVERIFY(whole.join(QStringLiteral("Whole")));
    const auto same = [&] {
        return QTest::qWaitFor(
            [&] {
                return program.lastRoster == whole.lists.rosterText() &&
                       program.lastVersions == whole.lists.versionsText();
            },
            30000);
    };
    const auto settle = [&](qsizetype members) {
        return QTest::qWaitFor([&] { return whole.lists.rosterText().count(';') == members; },
                               30000) &&
               whole.barrier(nullptr, 30000) && same();
    };
    QVERIFY(settle(2));

    auto bob = std::make_unique<RawClient>(server_->chatPort);
    QVERIFY(bob->join(QStringLiteral("Bob"), "2.0"));
    QVERIFY(settle(3));
    QCOMPARE(program.lastRoster, QByteArray("#UProg;Whole;Bob;"));
    bob->send("#MRobert;renamed");
    QVERIFY(QTest::qWaitFor([&] { return whole.lists.rosterText().contains("Robert"); }, 10000));
    QVERIFY(settle(3));
    QCOMPARE(program.lastRoster, QByteArray("#UProg;Whole;Robert;"));
    QCOMPARE(program.lastVersions, QByteArray("#L1.6;1.6;2.0;"));
    bob.reset();
    QVERIFY(settle(2));

    constexpr int Members = 1000;
    std::vector<std::unique_ptr<RawClient>> members;
    for (int i = 0; i < Members; ++i)
        members.push_back(std::make_unique<RawClient>(server_->chatPort, Framing::Changes));
    std::vector<bool> asked(Members, false);
    QVERIFY(QTest::qWaitFor(
        [&] {
            int done = 0;
            for (int i = 0; i < Members; ++i) {
                RawClient& m = *members[size_t(i)];
                if (!asked[size_t(i)] && m.reads.contains("#N")) {
                    m.sendText(QStringLiteral("#Nm%1").arg(i));
                    asked[size_t(i)] = true;
                }
                if (asked[size_t(i)] && m.reads.contains("#V")) {
                    m.reads.removeAll("#V");
                    m.send("#R1." + QByteArray::number(i % 5));
                }
                done += asked[size_t(i)];
            }
            return done == Members;
        },
        60000));
    QVERIFY(settle(2 + Members));
    for (int i = 0; i < Members; i += 3)
        members[size_t(i)].reset();
    QVERIFY(settle(2 + Members - (Members + 2) / 3));
    for (const QByteArray& text : std::as_const(program.texts))
        QVERIFY2(!text.startsWith("#Q"), text.constData());
}

QTEST_GUILESS_MAIN(TestServerRoster)
#include "tst_server_roster.moc"
