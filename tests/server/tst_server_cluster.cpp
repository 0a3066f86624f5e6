// One room over several tolvane-server nodes joined through a real nats-server (JetStream
// in a temporary folder), with raw legacy and framed clients on each node.

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <nats/nats.h>

#include "natsserver.h"
#include "serverprocess.h"

using Framing = RawClient::Framing;

namespace {

QStringList nodeOptions(const QString& urls) {
    return {QStringLiteral("--cluster"),
            urls,
            QStringLiteral("--room"),
            QStringLiteral("main"),
            QStringLiteral("--max-per-address"),
            QStringLiteral("0")};
}

// The body of GET path from the HTTP port.
QByteArray httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + path + " HTTP/1.0\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    answer += socket.readAll();
    return answer.mid(answer.indexOf("\r\n\r\n") + 4);
}

// A client joined with nick on port once the room has freed it (a node killed a moment ago
// still held it); null when that does not happen.
std::unique_ptr<RawClient> joinOnceFree(quint16 port, const QString& nick) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        auto client = std::make_unique<RawClient>(port, Framing::Framed);
        if (client->join(nick))
            return client;
    }
    return nullptr;
}

// A node of the room played by the test on its own NATS connection: it publishes on the
// room's subject exactly what it is told to (so that a command can go missing on purpose) and
// keeps what the nodes publish there.
class PeerNode {
public:
    static constexpr const char* kId = "00000000feedface";

    explicit PeerNode(const QString& url) {
        natsConnection_ConnectTo(&connection_, url.toUtf8().constData());
        if (connection_)
            natsConnection_Subscribe(&subscription_, connection_, "tolvane.main", &PeerNode::take,
                                     this);
        if (subscription_)
            natsConnection_Flush(connection_);
    }
    ~PeerNode() {
        natsSubscription_Destroy(subscription_);
        natsConnection_Destroy(connection_);
    }
    bool ok() const { return subscription_ != nullptr; }

    // A public message of sender with this node's number.
    void publishPublic(quint64 number, const QByteArray& sender, const QByteArray& command) {
        publish('P', number, sender + '\n' + command);
    }
    // The heartbeat: the last number this node sent.
    void heartbeat(quint64 number) { publish('H', number, {}); }
    // Whether some node asked this one for its commands first..last.
    bool asked(quint64 first, quint64 last) {
        const QByteArray request =
            QByteArray(kId) + '\n' + QByteArray::number(first) + '\n' + QByteArray::number(last);
        std::lock_guard lock(mutex_);
        return std::any_of(seen_.begin(), seen_.end(), [&](const QByteArray& m) {
            return m.startsWith('R') && m.endsWith(request);
        });
    }

private:
    void publish(char kind, quint64 number, const QByteArray& body) {
        const QByteArray data =
            kind + QByteArray(kId) + '\n' + QByteArray::number(number) + '\n' + body;
        natsConnection_Publish(connection_, "tolvane.main", data.constData(), int(data.size()));
        natsConnection_Flush(connection_);
    }
    static void take(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
        auto* self = static_cast<PeerNode*>(closure);
        std::lock_guard lock(self->mutex_);
        self->seen_ << QByteArray(natsMsg_GetData(msg), natsMsg_GetDataLength(msg));
        natsMsg_Destroy(msg);
    }

    natsConnection* connection_ = nullptr;
    natsSubscription* subscription_ = nullptr;
    std::mutex mutex_;
    QList<QByteArray> seen_;
};

// A client that joined and was told right after that a ban holds for it (the join itself read
// past it).
bool toldBannedAfterJoin(const RawClient& c) {
    return QTest::qWaitFor(
        [&] {
            return std::any_of(c.rawReads.begin(), c.rawReads.end(),
                               [](const QByteArray& r) { return r.contains("3:Ban,"); });
        },
        10000);
}

// The members of a roster, in its order.
QStringList members(const RawClient& c) {
    QString text = cp1251::decode(c.lists.rosterText()).mid(2);
    if (text.endsWith(u';'))
        text.chop(1);
    return text.split(u';', Qt::SkipEmptyParts);
}

} // namespace

class TestServerCluster : public QObject {
    Q_OBJECT
private slots:
    void nodesShareOneRoom();
    void sameNickOnTwoNodesAtOnce();
    void renamesToOneNickOnTwoNodesAtOnce();
    void killedNodeLeavesTheRoom();
    void joinGivesOneWholeRoster();
    void bansHoldOnEveryNodeAndAfterRestarts();
    void addressBanOfANickOnAnotherNode();
    void stoppedNatsServerLosesNoMessage();
    void lostAnswerIsAskedAgain();
    void restartedNatsBringsTheRoomTogether();
    void startErrors_data();
    void startErrors();

private:
    std::unique_ptr<NatsServer> nats_;
    std::vector<std::unique_ptr<ServerProcess>> nodes_;
    void startNats() {
        nats_ = std::make_unique<NatsServer>();
        QVERIFY2(nats_->ok(), nats_->log.constData());
    }
    ServerProcess* startNode() {
        nodes_.push_back(std::make_unique<ServerProcess>(nodeOptions(nats_->url())));
        return nodes_.back().get();
    }
    void cleanup() {
        nodes_.clear();
        nats_.reset();
    }
};

// Clients on two nodes chat as on one server: public and private messages both ways, typing
// notices, operator commands for a nick on the other node, one roster in one order (whole
// or from changes, on either node) and the room page of each node listing the whole room.
void TestServerCluster::nodesShareOneRoom() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    RawClient ann(a->chatPort);                   // legacy, on A
    RawClient bob(b->chatPort, Framing::Changes); // framed, takes roster changes, on B
    RawClient cid(b->chatPort);                   // legacy, on B
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY(cid.join(QStringLiteral("Cid")));
    const QByteArray roster = "#UAnn;Bob;Cid;";
    for (RawClient* c : {&ann, &bob, &cid})
        QVERIFY2(QTest::qWaitFor([&] { return c->lists.rosterText() == roster; }, 10000),
                 c->lists.rosterText().constData());
    for (RawClient* c : {&ann, &bob, &cid}) {
        QVERIFY(c->barrier());
        c->reads.clear();
    }

    // Each node delivers in its clients' framing: legacy readers get the text defused.
    ann.send("#MAnn;hello from A;#E");
    QCOMPARE(bob.nextStarting("#M"), QByteArray("#MAnn;hello from A;#E"));
    QCOMPARE(cid.nextStarting("#M"), QByteArray("#MAnn;hello from A; #E"));
    QCOMPARE(ann.nextStarting("#M"), QByteArray("#MAnn;hello from A; #E"));
    bob.send("#PAnn;Bob;psst");
    QCOMPARE(ann.nextStarting("#P"), QByteArray("#PAnn;Bob;psst"));
    ann.send("#JBob;Ann;MSG");
    QCOMPARE(bob.nextStarting("#J"), QByteArray("#JBob;Ann;MSG"));
    ann.send("#PBob;Ann;back");
    QCOMPARE(bob.nextStarting("#P"), QByteArray("#PBob;Ann;back"));
    // A private message to nobody in the whole room is refused on the sender's node.
    ann.send("#PNobody;Ann;x");
    QVERIFY(ann.nextStarting("#W").contains("Nobody"));
    // The information on a member of the other node.
    ann.send("#FBob");
    QVERIFY(ann.nextStarting("#F").contains("Bob"));

    // The console of A reaches Bob on B.
    QCOMPARE(a->console("msg Bob from the operator"), QByteArray("sent to Bob"));
    QCOMPARE(bob.nextStarting("#X"), QByteArray("#Xfrom the operator"));
    QByteArray who = a->console("who");
    QVERIFY2(who.contains("Ann") && who.contains("Bob") && who.contains("Cid"), who.constData());
    for (ServerProcess* node : {a, b}) {
        const QByteArray page = httpGet(node->httpPort, "/");
        QVERIFY2(page.contains("Ann") && page.contains("Bob") && page.contains("Cid"),
                 page.constData());
    }

    // A leave on B and a join on A reach everyone, in the same order.
    cid.socket.disconnectFromHost();
    RawClient dan(a->chatPort, Framing::Framed);
    QVERIFY(dan.join(QStringLiteral("Dan")));
    for (RawClient* c : {&ann, &bob, &dan})
        QVERIFY2(QTest::qWaitFor([&] { return c->lists.rosterText() == "#UAnn;Bob;Dan;"; }, 10000),
                 c->lists.rosterText().constData());
    QCOMPARE(bob.wholeRosters, 1);
    QCOMPARE(bob.lists.versionsText(), QByteArray("#L1.6;1.6;1.6;"));
}

// A hundred pairs of clients, one on each node, join with the same nick at the same moment
// (each pair its own nick): in every pair exactly one is let in, the other is told the nick is
// taken.
void TestServerCluster::sameNickOnTwoNodesAtOnce() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    constexpr int Trials = 100;
    std::vector<std::unique_ptr<RawClient>> onA, onB;
    for (int i = 0; i < Trials; ++i) {
        onA.push_back(std::make_unique<RawClient>(a->chatPort, Framing::Framed));
        onB.push_back(std::make_unique<RawClient>(b->chatPort, Framing::Framed));
    }
    // Each pair sends its nick when both have been asked.
    std::vector<bool> sent(Trials, false);
    QVERIFY(QTest::qWaitFor(
        [&] {
            int done = 0;
            for (int i = 0; i < Trials; ++i) {
                RawClient& x = *onA[size_t(i)];
                RawClient& y = *onB[size_t(i)];
                if (!sent[size_t(i)] && x.reads.contains("#N") && y.reads.contains("#N")) {
                    const QString nick = QStringLiteral("nick%1").arg(i);
                    x.sendText(QStringLiteral("#N") + nick);
                    y.sendText(QStringLiteral("#N") + nick);
                    sent[size_t(i)] = true;
                }
                done += sent[size_t(i)];
            }
            return done == Trials;
        },
        30000));
    const auto outcome = [](RawClient& c) {
        if (c.reads.contains("#V"))
            return 1;
        for (const QByteArray& read : std::as_const(c.reads))
            if (read.startsWith("#W") && read.contains(w(QStringLiteral("уже занят"))))
                return -1;
        return 0;
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Trials; ++i)
                if (outcome(*onA[size_t(i)]) == 0 || outcome(*onB[size_t(i)]) == 0)
                    return false;
            return true;
        },
        60000));
    for (int i = 0; i < Trials; ++i)
        QVERIFY2(outcome(*onA[size_t(i)]) + outcome(*onB[size_t(i)]) == 0,
                 qPrintable(QStringLiteral("pair %1").arg(i)));
}

// Pairs of members, one on each node, rename to the same nick at the same moment (each pair
// its own nick) with a message under it: in every pair exactly one is renamed and its message
// delivered; the other is told the nick is taken, its message goes nowhere, and it stays in the
// room under its old nick.
void TestServerCluster::renamesToOneNickOnTwoNodesAtOnce() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    constexpr int Trials = 30;
    std::vector<std::unique_ptr<RawClient>> onA, onB;
    for (int i = 0; i < Trials; ++i) {
        onA.push_back(std::make_unique<RawClient>(a->chatPort, Framing::Framed));
        onB.push_back(std::make_unique<RawClient>(b->chatPort, Framing::Framed));
        QVERIFY(onA.back()->join(QStringLiteral("a%1").arg(i)));
        QVERIFY(onB.back()->join(QStringLiteral("b%1").arg(i)));
    }
    RawClient watcher(a->chatPort, Framing::Framed);
    QVERIFY(watcher.join(QStringLiteral("watcher")));
    QVERIFY(QTest::qWaitFor([&] { return members(watcher).size() == 2 * Trials + 1; }, 30000));
    const auto message = [](int i, char side) {
        return "#Mr" + QByteArray::number(i) + ";from " + side;
    };
    for (int i = 0; i < Trials; ++i) {
        // Each node first in turn.
        RawClient& first = i % 2 ? *onB[size_t(i)] : *onA[size_t(i)];
        RawClient& second = i % 2 ? *onA[size_t(i)] : *onB[size_t(i)];
        first.send(message(i, i % 2 ? 'b' : 'a'));
        second.send(message(i, i % 2 ? 'a' : 'b'));
    }
    const auto refused = [](const RawClient& c) {
        return std::any_of(c.reads.begin(), c.reads.end(), [](const QByteArray& r) {
            return r.startsWith("#W") && r.contains(w(QStringLiteral("уже занят")));
        });
    };
    // Each pair decided: one message in the room, the other sender refused.
    const auto delivered = [&](int i, char side) {
        return watcher.reads.contains(message(i, side));
    };
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int i = 0; i < Trials; ++i)
                if ((delivered(i, 'a') == delivered(i, 'b')) ||
                    (refused(*onA[size_t(i)]) == refused(*onB[size_t(i)])))
                    return false;
            return true;
        },
        30000));
    std::vector<bool> aWon;
    for (int i = 0; i < Trials; ++i)
        aWon.push_back(delivered(i, 'a'));
    QList<QByteArray> later;
    QVERIFY(watcher.barrier(&later));
    for (int i = 0; i < Trials; ++i) {
        const bool won = aWon[size_t(i)];
        QVERIFY2(!later.contains(message(i, won ? 'b' : 'a')), qPrintable(QString::number(i)));
        QCOMPARE(refused(*onA[size_t(i)]), !won);
        QCOMPARE(refused(*onB[size_t(i)]), won);
        RawClient& loser = won ? *onB[size_t(i)] : *onA[size_t(i)];
        QVERIFY(loser.socket.state() == QAbstractSocket::ConnectedState);
    }
    // Every roster: each pair's winner under the new nick, the loser under its old one.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList room = members(watcher);
            for (int i = 0; i < Trials; ++i) {
                const bool won = aWon[size_t(i)];
                const QString loser =
                    (won ? QStringLiteral("b") : QStringLiteral("a")) + QString::number(i);
                const QString old =
                    (won ? QStringLiteral("a") : QStringLiteral("b")) + QString::number(i);
                if (!room.contains(QStringLiteral("r%1").arg(i)) || !room.contains(loser) ||
                    room.contains(old))
                    return false;
            }
            return true;
        },
        30000));
}

// A node killed outright leaves the room: the other node's clients see its members go, and
// their nicks are free again.
void TestServerCluster::killedNodeLeavesTheRoom() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    RawClient ann(a->chatPort, Framing::Changes);
    RawClient bob(b->chatPort, Framing::Framed);
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY(QTest::qWaitFor([&] { return ann.lists.rosterText() == "#UAnn;Bob;"; }, 10000));
    b->process.kill();
    QVERIFY2(QTest::qWaitFor([&] { return ann.lists.rosterText() == "#UAnn;"; }, 20000),
             ann.lists.rosterText().constData());
    QVERIFY(joinOnceFree(a->chatPort, QStringLiteral("Bob")));
}

// A join on a node of a larger room sends the roster once the room has the newcomer: its
// first "#U" holds its own nick, and a member taking whole rosters gets one roster for the
// join, not also the roster as it was before.
void TestServerCluster::joinGivesOneWholeRoster() {
    startNats();
    ServerProcess* a = startNode();
    QVERIFY(a->ok());
    RawClient ann(a->chatPort, Framing::Framed);
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(QTest::qWaitFor([&] { return ann.lists.rosterText() == "#UAnn;"; }, 10000));
    QVERIFY(ann.barrier());
    const int rostersBefore = ann.wholeRosters;

    RawClient bob(a->chatPort, Framing::Framed);
    QCOMPARE(bob.next(), QByteArray("#N"));
    bob.sendText(QStringLiteral("#NBob"));
    QCOMPARE(bob.next(), QByteArray("#V"));
    bob.send("#R1.6");
    QCOMPARE(bob.nextStarting("#U", 10000), QByteArray("#UAnn;Bob;"));
    QVERIFY(QTest::qWaitFor([&] { return ann.lists.rosterText() == "#UAnn;Bob;"; }, 10000));
    QVERIFY(ann.barrier());
    QCOMPARE(ann.wholeRosters - rostersBefore, 1);
}

// A ban given on one node's console holds on the other at once, and after both nodes have
// been restarted; an unban on a restarted node lifts it everywhere.
void TestServerCluster::bansHoldOnEveryNodeAndAfterRestarts() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    RawClient bob(b->chatPort, Framing::Framed);
    RawClient ann(a->chatPort, Framing::Framed);
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY(ann.join(QStringLiteral("Ann")));
    a->console("ban Bob");
    QCOMPARE(bob.nextStarting("Ban"), QByteArray("Ban"));
    // Bob's messages go nowhere now.
    bob.send("#MBob;anyone?");
    QVERIFY(bob.nextStarting("#W").contains(w(QStringLiteral("забанены"))));
    QList<QByteArray> atAnn;
    QVERIFY(ann.barrier(&atAnn));
    QVERIFY(!atAnn.contains("#MBob;anyone?"));

    nodes_.clear();
    a = startNode();
    b = startNode();
    QVERIFY(a->ok() && b->ok());
    const std::unique_ptr<RawClient> again = joinOnceFree(a->chatPort, QStringLiteral("BOB"));
    QVERIFY(again);
    QVERIFY(toldBannedAfterJoin(*again));
    b->console("unban Bob");
    QCOMPARE(again->nextStarting("UnBan"), QByteArray("UnBan"));
}

// The address of a nick connected to another node is banned with it: the ban holds for
// everyone from that address on every node, and the console says whom it reached.
void TestServerCluster::addressBanOfANickOnAnotherNode() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    const QString banned = QStringLiteral("127.0.0.2");
    RawClient ann(a->chatPort, Framing::Framed);
    RawClient bob(b->chatPort, Framing::Framed, banned);
    RawClient cid(b->chatPort, Framing::Framed, banned);
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY(cid.join(QStringLiteral("Cid")));
    QVERIFY(QTest::qWaitFor([&] { return members(ann).size() == 3; }, 10000));

    QCOMPARE(a->console("ban bob --address"),
             QByteArray("sent to bob; banned on this server with 127.0.0.2"));
    QCOMPARE(bob.nextStarting("Ban"), QByteArray("Ban"));
    QCOMPARE(cid.nextStarting("Ban"), QByteArray("Ban"));
    // Someone new from that address is told on A as well; Ann is not touched.
    RawClient dan(a->chatPort, Framing::Framed, banned);
    QVERIFY(dan.join(QStringLiteral("Dan")));
    QVERIFY(toldBannedAfterJoin(dan));
    QList<QByteArray> atAnn;
    QVERIFY(ann.barrier(&atAnn));
    QVERIFY(!atAnn.contains("Ban"));
}

// Three NATS servers in a cluster; the one that node B is connected to is killed in the
// middle of a stream of messages from A: B moves to another server and gets every message,
// in order, and the room is whole again on both nodes.
void TestServerCluster::stoppedNatsServerLosesNoMessage() {
    QList<quint16> clientPorts, routePorts;
    for (int i = 0; i < 3; ++i) {
        clientPorts << NatsServer::freePort();
        routePorts << NatsServer::freePort();
    }
    std::vector<std::unique_ptr<NatsServer>> nats;
    for (int i = 0; i < 3; ++i) {
        nats.push_back(std::make_unique<NatsServer>(clientPorts[i], routePorts[i], routePorts,
                                                    QStringLiteral("n%1").arg(i)));
        QVERIFY2(nats.back()->ok(), nats.back()->log.constData());
    }
    // The buckets can be made once the servers have chosen who leads JetStream.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::any_of(nats.begin(), nats.end(), [](const auto& n) {
                return n->readLog().contains("Self is new JetStream cluster metadata leader");
            });
        },
        30000));
    const auto urls = [&](std::initializer_list<int> order) {
        QStringList list;
        for (int i : order)
            list << nats[size_t(i)]->url();
        return list.join(u',');
    };
    nodes_.push_back(std::make_unique<ServerProcess>(nodeOptions(urls({0, 1, 2}))));
    nodes_.push_back(std::make_unique<ServerProcess>(nodeOptions(urls({1, 2, 0}))));
    ServerProcess* a = nodes_[0].get();
    ServerProcess* b = nodes_[1].get();
    QVERIFY2(
        a->ok() && b->ok(),
        (a->process.readAllStandardError() + "\n" + b->process.readAllStandardError()).constData());
    RawClient ann(a->chatPort, Framing::Framed);
    RawClient bob(b->chatPort, Framing::Framed);
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY2(QTest::qWaitFor([&] { return bob.lists.rosterText() == "#UAnn;Bob;"; }, 20000),
             bob.lists.rosterText().constData());

    constexpr int Messages = 30; // within the flood limit of one client
    QList<QByteArray> sent;
    for (int i = 0; i < Messages; ++i) {
        if (i == Messages / 3)
            nats[1]->process.kill(); // B's server
        sent << "#MAnn;message " + QByteArray::number(i);
        ann.send(sent.last());
        // Each leaves A before the next: the echo of A's own room.
        const QByteArray echo = ann.nextStarting("#M");
        QVERIFY2(echo == sent.last(), qPrintable(QString::number(i) + QString::fromUtf8(echo)));
    }
    const bool allGot = QTest::qWaitFor(
        [&] {
            QList<QByteArray> got;
            for (const QByteArray& r : std::as_const(bob.reads))
                if (r.startsWith("#MAnn"))
                    got << r;
            return got == sent;
        },
        30000);
    QByteArray got;
    for (const QByteArray& r : std::as_const(bob.reads))
        if (r.startsWith("#MAnn"))
            got += r.mid(14) + ' ';
    QVERIFY2(allGot, (got + '\n' + b->process.readAllStandardError()).constData());
    for (RawClient* c : {&ann, &bob})
        QVERIFY2(QTest::qWaitFor([&] { return c->lists.rosterText() == "#UAnn;Bob;"; }, 20000),
                 c->lists.rosterText().constData());
}

// A node that missed commands of another asks for them again; when the answer is lost too
// (NATS lost once more), the sender's next heartbeats make it ask again, although it holds
// later commands already, and every command reaches its clients once, in order.
void TestServerCluster::lostAnswerIsAskedAgain() {
    startNats();
    ServerProcess* b = startNode();
    QVERIFY(b->ok());
    RawClient bob(b->chatPort, Framing::Framed);
    QVERIFY(bob.join(QStringLiteral("Bob")));
    PeerNode peer(nats_->url());
    QVERIFY(peer.ok());
    const auto message = [](int i) { return "#MAnn;m" + QByteArray::number(i); };
    // The node learns where the peer's numbers stand, then gets 1 and 2.
    QVERIFY(QTest::qWaitFor(
        [&] {
            peer.heartbeat(0);
            peer.publishPublic(1, "Ann", message(1));
            return bob.reads.contains(message(1));
        },
        10000));
    peer.publishPublic(2, "Ann", message(2));
    // 3 and 4 go missing; 5 makes the node ask for them. Its answer is lost.
    peer.publishPublic(5, "Ann", message(5));
    QVERIFY(QTest::qWaitFor([&] { return peer.asked(3, 4); }, 10000));
    // 6 and 7 go missing as well; the heartbeats tell the node the peer is at 7.
    QVERIFY(QTest::qWaitFor(
        [&] {
            peer.heartbeat(7);
            return peer.asked(3, 7);
        },
        10000));
    for (int i : {3, 4, 5, 6, 7})
        peer.publishPublic(quint64(i), "Ann", message(i));
    QList<QByteArray> expected;
    for (int i = 1; i <= 7; ++i)
        expected << message(i);
    const auto messages = [](const QList<QByteArray>& reads) {
        QList<QByteArray> got;
        for (const QByteArray& r : reads)
            if (r.startsWith("#MAnn"))
                got << r;
        return got;
    };
    QVERIFY(QTest::qWaitFor([&] { return messages(bob.reads).size() >= expected.size(); }, 10000));
    QList<QByteArray> before;
    QVERIFY(bob.barrier(&before));
    QCOMPARE(messages(before), expected);
}

// The one NATS server of the room stops and starts again (same port, same store): meanwhile
// each node is a room of its own (a member leaves on B, the same nick joins on A and then on
// B); afterwards the room is one again: the roster is the union (without the member who left),
// the nick that joined twice stays with the one who joined first and the other is told it is
// taken and closed, messages go both ways, and a ban given on A holds on B.
void TestServerCluster::restartedNatsBringsTheRoomTogether() {
    startNats();
    ServerProcess* a = startNode();
    ServerProcess* b = startNode();
    QVERIFY(a->ok() && b->ok());
    RawClient ann(a->chatPort, Framing::Changes);
    RawClient bob(b->chatPort, Framing::Changes);
    RawClient eve(b->chatPort, Framing::Framed);
    QVERIFY(ann.join(QStringLiteral("Ann")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QVERIFY(eve.join(QStringLiteral("Eve")));
    for (RawClient* c : {&ann, &bob})
        QVERIFY(QTest::qWaitFor([&] { return members(*c).size() == 3; }, 10000));

    nats_->stop();
    QVERIFY2(QTest::qWaitFor([&] { return ann.lists.rosterText() == "#UAnn;"; }, 20000),
             ann.lists.rosterText().constData());
    QVERIFY(QTest::qWaitFor([&] { return bob.lists.rosterText() == "#UBob;Eve;"; }, 20000));
    // A ban given meanwhile holds in the whole room afterwards.
    QCOMPARE(b->console("ban Dan"), QByteArray("not online: Dan; banned on this server"));
    eve.socket.disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] { return bob.lists.rosterText() == "#UBob;"; }, 10000));
    RawClient cidOnA(a->chatPort, Framing::Framed);
    QVERIFY(cidOnA.join(QStringLiteral("Cid")));
    RawClient cidOnB(b->chatPort, Framing::Framed);
    QVERIFY(cidOnB.join(QStringLiteral("Cid"))); // each node decides alone
    QVERIFY2(nats_->restart(), nats_->log.constData());

    const bool taken = cidOnB.nextStarting("#W", 30000).contains(w(QStringLiteral("уже занят")));
    if (!taken)
        qWarning().noquote() << a->process.readAllStandardError()
                             << b->process.readAllStandardError();
    QVERIFY(taken);
    QVERIFY(cidOnB.waitForClose(10000));
    const QStringList room{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid")};
    for (RawClient* c : {&ann, &bob, &cidOnA}) {
        const bool one = QTest::qWaitFor(
            [&] {
                QStringList sorted = members(*c);
                sorted.sort();
                return sorted == room && members(*c) == members(ann);
            },
            30000);
        if (!one)
            qWarning().noquote() << members(*c) << members(ann) << a->process.readAllStandardError()
                                 << b->process.readAllStandardError();
        QVERIFY(one);
    }

    ann.send("#MAnn;together again");
    QCOMPARE(bob.nextStarting("#MAnn", 10000), QByteArray("#MAnn;together again"));
    bob.send("#PAnn;Bob;psst");
    QCOMPARE(ann.nextStarting("#P", 10000), QByteArray("#PAnn;Bob;psst"));
    a->console("ban Bob");
    QCOMPARE(bob.nextStarting("Ban", 10000), QByteArray("Ban"));
    RawClient dan(a->chatPort, Framing::Framed);
    QVERIFY(dan.join(QStringLiteral("Dan")));
    QVERIFY(toldBannedAfterJoin(dan));
}

// Start errors: a one-line reason and exit status 2.
void TestServerCluster::startErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("says");
    const QString nobody = QStringLiteral("nats://127.0.0.1:%1").arg(NatsServer::freePort());
    QTest::newRow("unreachable") << nodeOptions(nobody) << QByteArray("cannot reach NATS at");
    QTest::newRow("no room") << QStringList{QStringLiteral("--cluster"), nobody}
                             << QByteArray("--cluster and --room go together");
    QTest::newRow("not a nats address")
        << QStringList{QStringLiteral("--cluster"), QStringLiteral("http://x:1"),
                       QStringLiteral("--room"), QStringLiteral("r")}
        << QByteArray("not a list of nats://host:port addresses");
}

void TestServerCluster::startErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, says);
    QProcess server;
    server.start(QStringLiteral(TOLVANE_SERVER),
                 QStringList{QStringLiteral("--port"), QStringLiteral("0"),
                             QStringLiteral("--http-port"), QStringLiteral("0")} +
                     arguments);
    QVERIFY(server.waitForFinished(20000));
    QCOMPARE(server.exitCode(), 2);
    const QList<QByteArray> lines = server.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(says), lines.first().constData());
}

QTEST_GUILESS_MAIN(TestServerCluster)
#include "tst_server_cluster.moc"
