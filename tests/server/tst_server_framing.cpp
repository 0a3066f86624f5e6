// The framing offer of tolvane-server through raw sockets: legacy clients that ignore it,
// framed clients that take it, and a room where both talk to each other.

#include <QElapsedTimer>
#include <QTest>

#include <memory>

#include "serverprocess.h"

using Framing = RawClient::Framing;

class TestServerFraming : public QObject {
    Q_OBJECT
private slots:
    void firstWriteSettlesTheFraming_data();
    void firstWriteSettlesTheFraming();
    void legacyClientSeesTheOfferAndNothingElseChanges();
    void framedClientGetsNetstringsAllAtOnce();
    void mixedRoom();
    void splitAndMergedNetstrings_data();
    void splitAndMergedNetstrings();
    void malformedNetstringEndsTheConnection_data();
    void malformedNetstringEndsTheConnection();

private:
    std::unique_ptr<ServerProcess> server_;
    void start(const QStringList& extra = {}) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }
};

// What a client writes first, before the server's "#N": only the offer itself (alone, or with
// netstrings right behind it in the same read) switches to netstrings; anything else is the
// client's first legacy command, handled as it always was.
void TestServerFraming::firstWriteSettlesTheFraming_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("joinsAtOnce"); // the first write already held the nick
    QTest::newRow("the offer") << QByteArray("#Qnetstring") << true << false;
    QTest::newRow("offer and nick in one read")
        << QByteArray("#Qnetstring6:#NCarl,") << true << true;
    QTest::newRow("nick first") << QByteArray("#NCarl") << false << true;
    QTest::newRow("offer with more text") << QByteArray("#Qnetstringx") << false << false;
    QTest::newRow("offer in other case") << QByteArray("#QNETSTRING") << false << false;
    QTest::newRow("another #Q") << QByteArray("#Qjson") << false << false;
}

void TestServerFraming::firstWriteSettlesTheFraming() {
    QFETCH(QByteArray, first);
    QFETCH(bool, framed);
    QFETCH(bool, joinsAtOnce);
    start();
    RawClient client(server_->chatPort);
    QVERIFY(QTest::qWaitFor([&] { return client.sawOffer; }, 5000));
    if (framed)
        client.answerOffer(first);
    else
        client.sendRaw(first);
    QCOMPARE(client.next(), QByteArray("#N"));
    QCOMPARE(client.framed(), framed);
    // A framed client is offered roster changes first.
    QVERIFY(client.rawReads[1].startsWith(framed ? QByteArray("8:#Qroster,") : QByteArray("#N")));
    QCOMPARE(client.sawRosterOffer, framed);
    if (!joinsAtOnce)
        client.send("#NCarl");
    QCOMPARE(client.next(), QByteArray("#V"));
    QVERIFY(server_->waitForLog("joined Carl"));
    QCOMPARE(server_->log.contains("framed commands with"), framed);
}

void TestServerFraming::legacyClientSeesTheOfferAndNothingElseChanges() {
    start();
    RawClient alice(server_->chatPort);
    QElapsedTimer clock;
    clock.start();
    // The offer comes first, by itself; "#N" only after the wait for an answer.
    QCOMPARE(alice.next(), QByteArray("#N"));
    QVERIFY(alice.sawOffer);
    QCOMPARE(alice.rawReads.first(), QByteArray("#Qnetstring"));
    QVERIFY2(clock.elapsed() >= 400, qPrintable(QString::number(clock.elapsed())));
    alice.send("#NAlice");
    alice.nick = QStringLiteral("Alice");
    QCOMPARE(alice.next(), QByteArray("#V"));
    alice.send("#R1.6");
    QCOMPARE(alice.next(), QByteArray("#UAlice;"));
    QCOMPARE(alice.next(), QByteArray("#L1.6;"));
    alice.send("#MAlice;hi; there");
    QCOMPARE(alice.next(), QByteArray("#MAlice;hi; there"));
    QVERIFY(alice.nothingElse());
    // Every read was one plain command.
    QCOMPARE(alice.rawReads.mid(0, 6), (QList<QByteArray>{"#Qnetstring", "#N", "#V", "#UAlice;",
                                                          "#L1.6;", "#MAlice;hi; there"}));
}

// A framed client: "#N" and everything after it as netstrings, the commands that wait for it
// in one write, and every relayed text exactly as sent.
void TestServerFraming::framedClientGetsNetstringsAllAtOnce() {
    start({QStringLiteral("--gap"), QStringLiteral("1000")});
    RawClient alice(server_->chatPort, Framing::Framed), bob(server_->chatPort, Framing::Framed);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    QVERIFY(alice.rawReads.at(1).startsWith("8:#Qroster,"));
    QVERIFY(alice.framed() && bob.framed());

    // Ten messages in one write, with texts a legacy client would take for commands.
    QList<QByteArray> sent;
    QByteArray burst;
    for (int i = 0; i < 9; ++i) {
        sent << w(QStringLiteral("#MAlice;%1; строка\r\nвторая;#E#ZBan").arg(i));
        burst += netstring::encode(sent.last());
    }
    // A netstring is one command: a quoted command of the sender's inside stays in it.
    sent << QByteArray("#MAlice;quote: #MAlice;hello #PBob;Alice;psst");
    burst += netstring::encode(sent.last());
    bob.rawReads.clear();
    alice.sendRaw(burst);
    QVERIFY(bob.waitForReads(10));
    QCOMPARE(bob.reads.mid(0, 10), sent);
    // With a pause of a second between legacy commands, the ten came in far fewer reads.
    QVERIFY2(bob.rawReads.size() < 10, qPrintable(QString::number(bob.rawReads.size())));
    bob.reads.clear();
    QVERIFY(bob.nothingElse());
    QVERIFY(!bob.malformed());
}

// Framed and legacy clients in one room: each reader gets every message in its own framing.
void TestServerFraming::mixedRoom() {
    start();
    RawClient framedSender(server_->chatPort, Framing::Framed);
    RawClient legacySender(server_->chatPort);
    RawClient framedReader(server_->chatPort, Framing::Framed);
    RawClient legacyReader(server_->chatPort);
    QVERIFY(joinRoom({{&framedSender, QStringLiteral("Fay")},
                      {&legacySender, QStringLiteral("Leo")},
                      {&framedReader, QStringLiteral("Fred")},
                      {&legacyReader, QStringLiteral("Lena")}}));
    QVERIFY(framedSender.framed() && framedReader.framed());
    QVERIFY(!legacySender.framed() && !legacyReader.framed());

    const QList<QByteArray> fromFay{"#MFay;one", "#MFay;two", "#PLena;Fay;three", "#JLena;Fay;MSG"};
    QByteArray burst;
    for (const QByteArray& command : fromFay)
        burst += netstring::encode(command);
    legacyReader.rawReads.clear();
    framedSender.sendRaw(burst);
    // The legacy reader gets one command per read.
    QList<QByteArray> got;
    QVERIFY(legacyReader.barrier(&got));
    QCOMPARE(got, fromFay);
    QCOMPARE(legacyReader.rawReads.mid(0, 4), fromFay);
    QVERIFY(framedReader.barrier(&got));
    QCOMPARE(got, (QList<QByteArray>{"#MFay;one", "#MFay;two"}));

    legacySender.send("#MLeo;from the old side; with ;");
    QCOMPARE(framedReader.next(), QByteArray("#MLeo;from the old side; with ;"));
    QCOMPARE(framedReader.rawReads.last(), netstring::encode("#MLeo;from the old side; with ;"));
    QCOMPARE(legacyReader.next(), QByteArray("#MLeo;from the old side; with ;"));
    legacySender.send("#PFred;Leo;psst");
    QCOMPARE(framedReader.next(), QByteArray("#PFred;Leo;psst"));
}

// A netstring split over several writes counts once it is whole; several in one write are
// several commands.
void TestServerFraming::splitAndMergedNetstrings_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QList<QByteArray>>("bobGets");
    const QByteArray a = netstring::encode("#MAlice;first, with a comma");
    const QByteArray b = netstring::encode("#MAlice;second:colon");
    QTest::newRow("split in the count") << QList<QByteArray>{a.left(1), a.mid(1)}
                                        << QList<QByteArray>{"#MAlice;first, with a comma"};
    QTest::newRow("split after the colon") << QList<QByteArray>{a.left(3), a.mid(3)}
                                           << QList<QByteArray>{"#MAlice;first, with a comma"};
    QTest::newRow("split before the comma") << QList<QByteArray>{a.chopped(1), a.right(1)}
                                            << QList<QByteArray>{"#MAlice;first, with a comma"};
    QTest::newRow("two in one write")
        << QList<QByteArray>{a + b}
        << QList<QByteArray>{"#MAlice;first, with a comma", "#MAlice;second:colon"};
    QTest::newRow("one and a half, then the rest")
        << QList<QByteArray>{a + b.left(5), b.mid(5)}
        << QList<QByteArray>{"#MAlice;first, with a comma", "#MAlice;second:colon"};
    QTest::newRow("empty command between")
        << QList<QByteArray>{a + "0:," + b}
        << QList<QByteArray>{"#MAlice;first, with a comma", "#MAlice;second:colon"};
    // More than the server takes in one read (a largest command and a byte): the reads end
    // inside frames, wherever the bytes happen to fall.
    QList<QByteArray> many;
    QByteArray burst;
    for (int i = 0; i < 12; ++i) {
        many << "#MAlice;" + QByteArray(4000 + i, char('a' + i));
        burst += netstring::encode(many.last());
    }
    QTest::newRow("a burst longer than one read") << QList<QByteArray>{burst} << many;
}

void TestServerFraming::splitAndMergedNetstrings() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QList<QByteArray>, bobGets);
    start();
    RawClient alice(server_->chatPort, Framing::Framed), bob(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    for (const QByteArray& bytes : writes) {
        alice.sendRaw(bytes);
        // The pieces reach the server as reads of their own.
        QTest::qWait(50);
    }
    QList<QByteArray> got;
    QVERIFY(bob.barrier(&got));
    QCOMPARE(got, bobGets);
    QCOMPARE(alice.socket.state(), QAbstractSocket::ConnectedState);
}

// A malformed netstring ends the connection with a log line, without waiting for a payload
// longer than the command limit, and nothing of it reaches the room.
void TestServerFraming::malformedNetstringEndsTheConnection_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("letter in the count") << QByteArray("1x:#MAlice;hi,");
    QTest::newRow("no count") << QByteArray(":#MAlice;hi,");
    QTest::newRow("leading zero") << QByteArray("011:#MAlice;hi,");
    QTest::newRow("no colon") << QByteArray("11#MAlice;hi,");
    QTest::newRow("no comma") << QByteArray("10:#MAlice;hi;");
    QTest::newRow("legacy command") << QByteArray("#MAlice;hi");
    QTest::newRow("over the limit, payload never sent") << QByteArray("32769:");
    QTest::newRow("endless count") << QByteArray(40, '9');
}

void TestServerFraming::malformedNetstringEndsTheConnection() {
    QFETCH(QByteArray, bytes);
    start();
    RawClient alice(server_->chatPort, Framing::Framed), bob(server_->chatPort);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}, {&bob, QStringLiteral("Bob")}}));
    alice.sendRaw(bytes);
    QVERIFY(alice.waitForClose());
    QVERIFY(server_->waitForLog("dropped Alice: malformed netstring"));
    QCOMPARE(bob.nextStarting("#U"), QByteArray("#UBob;"));
    QList<QByteArray> got;
    QVERIFY(bob.barrier(&got));
    for (const QByteArray& read : got)
        QVERIFY2(!read.startsWith("#M"), read.constData());
    // The longest allowed command still passes for a framed client.
    RawClient carol(server_->chatPort, Framing::Framed);
    QVERIFY(carol.join(QStringLiteral("Carol")));
    const QByteArray longest = "#MCarol;" + QByteArray(32 * 1024 - 8, 'y');
    carol.send(longest);
    QCOMPARE(bob.nextStarting("#MCarol"), longest);
}

QTEST_GUILESS_MAIN(TestServerFraming)
#include "tst_server_framing.moc"
