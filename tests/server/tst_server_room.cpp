// A room under pressure, through raw sockets: texts that a legacy reader would take for
// commands, rosters under churn, and a room that talks faster than a legacy reader reads.

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>

#include "serverprocess.h"

using Framing = RawClient::Framing;

class TestServerRoom : public QObject {
    Q_OBJECT
private slots:
    void relayedTextsCannotBecomeCommands_data();
    void relayedTextsCannotBecomeCommands();
    void rostersUnderChurnDoNotPileUp();
    void busyRoomKeepsLegacyReadersRecent();

private:
    std::unique_ptr<ServerProcess> server_;
    void start(const QStringList& extra = {}) {
        server_ = std::make_unique<ServerProcess>(extra);
        QVERIFY(server_->ok());
    }
};

// A text whose part after the last ";" a legacy client reads as a command gets one blank
// before that part for legacy readers; framed readers and safe texts are untouched.
void TestServerRoom::relayedTextsCannotBecomeCommands_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("legacyGets");
    QTest::newRow("public #E") << QByteArray("#MEve;#E") << QByteArray("#MEve; #E");
    QTest::newRow("public Ban") << QByteArray("#MEve;Ban") << QByteArray("#MEve; Ban");
    QTest::newRow("public UnBan") << QByteArray("#MEve;UnBan") << QByteArray("#MEve; UnBan");
    QTest::newRow("redirect after the last ;")
        << QByteArray("#MEve;see;#Rhost") << QByteArray("#MEve;see; #Rhost");
    QTest::newRow("private #Z") << QByteArray("#PLena;Eve;#ZBan")
                                << QByteArray("#PLena;Eve; #ZBan");
    QTest::newRow("safe: small letter") << QByteArray("#MEve;#e") << QByteArray("#MEve;#e");
    QTest::newRow("safe: Banana") << QByteArray("#MEve;Banana") << QByteArray("#MEve;Banana");
    QTest::newRow("safe: inside") << QByteArray("#MEve;hi #E") << QByteArray("#MEve;hi #E");
    QTest::newRow("safe: before the last ;")
        << QByteArray("#MEve;#E;ok") << QByteArray("#MEve;#E;ok");
}

void TestServerRoom::relayedTextsCannotBecomeCommands() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, legacyGets);
    start();
    RawClient eve(server_->chatPort, Framing::Framed);
    RawClient lena(server_->chatPort);
    RawClient fred(server_->chatPort, Framing::Framed);
    RawClient leo(server_->chatPort);
    QVERIFY(joinRoom({{&eve, QStringLiteral("Eve")},
                      {&lena, QStringLiteral("Lena")},
                      {&fred, QStringLiteral("Fred")},
                      {&leo, QStringLiteral("Leo")}}));
    eve.send(sent);
    QCOMPARE(lena.next(), legacyGets);
    if (sent.startsWith("#M"))
        QCOMPARE(fred.next(), sent);
    // A legacy sender's text is treated alike.
    QByteArray fromLeo = sent;
    fromLeo.replace("Eve", "Leo");
    QByteArray leoGets = legacyGets;
    leoGets.replace("Eve", "Leo");
    leo.send(fromLeo);
    QCOMPARE(lena.nextStarting(leoGets.left(3)), leoGets);
}

// One client joining and leaving in a loop: a member gets a few rosters at once and then
// about one a second, and the last one it gets is the room as it is.
void TestServerRoom::rostersUnderChurnDoNotPileUp() {
    start();
    RawClient alice(server_->chatPort, Framing::Framed);
    QVERIFY(joinRoom({{&alice, QStringLiteral("Alice")}}));
    alice.reads.clear();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 30; ++i) {
        // Each from an address of its own, so that no limit per address is what stops it.
        RawClient churn(server_->chatPort, Framing::Framed,
                        QStringLiteral("127.0.0.%1").arg(2 + i));
        QVERIFY(churn.join(QStringLiteral("Churn")));
        churn.socket.disconnectFromHost();
        QVERIFY(churn.waitForClose());
    }
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    const auto lastRoster = [&] {
        for (qsizetype i = alice.reads.size() - 1; i >= 0; --i)
            if (alice.reads[i].startsWith("#U"))
                return alice.reads[i];
        return QByteArray();
    };
    // The newest snapshot arrives, at the latest about a second after the last leave.
    QVERIFY(QTest::qWaitFor([&] { return lastRoster() == "#UAlice;"; }, 5000));
    const qsizetype rosters =
        std::count_if(alice.reads.begin(), alice.reads.end(),
                      [](const QByteArray& read) { return read.startsWith("#U"); });
    QVERIFY2(rosters <= 3 + seconds + 1,
             qPrintable(QStringLiteral("%1 rosters in %2 s").arg(rosters).arg(seconds)));
}

// The room talks faster than a legacy reader takes commands (one per pause): the reader
// keeps its connection and gets the newest messages, never a backlog of old ones.
void TestServerRoom::busyRoomKeepsLegacyReadersRecent() {
    start({QStringLiteral("--gap"), QStringLiteral("100")});
    RawClient a(server_->chatPort, Framing::Framed), b(server_->chatPort, Framing::Framed),
        c(server_->chatPort, Framing::Framed), reader(server_->chatPort);
    QVERIFY(joinRoom({{&a, QStringLiteral("A")},
                      {&b, QStringLiteral("B")},
                      {&c, QStringLiteral("C")},
                      {&reader, QStringLiteral("Reader")}}));
    // 30 messages a second for three seconds, each sender within its flood limit; the reader
    // takes 10 a second.
    int n = 0;
    for (int round = 0; round < 30; ++round) {
        for (RawClient* talker : {&a, &b, &c})
            talker->send("#M" + talker->nick.toLatin1() + ";m" + QByteArray::number(n++));
        QTest::qWait(100);
    }
    const QByteArray last = "#MC;m" + QByteArray::number(n - 1);
    const qsizetype rawBefore = reader.rawReads.size();
    const QByteArray got = reader.nextStarting(last, 20000);
    if (got != last)
        qWarning() << reader.rawReads.mid(rawBefore) << server_->log.right(600);
    QCOMPARE(got, last);
    // What was still to come when the last message was sent: at most what leaves in about
    // 1.5 s at one per pause, not the backlog of the whole burst (60 behind at the end).
    qsizetype behind = 0;
    for (const QByteArray& read : reader.rawReads.mid(rawBefore))
        behind += read.startsWith("#M") ? 1 : 0;
    QVERIFY2(behind <= 20, qPrintable(QString::number(behind)));
    QVERIFY(server_->waitForLog("busy room: dropping messages for Reader"));
    QCOMPARE(reader.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(!server_->log.contains("dropped Reader"));
}

QTEST_GUILESS_MAIN(TestServerRoom)
#include "tst_server_room.moc"
