// The chat side of tolvane-server, through raw sockets as the client sees it: every read
// is one command.

#include <QElapsedTimer>
#include <QTest>

#include <memory>

#include "serverprocess.h"

// Drives a live chat server through its sockets, its console on standard input and its log, and
// compares the commands each client receives. Qt Test runs each private slot as a case, once per
// row where a matching _data slot exists. A case starts its own server, joins RawClient objects to
// it and sends something from one of them or from the console. It then reads what arrived. Silence
// is proved by barrier() or nothingElse() instead of a fixed wait. Another connection or the
// console can be overtaken by a barrier, so a case first waits for a visible effect of its step.
class TestServerChat : public QObject {
    Q_OBJECT
private slots:
    void joinAndLeaveSendRosterAndVersions();
    void refusedJoins_data();
    void refusedJoins();
    void clientWithoutVersionAppearsAfterAWait();
    void publicMessageGoesToEveryone();
    void privateCommandsGoOnlyToTheTarget_data();
    void privateCommandsGoOnlyToTheTarget();
    void burstInOneReadIsCutIntoCommands_data();
    void burstInOneReadIsCutIntoCommands();
    void senderMustBeOwnNick_data();
    void senderMustBeOwnNick();
    void privateMessageToOfflineNickWarns();
    void informationAnswer();
    void ignoredSenderIsNotDelivered();
    void ignoreOfANameLongerThanANickIsNotKept();
    void commandsLeaveOneByOneWithAPause();
    void operatorCommands_data();
    void operatorCommands();
    void operatorMistakesChangeNothing_data();
    void operatorMistakesChangeNothing();
    void whoListsTheRoom();
    void tooLongCommandIsRefused();
    void floodIsCut();
    void invalidBytesBecomeQuestionMarks();
    void garbageAndBrokenConnectionsDisturbNobody();
    void slowClientIsDropped();
    void broadcastThatOverflowsQueuesKeepsServerRunning();
    void busyRoomDropsMessagesNotReaders();

private:
    // The server of the current case. It outlives the clients, which are locals of the case, and
    // stays until the next start() replaces it or the test object goes.
    std::unique_ptr<ServerProcess> server_;
    // Assigning the new process destroys the one of the case before, whose destructor kills it, so
    // no nick, ignore list or queue carries over. The two may overlap for a moment, which does no
    // harm because both ask the system for free ports.
    void start(const QStringList& extra = {}) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }
};

// Walks through the handshake by hand instead of calling join(), so that each step and its exact
// bytes are checked: #N, nick, #V, version, then roster and versions.
void TestServerChat::joinAndLeaveSendRosterAndVersions() {
    start();
    RawClient alice(server_->chatPort);
    QCOMPARE(alice.next(), QByteArray("#N"));
    alice.send("#NAlice");
    QCOMPARE(alice.next(), QByteArray("#V"));
    alice.send("#R1.6");
    QCOMPARE(alice.next(), QByteArray("#UAlice;"));
    QCOMPARE(alice.next(), QByteArray("#L1.6;"));

    RawClient bob(server_->chatPort);
    QCOMPARE(bob.next(), QByteArray("#N"));
    bob.sendText(QStringLiteral("#NБорис"));
    QCOMPARE(bob.next(), QByteArray("#V"));
    bob.send("#R2.0b");
    // Roster and versions are parallel lists in order of joining: Alice has 1.6 and Борис 2.0b.
    // Both clients must get both lists, the newcomer as well as the one already there.
    const QByteArray roster = w(QStringLiteral("#UAlice;Борис;"));
    for (RawClient* c : {&alice, &bob}) {
        QCOMPARE(c->next(), roster);
        QCOMPARE(c->next(), QByteArray("#L1.6;2.0b;"));
    }

    bob.socket.disconnectFromHost();
    // A departure sends the shortened roster and the versions list again, so Борис and his 2.0b
    // must vanish together.
    QCOMPARE(alice.next(), QByteArray("#UAlice;"));
    QCOMPARE(alice.next(), QByteArray("#L1.6;"));
    QVERIFY(server_->waitForLog("left "));
}

// Each row is a nick the server must refuse. The row "taken" relies on the test having joined
// Alice first.
void TestServerChat::refusedJoins_data() {
    QTest::addColumn<QByteArray>("nick");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("semicolon") << QByteArray("a;b");
    QTest::newRow("reserved Server") << QByteArray("Server");
    QTest::newRow("reserved Test [!]") << QByteArray("Test [!]");
    QTest::newRow("taken") << QByteArray("Alice");
    QTest::newRow("line break") << QByteArray("Al\r\nice");
    // 65 bytes is one more than the longest name the ignore case below expects to be accepted,
    // which is 64.
    QTest::newRow("too long") << QByteArray(65, 'x');
}

void TestServerChat::refusedJoins() {
    QFETCH(QByteArray, nick);
    start();
    RawClient alice(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));

    RawClient other(server_->chatPort);
    QCOMPARE(other.next(), QByteArray("#N"));
    other.send("#N" + nick);
    // A refusal is a warning followed by the server closing the connection, so the text has to
    // arrive before the close.
    QVERIFY(other.next().startsWith("#W"));
    QVERIFY(other.waitForClose());
    // The room saw nothing of it.
    QVERIFY(alice.nothingElse());
}

void TestServerChat::clientWithoutVersionAppearsAfterAWait() {
    // Shortens the wait for a version to 300 ms so that the case need not sit through the default.
    start({QStringLiteral("--version-wait"), QStringLiteral("300")});
    RawClient quiet(server_->chatPort);
    QCOMPARE(quiet.next(), QByteArray("#N"));
    quiet.send("#NQuiet");
    QCOMPARE(quiet.next(), QByteArray("#V"));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(quiet.next(), QByteArray("#UQuiet;"));
    // The clock starts when #V reaches the client, a little after the server began to wait, so 250
    // of the 300 ms are enough.
    QVERIFY(clock.elapsed() >= 250);
    // A client that never told its version still has its place in the list, as an empty entry
    // before the semicolon. This keeps the list in step with the roster.
    QCOMPARE(quiet.next(), QByteArray("#L;"));
}

void TestServerChat::publicMessageGoesToEveryone() {
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    // Bob's join sent Alice a new roster and versions list. Reading up to #L clears both,
    // otherwise the next read would be the roster and not the message.
    alice.nextStarting("#L");
    // ";" and CR LF inside the message travel as they are.
    const QByteArray message = w(QStringLiteral("#MAlice;привет; как дела?\r\nвторая строка"));
    alice.send(message);
    // The sender gets its own public message back from the server, like everyone else.
    QCOMPARE(alice.next(), message);
    QCOMPARE(bob.next(), message);
}

// The fields are target, then sender, then the rest. In #PBob;Alice;secret; with ; only the first
// two semicolons separate fields, and the later ones belong to the text.
void TestServerChat::privateCommandsGoOnlyToTheTarget_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("delivered");
    QTest::newRow("private message")
        << QByteArray("#PBob;Alice;secret; with ;") << QByteArray("#PBob;Alice;secret; with ;");
    QTest::newRow("typing") << QByteArray("#JBob;Alice;MSG") << QByteArray("#JBob;Alice;MSG");
    QTest::newRow("typing stopped")
        << QByteArray("#YBob;Alice;MSGNIL") << QByteArray("#YBob;Alice;MSGNIL");
    // The receiver reads what follows a typing notice's fields as further commands.
    QTest::newRow("typing with a command behind")
        << QByteArray("#JBob;Alice;#Zfake") << QByteArray("#JBob;Alice;MSG");
    QTest::newRow("stopped with a command behind")
        << QByteArray("#YBob;Alice;MSGNIL#Efake") << QByteArray("#YBob;Alice;MSGNIL");
}

void TestServerChat::privateCommandsGoOnlyToTheTarget() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, delivered);
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort), carol(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")},
                      {&bob, QStringLiteral("Bob")},
                      {&carol, QStringLiteral("Carol")}}));

    alice.send(sent);
    // Waiting for Bob's copy first shows that the server has handled Alice's command. Only then
    // does silence at Alice and Carol mean that they were left out, and not that the command was
    // still on its way.
    QCOMPARE(bob.next(), delivered);
    QVERIFY(alice.nothingElse());
    QVERIFY(carol.nothingElse());
    QVERIFY(bob.nothingElse());
}

// Each row is sent in one write, and bobGets lists the commands Bob must receive from it, in order
// and each in a read of its own.
void TestServerChat::burstInOneReadIsCutIntoCommands_data() {
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QStringList>("bobGets");
    QTest::newRow("private message and notices")
        << QStringLiteral(
               "#PBob;Алиса;встречаемся в 7#JBob;Алиса;MSG#YBob;Алиса;MSGNIL#YBob;Алиса;MSGNIL")
        << QStringList{QStringLiteral("#PBob;Алиса;встречаемся в 7"),
                       QStringLiteral("#JBob;Алиса;MSG"), QStringLiteral("#YBob;Алиса;MSGNIL"),
                       QStringLiteral("#YBob;Алиса;MSGNIL")};
    QTest::newRow("public message and notice")
        << QStringLiteral("#MАлиса;hi#YBob;Алиса;MSGNIL")
        << QStringList{QStringLiteral("#MАлиса;hi"), QStringLiteral("#YBob;Алиса;MSGNIL")};
    // A code inside the text is a cut only when a whole command of the sender follows. Here #MBob;
    // and #JBob;x;MSG name another sender, and MSGs is not the exact word MSG, so all of it stays
    // one message.
    QTest::newRow("codes inside the text stay")
        << QStringLiteral("#PBob;Алиса;see #MBob; and #JBob;x;MSG and #JBob;Алиса;MSGs")
        << QStringList{
               QStringLiteral("#PBob;Алиса;see #MBob; and #JBob;x;MSG and #JBob;Алиса;MSGs")};
}

void TestServerChat::burstInOneReadIsCutIntoCommands() {
    QFETCH(QString, sent);
    QFETCH(QStringList, bobGets);
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Алиса")}, {&bob, QStringLiteral("Bob")}}));
    alice.sendText(sent);
    // Alice's burst and Bob's barrier travel on different connections, so the barrier could
    // overtake the burst. Waiting for the expected number of reads first prevents that, and the
    // barrier then catches any surplus command.
    QVERIFY(bob.waitForReads(int(bobGets.size())));
    QList<QByteArray> reads;
    QVERIFY(bob.barrier(&reads));
    QStringList got;
    for (const QByteArray& read : reads)
        got << cp1251::decode(read);
    // Compares the whole list, so a missing, extra, merged or reordered command fails the case.
    QCOMPARE(got, bobGets);
}

void TestServerChat::senderMustBeOwnNick_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("warnsAgain"); // typing notices, one per key stroke, warn once
    QTest::newRow("public") << QByteArray("#MBob;I am Bob") << true;
    // Without a semicolon there is no sender field to match against the nick, and the command is
    // treated like one with a false sender.
    QTest::newRow("public without sender") << QByteArray("#Mno fields") << true;
    QTest::newRow("private") << QByteArray("#PCarol;Bob;I am Bob") << true;
    QTest::newRow("typing") << QByteArray("#JCarol;Bob;MSG") << false;
    QTest::newRow("stopped") << QByteArray("#YCarol;Bob;MSGNIL") << false;
    // Nicks are compared with their case.
    QTest::newRow("another's nick in other case") << QByteArray("#Mbob;hi") << true;
    QTest::newRow("reserved nick") << QByteArray("#Madmin;hi") << true;
}

void TestServerChat::senderMustBeOwnNick() {
    QFETCH(QByteArray, sent);
    QFETCH(bool, warnsAgain);
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort), carol(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")},
                      {&bob, QStringLiteral("Bob")},
                      {&carol, QStringLiteral("Carol")}}));

    alice.send(sent);
    QVERIFY(alice.next().startsWith("#W"));
    // The same command goes out twice because the first warning is due in every row, and only the
    // second attempt shows whether the warning is repeated.
    alice.send(sent);
    QList<QByteArray> again;
    // This barrier shares Alice's connection with both commands, so the server has handled them by
    // the time it returns. That also makes the silence of Bob and Carol below conclusive.
    QVERIFY(alice.barrier(&again));
    QCOMPARE(again.size(), warnsAgain ? 1 : 0);
    // The left side guards the index: where no second warning is due the list is empty and
    // again[0] must not be read.
    QVERIFY(!warnsAgain || again[0].startsWith("#W"));
    QVERIFY(bob.nothingElse());
    QVERIFY(carol.nothingElse());
}

void TestServerChat::privateMessageToOfflineNickWarns() {
    start();
    RawClient alice(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    alice.send("#PNobody;Alice;hi");
    QVERIFY(alice.next().startsWith(w(QStringLiteral("#WПользователь Nobody не в сети"))));
    // A typing notice to nobody is just dropped.
    alice.send("#JNobody;Alice;MSG");
    QVERIFY(alice.nothingElse());
}

void TestServerChat::informationAnswer() {
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    QVERIFY(bob.join(QStringLiteral("Bob"), "1.6"));
    alice.nextStarting("#L");
    alice.send("#FBob");
    // The answer holds the time Bob came online, which changes from run to run, so only the text
    // before it and the client version after it are compared.
    const QString answer = cp1251::decode(alice.next());
    QVERIFY2(answer.startsWith(QStringLiteral("#FНик: Bob\r\nВ сети с: ")), qPrintable(answer));
    QVERIFY2(answer.endsWith(QStringLiteral("\r\nВерсия клиента: 1.6")), qPrintable(answer));
    alice.send("#FNobody");
    QCOMPARE(alice.next(), w(QStringLiteral("#FПользователь Nobody не в сети.")));
}

void TestServerChat::ignoredSenderIsNotDelivered() {
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort), carol(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")},
                      {&bob, QStringLiteral("Bob")},
                      {&carol, QStringLiteral("Carol")}}));

    bob.send("#IAlice");
    // The #O confirms that the ignore is in force. Without waiting for it, Alice's message could
    // reach the server before Bob's command does.
    QVERIFY(bob.next().startsWith("#O"));
    alice.send("#MAlice;public");
    QCOMPARE(carol.next(), QByteArray("#MAlice;public"));
    QCOMPARE(alice.next(), QByteArray("#MAlice;public"));
    alice.send("#PBob;Alice;private");
    alice.send("#JBob;Alice;MSG");
    // Alice gets no warning either: she is not told that her private message was dropped.
    QVERIFY(alice.nothingElse());
    QVERIFY(bob.nothingElse());
    // Bob still hears the others, and Alice still hears Bob.
    carol.send("#MCarol;hi");
    QCOMPARE(bob.next(), QByteArray("#MCarol;hi"));
    bob.send("#MBob;hello");
    // Carol's greeting went to Alice too and is still unread, so it has to be skipped to reach
    // Bob's line.
    QCOMPARE(alice.nextStarting("#MBob"), QByteArray("#MBob;hello"));
}

// Tries both sides of the limit: 65 bytes bring no confirmation, 64 bytes do.
void TestServerChat::ignoreOfANameLongerThanANickIsNotKept() {
    start();
    RawClient alice(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}}));
    alice.send("#I" + QByteArray(65, 'x'));
    QVERIFY(alice.nothingElse());
    alice.send("#I" + QByteArray(64, 'x'));
    QVERIFY(alice.next().startsWith("#O"));
}

void TestServerChat::commandsLeaveOneByOneWithAPause() {
    start({QStringLiteral("--gap"), QStringLiteral("50")});
    RawClient alice(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    alice.reads.clear();
    QElapsedTimer clock;
    QList<qint64> times;
    // A second listener beside the client's own notes when each read arrives. It is connected
    // after the join so that only the commands of this case are timed.
    connect(&alice.socket, &QTcpSocket::readyRead, &alice, [&] { times << clock.elapsed(); });
    clock.start();
    // Five commands queued at once.
    server_->process.write("say a\nline b\nsystem c\nmsg Alice d\nwarn Alice e\n");
    // The console lines come through standard input and the barrier through the socket, with no
    // order between them. All five must have arrived before the barrier is sent.
    QVERIFY(alice.waitForReads(5));
    QList<QByteArray> reads;
    QVERIFY(alice.barrier(&reads));
    QCOMPARE(reads.size(), 5);
    // One # per read means that no two commands were glued together.
    for (const QByteArray& read : reads)
        QCOMPARE(read.count('#'), 1);
    // Compares neighbouring arrivals, the barrier's warning included. The bound is 40 ms against a
    // pause of 50, which leaves room for timer and delivery jitter.
    for (qsizetype i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 40,
                 qPrintable(QString::number(times[i] - times[i - 1])));
}

// Pairs a console line with the exact bytes the client receives. toAll tells whether Alice must
// get them as well as Bob. The replies to ban and unban carry no #, unlike the others.
void TestServerChat::operatorCommands_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("toAll");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("say") << QByteArray("say Привет всем") << true
                         << w(QStringLiteral("#ZПривет всем"));
    QTest::newRow("line") << QByteArray("line Рестарт в 22:00") << true
                          << w(QStringLiteral("#OРестарт в 22:00"));
    QTest::newRow("system") << QByteArray("system news") << true << QByteArray("#Hnews");
    QTest::newRow("newversion") << QByteArray("newversion 1.7") << true << QByteArray("#K1.7");
    QTest::newRow("msg") << QByteArray("msg Bob hello there") << false
                         << QByteArray("#Xhello there");
    QTest::newRow("warn") << QByteArray("warn Bob stop it") << false << QByteArray("#Wstop it");
    QTest::newRow("ban") << QByteArray("ban Bob") << false << QByteArray("Ban");
    QTest::newRow("tban") << QByteArray("tban Bob 60000") << false << QByteArray("#B60000");
    QTest::newRow("unban") << QByteArray("unban Bob") << false << QByteArray("UnBan");
    QTest::newRow("redirect") << QByteArray("redirect Bob chat.example.org") << false
                              << QByteArray("#Rchat.example.org");
    QTest::newRow("exit") << QByteArray("exit Bob") << false << QByteArray("#E");
    QTest::newRow("quoted nick") << QByteArray("msg \"Bob\" hi") << false << QByteArray("#Xhi");
}

void TestServerChat::operatorCommands() {
    QFETCH(QByteArray, line);
    QFETCH(bool, toAll);
    QFETCH(QByteArray, received);
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));

    const QByteArray reply = server_->console(line);
    // The console answers once it has taken the command, so a mistyped row fails here with the
    // server's own words and not as a time-out at Bob.
    QVERIFY2(reply.startsWith("sent to"), reply.constData());
    QCOMPARE(bob.next(), received);
    if (toAll)
        QCOMPARE(alice.next(), received);
    else
        QVERIFY(alice.nothingElse());
}

// The replies are compared by their beginning only, so a row may leave out what the server adds
// after it. The row with bob shows that the console, too, tells nicks apart by case.
void TestServerChat::operatorMistakesChangeNothing_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("unknown") << QByteArray("shout hi") << QByteArray("unknown command: shout");
    QTest::newRow("offline nick") << QByteArray("exit Nobody") << QByteArray("not online: Nobody");
    QTest::newRow("nick in other case") << QByteArray("exit bob") << QByteArray("not online: bob");
    QTest::newRow("msg without text")
        << QByteArray("msg Bob") << QByteArray("usage: msg NICK TEXT");
    QTest::newRow("ban with extra") << QByteArray("ban Bob now") << QByteArray("usage: ban NICK");
    QTest::newRow("tban not a number") << QByteArray("tban Bob 1m") << QByteArray("not a number");
    QTest::newRow("tban negative") << QByteArray("tban Bob -5") << QByteArray("not a number");
    QTest::newRow("say nothing") << QByteArray("say") << QByteArray("usage: say TEXT");
}

void TestServerChat::operatorMistakesChangeNothing() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    start();
    RawClient bob(server_->chatPort);
    QVERIFY(bob.join(QStringLiteral("Bob")));
    const QByteArray answer = server_->console(line);
    QVERIFY2(answer.startsWith(reply), answer.constData());
    QVERIFY(bob.nothingElse());
    // Several rows name exit, ban or tban, so the connection is checked as well: a mistake must
    // not act on Bob.
    QCOMPARE(bob.socket.state(), QAbstractSocket::ConnectedState);
}

void TestServerChat::whoListsTheRoom() {
    start();
    QCOMPARE(server_->console("who"), QByteArray("nobody online"));
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    QCOMPARE(server_->console("who"), QByteArray("2 online: Alice, Bob"));
    QVERIFY(server_->console("help").startsWith("commands:"));
}

void TestServerChat::tooLongCommandIsRefused() {
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    alice.send("#MAlice;" + QByteArray(40000, 'x'));
    // More than two bytes means that the warning has a text behind its code.
    QVERIFY(alice.nextStarting("#W").size() > 2);
    QVERIFY(bob.nothingElse());
    // The longest allowed command still goes through.
    const QByteArray longest = "#MAlice;" + QByteArray(32 * 1024 - 8, 'y');
    alice.send(longest);
    // 32 KB can arrive at a legacy client in several reads, so the pieces are joined before they
    // are measured and compared. The prefix is 8 bytes, which makes the command exactly 32 * 1024
    // = 32768 bytes long.
    QVERIFY(QTest::qWaitFor([&] { return bob.reads.join().size() >= longest.size(); }));
    QCOMPARE(bob.reads.join(), longest);
}

void TestServerChat::floodIsCut() {
    start();
    // Bob reads framed, so that what passed the flood limit reaches him whole (a legacy
    // reader would lose part of it to the busy room's shedding).
    RawClient alice(server_->chatPort), bob(server_->chatPort, RawClient::Framing::Framed);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    // One command per read: wait a little after each so that they do not glue.
    for (int i = 0; i < 80; ++i) {
        alice.send("#MAlice;" + QByteArray::number(i));
        QTest::qWait(2);
    }
    // The messages let through come back to Alice as well, and they are skipped until the warning
    // turns up.
    QVERIFY(!alice.nextStarting("#W", 10000).isEmpty());
    // Everything of the flood that was let through is queued for Bob before this barrier.
    QList<QByteArray> reads;
    QVERIFY(bob.barrier(&reads));
    const qsizetype delivered = reads.size();
    // Bob is framed, so each entry is one message. Fewer than 80 shows that the limit cut
    // something, and at least 40 that a short burst is not punished too hard.
    QVERIFY2(delivered < 80 && delivered >= 40, qPrintable(QString::number(delivered)));
    // Once the client calms down it is heard again.
    bob.reads.clear();
    alice.send("#MAlice;calm");
    QCOMPARE(bob.nextStarting("#MAlice;calm"), QByteArray("#MAlice;calm"));
}

void TestServerChat::invalidBytesBecomeQuestionMarks() {
    start();
    RawClient alice(server_->chatPort), bob(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    QVERIFY(bob.join(QStringLiteral("Bob")));
    alice.nextStarting("#L");
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 8 bytes of prefix and 5 of text make 13. The literal is split after \x98 because the b would
    // otherwise be read as another hex digit. Byte 0x98 has no character in cp1251.
    alice.send(QByteArray("#MAlice;a\x98"
                          "b\0c",
                          13));
    QCOMPARE(bob.nextStarting("#M"), QByteArray("#MAlice;a?b?c"));
    // A nick with such a byte is refused like any other invalid nick.
    RawClient other(server_->chatPort);
    QCOMPARE(other.next(), QByteArray("#N"));
    other.send(QByteArray("#NX\0Y", 5));
    QVERIFY(other.next().startsWith("#W"));
}

void TestServerChat::garbageAndBrokenConnectionsDisturbNobody() {
    start();
    RawClient alice(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    {
        // Garbage before the nick, then a connection dropped in the middle of a command.
        RawClient noisy(server_->chatPort);
        noisy.send(QByteArray("\xff\xfe\x00garbage", 10));
        // The pause keeps the garbage and the nick from reaching the server in one read.
        QTest::qWait(100);
        noisy.send("#NNoisy");
        noisy.nextStarting("#V");
        noisy.send("#R1.6");
        // Waits until Noisy is fully in the room, so that Alice is sure to see both the arrival
        // and the departure.
        noisy.nextStarting("#L");
        noisy.send("#MNoi");
        noisy.socket.abort();
    }
    RawClient half(server_->chatPort);
    half.send("#");
    half.socket.abort();

    QCOMPARE(alice.nextStarting("#UAlice;Noisy;"), QByteArray("#UAlice;Noisy;"));
    // The next roster after Noisy's is Alice alone. The half-open client gave no nick, so it never
    // shows up in one.
    QCOMPARE(alice.nextStarting("#U"), QByteArray("#UAlice;"));
    alice.send("#MAlice;still here");
    // The first message Alice sees must be her own, which also proves that the broken-off #MNoi
    // was not passed on.
    QCOMPARE(alice.nextStarting("#M"), QByteArray("#MAlice;still here"));
}

void TestServerChat::slowClientIsDropped() {
    // With room for 5 commands and 300 ms between departures, 8 at once cannot drain in time: that
    // many would need over two seconds.
    start({QStringLiteral("--queue-limit"), QStringLiteral("5"), QStringLiteral("--gap"),
           QStringLiteral("300")});
    RawClient alice(server_->chatPort), slow(server_->chatPort);
    QVERIFY(alice.join(QStringLiteral("Alice")));
    QVERIFY(slow.join(QStringLiteral("Slow")));
    // The barriers let the rosters of both joins drain, so the queues start out empty and Alice's
    // next roster can only come from the drop.
    QVERIFY(alice.barrier());
    QVERIFY(slow.barrier());
    // Only Slow's queue fills: more commands than its bound at once.
    for (int i = 0; i < 8; ++i)
        server_->process.write("msg Slow " + QByteArray::number(i) + "\n");
    QVERIFY(server_->waitForLog("dropped Slow: too slow"));
    QVERIFY(slow.waitForClose());
    QCOMPARE(alice.nextStarting("#U"), QByteArray("#UAlice;"));
}

void TestServerChat::broadcastThatOverflowsQueuesKeepsServerRunning() {
    // A bound of 3 and a slow pause let a few quick broadcasts fill every queue, so that several
    // clients are dropped around the same broadcast.
    start({QStringLiteral("--queue-limit"), QStringLiteral("3"), QStringLiteral("--gap"),
           QStringLiteral("300")});
    {
        RawClient alice(server_->chatPort), bob(server_->chatPort), carol(server_->chatPort);
        QVERIFY(alice.join(QStringLiteral("Alice")));
        QVERIFY(bob.join(QStringLiteral("Bob")));
        QVERIFY(carol.join(QStringLiteral("Carol")));
        for (RawClient* c : {&alice, &bob, &carol})
            QVERIFY(c->barrier());
        // Each answer is awaited, which proves that the server still takes commands while its
        // clients are overflowing.
        for (int i = 0; i < 5; ++i)
            QVERIFY(server_->console("say " + QByteArray::number(i)).startsWith("sent to"));
        QVERIFY(alice.waitForClose());
        QVERIFY(bob.waitForClose());
        QVERIFY(carol.waitForClose());
    }
    // A crash would also close the three sockets, so the process itself is checked. Dave's join
    // and the who line then show that it still works and that nobody dropped is left in the room.
    QCOMPARE(server_->process.state(), QProcess::Running);
    RawClient dave(server_->chatPort);
    QVERIFY(dave.join(QStringLiteral("Dave")));
    QCOMPARE(server_->console("who"), QByteArray("1 online: Dave"));
}

// Two talkers, each well within its own flood limit, send the reader more than one command per
// pause together. The reader keeps reading: it loses some messages, never its connection.
void TestServerChat::busyRoomDropsMessagesNotReaders() {
    start({QStringLiteral("--queue-limit"), QStringLiteral("6"), QStringLiteral("--gap"),
           QStringLiteral("300")});
    RawClient alice(server_->chatPort), bob(server_->chatPort), reader(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")},
                      {&bob, QStringLiteral("Bob")},
                      {&reader, QStringLiteral("Reader")}}));
    // A round lasts at least 160 ms and brings the reader two messages, while one leaves every 300
    // ms. Over 18 rounds 36 come in and roughly 10 go out, far beyond the bound of 6.
    for (int i = 0; i < 18; ++i) {
        alice.send("#MAlice;a" + QByteArray::number(i));
        QTest::qWait(40);
        bob.send("#MBob;b" + QByteArray::number(i));
        QTest::qWait(120);
    }
    QVERIFY(server_->waitForLog("busy room: dropping messages for Reader"));
    // The barrier needs a working connection in both directions, so its success shows that the
    // reader can still send and be answered after the shedding.
    QVERIFY(reader.barrier());
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!server_->log.contains("dropped Reader"));
    QCOMPARE(server_->console("who"), QByteArray("3 online: Alice, Bob, Reader"));
}

// Provides a main with an event loop but no display, which is all that the sockets and processes
// need.
QTEST_GUILESS_MAIN(TestServerChat)
#include "tst_server_chat.moc"
