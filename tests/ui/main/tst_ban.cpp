// The ban state in the real main window: bans from a real chat server, the countdown, the
// indicators and the stored flag.
#include "chatsession.h"
#include "testsupport.h"

#include "app/application.h"
#include "platform/clientsocket.h"
#include "ui/main/banstate.h"
#include "ui/main/mainwindow.h"
#include "ui/options/options.h"
#include "ui/options/optionsdialog.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// The countdown is driven by delivering its timer's ticks by hand; the real timer is checked to run
// at 100 ms and then parked at an interval that never comes during the test, so that no real tick
// slips in between the counted ones.
constexpr int kParked = 24 * 3600 * 1000;

bool countdownRunsAt100ms() {
    if (!control<QTimer>("TimerBan")->isActive() || control<QTimer>("TimerBan")->interval() != 100)
        return false;
    control<QTimer>("TimerBan")->setInterval(kParked);
    return control<QTimer>("TimerBan")->isActive();
}

// Once the countdown has stopped, the timer gets its own interval back (it is not started by
// that) for the next "#B".
void unpark() {
    if (!control<QTimer>("TimerBan")->isActive())
        control<QTimer>("TimerBan")->setInterval(100);
}

bool barShown() {
    return !control<QProgressBar>("ProgressBarBan")->isHidden();
}

// Waits until the handling of a command has set the flag as expected (a real tick cannot
// come before 100 ms have passed since the countdown started).
bool waitForBanned(bool expected) {
    for (int i = 0; i < 2000 && options().banned() != expected; ++i)
        QTest::qWait(1);
    return options().banned() == expected;
}

} // namespace

class tst_Ban : public QObject {
    Q_OBJECT

    // Each test function has a program of its own, in a fresh folder and store; it starts
    // it when its settings are in place.
    std::unique_ptr<ProgramFixture> program_;

private slots:
    void init() { program_ = std::make_unique<ProgramFixture>(); }
    void cleanup() { program_.reset(); }
    void bareWords_data();
    void bareWords();
    void timedBanLiftsOnItsTick_data();
    void timedBanLiftsOnItsTick();
    void failedDurations_data();
    void failedDurations();
    void negativeDurationDuringCountdown();
    void banAndUnbanDuringCountdown();
    void secondTimedBanRestarts();
    void disconnectHidesIndicatorsOnly();
    void flagIsStoredBetweenRuns();
    void banBelongsToItsServer();
};

void tst_Ban::bareWords_data() {
    QTest::addColumn<bool>("banned");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("expected");
    QTest::newRow("Ban") << false << "Ban" << true;
    QTest::newRow("UnBan") << true << "UnBan" << false;
    QTest::newRow("Ban after a server line") << false << "#OBan" << true;
    QTest::newRow("UnBan after a notice") << true << "#HUnBan" << false;
    QTest::newRow("other case") << false << "ban" << false;
    QTest::newRow("UnBan in other case") << true << "unban" << true;
    QTest::newRow("trailing blank") << false << "Ban " << false;
    QTest::newRow("trailing CR LF") << false << "Ban\r\n" << false;
    QTest::newRow("leading blank") << true << " UnBan" << true;
}

void tst_Ban::bareWords() {
    QFETCH(bool, banned);
    QFETCH(QString, command);
    QFETCH(bool, expected);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    options().setBanned(banned);
    server.sendText(command);
    QVERIFY(settled(server));
    QCOMPARE(options().banned(), expected);
    QCOMPARE(mainWindow()->ban().duration(), 0);
    QVERIFY(!barShown());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(program_->boxes.isEmpty());
    // The refresh tick shows the ban picture while connected and banned.
    QTRY_COMPARE(!control<QToolButton>("BanImage")->isHidden(), expected);
}

void tst_Ban::timedBanLiftsOnItsTick_data() {
    QTest::addColumn<QString>("duration");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("liftingTick");
    QTest::newRow("60000") << "60000" << 60000 << 600;
    QTest::newRow("150") << "150" << 150 << 2;
    QTest::newRow("100") << "100" << 100 << 1;
    QTest::newRow("101") << "101" << 101 << 2;
    QTest::newRow("0") << "0" << 0 << 1;
    QTest::newRow("hexadecimal") << "$3E8" << 1000 << 10;
    QTest::newRow("leading blanks and sign") << "  +250" << 250 << 3;
    QTest::newRow("beyond the bar's default range") << "90000" << 90000 << 900;
}

void tst_Ban::timedBanLiftsOnItsTick() {
    QFETCH(QString, duration);
    QFETCH(int, value);
    QFETCH(int, liftingTick);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->maximum(), 60000);

    server.sendText(QStringLiteral("#B") + duration);
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    QCOMPARE(mainWindow()->ban().duration(), value);
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->maximum(), value);
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), value);
    QVERIFY(barShown());
    QVERIFY(program_->boxes.isEmpty());

    for (int tick = 1; tick < liftingTick; ++tick) {
        fireTimeout(control<QTimer>("TimerBan"));
        if (!options().banned())
            QFAIL(qPrintable(QStringLiteral("lifted early, on tick %1").arg(tick)));
    }
    QVERIFY(barShown());
    QVERIFY(control<QTimer>("TimerBan")->isActive());
    fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(!options().banned());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(!barShown());
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 0);
    QTRY_VERIFY(control<QToolButton>("BanImage")->isHidden());
}

void tst_Ban::failedDurations_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("banned");
    QTest::addColumn<int>("duration");
    QTest::newRow("CR LF after the number") << "#B60000\r\n" << false << 0;
    QTest::newRow("trailing blank") << "#B60000 " << false << 0;
    QTest::newRow("no number") << "#B" << false << 0;
    QTest::newRow("out of range") << "#B2147483648" << false << 0;
    // The failure ends the handling: the "#V" behind it is not answered.
    QTest::newRow("a command behind it") << "#B#V" << false << 0;
    // A duration the countdown cannot run is refused like one that does not convert: it
    // must not become a ban without end.
    QTest::newRow("negative") << "#B-5" << false << 0;
}

void tst_Ban::failedDurations() {
    QFETCH(QString, command);
    QFETCH(bool, banned);
    QFETCH(int, duration);
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.take();
    server.sendText(command);
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].title, QStringLiteral("Tolvane"));
    QCOMPARE(program_->boxes[0].icon, msgbox::Icon::Error);
    QVERIFY(!program_->boxes[0].text.isEmpty());
    QVERIFY(settled(server));
    QCOMPARE(options().banned(), banned);
    QCOMPARE(mainWindow()->ban().duration(), duration);
    QVERIFY(!barShown());
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->maximum(), 60000);
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 0);
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
}

void tst_Ban::negativeDurationDuringCountdown() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#B1000"));
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    fireTimeout(control<QTimer>("TimerBan"));
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 900);

    // The countdown and the bar stay as they were and run out as before.
    server.sendText(QStringLiteral("#B-1"));
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(mainWindow()->ban().duration(), 1000);
    QVERIFY(options().banned());
    QVERIFY(barShown());
    QVERIFY(control<QTimer>("TimerBan")->isActive());
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->maximum(), 1000);
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 900);
    for (int tick = 0; tick < 9; ++tick)
        fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(!options().banned());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
}

void tst_Ban::banAndUnbanDuringCountdown() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));

    server.sendText(QStringLiteral("#B60000"));
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    server.sendText(QStringLiteral("Ban"));
    QTRY_VERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(!barShown());
    QVERIFY(options().banned());
    QCOMPARE(mainWindow()->ban().duration(), 60000);
    server.sendText(QStringLiteral("UnBan"));
    QVERIFY(waitForBanned(false));
    unpark();

    server.sendText(QStringLiteral("#B60000"));
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    server.sendText(QStringLiteral("UnBan"));
    QVERIFY(waitForBanned(false));
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(!barShown());
    QVERIFY(program_->boxes.isEmpty());
}

void tst_Ban::secondTimedBanRestarts() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#B60000"));
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    for (int tick = 0; tick < 10; ++tick)
        fireTimeout(control<QTimer>("TimerBan"));
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 59000);

    server.sendText(QStringLiteral("#B500"));
    QTRY_COMPARE(mainWindow()->ban().duration(), 500);
    QVERIFY(control<QTimer>("TimerBan")->isActive());
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->maximum(), 500);
    QCOMPARE(control<QProgressBar>("ProgressBarBan")->value(), 500);
    for (int tick = 0; tick < 4; ++tick)
        fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(options().banned());
    fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(!options().banned());
    QVERIFY(!barShown());
}

void tst_Ban::disconnectHidesIndicatorsOnly() {
    program_->start();
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    server.sendText(QStringLiteral("#B300"));
    QVERIFY(waitForBanned(true));
    QVERIFY(countdownRunsAt100ms());
    QTRY_VERIFY(!control<QToolButton>("BanImage")->isHidden());

    server.closeClient();
    QTRY_VERIFY(!chatSocket()->isOpen());
    QVERIFY(!barShown());
    QVERIFY(control<QToolButton>("BanImage")->isHidden());
    QVERIFY(options().banned());
    QVERIFY(control<QTimer>("TimerBan")->isActive());
    pump(150); // refresh ticks while disconnected leave the picture hidden
    QVERIFY(control<QToolButton>("BanImage")->isHidden());

    // The countdown runs out while disconnected; the bar is not shown again by it.
    fireTimeout(control<QTimer>("TimerBan"));
    fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(options().banned());
    fireTimeout(control<QTimer>("TimerBan"));
    QVERIFY(!options().banned());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(!barShown());
}

void tst_Ban::flagIsStoredBetweenRuns() {
    program_->start();
    QVERIFY(!options().banned());
    FakeServer server;
    QVERIFY(connectViaDialog(server));
    // A timed ban still running at exit comes back as a ban without end.
    server.sendText(QStringLiteral("#B60000"));
    QVERIFY(waitForBanned(true));
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Ban")), QStringLiteral("1"));
    // The server that gave it is stored beside it.
    QCOMPARE(program_->storedSetting(QStringLiteral("BanHost")), QStringLiteral("127.0.0.1"));
    QCOMPARE(program_->storedSetting(QStringLiteral("BanPort")), QString::number(server.port()));

    program_->start();
    QVERIFY(options().banned());
    QVERIFY(!control<QTimer>("TimerBan")->isActive());
    QVERIFY(!barShown());
    QVERIFY(connectViaDialog(server));
    QTRY_VERIFY(!control<QToolButton>("BanImage")->isHidden());
    server.sendText(QStringLiteral("UnBan"));
    QVERIFY(waitForBanned(false));
    program_->stop();
    QCOMPARE(program_->storedSetting(QStringLiteral("Ban")), QStringLiteral("0"));
    QVERIFY(program_->storedSetting(QStringLiteral("BanHost")).isEmpty());
    program_->start();
    QVERIFY(!options().banned());
}

// One server's ban silences the user there only: another server gets the messages, and its
// "UnBan" does not lift the first server's ban.
void tst_Ban::banBelongsToItsServer() {
    program_->start();
    FakeServer banning;
    FakeServer other;
    auto sendHi = [] {
        control<QPlainTextEdit>("Edit1")->setPlainText(QStringLiteral("hi"));
        QTest::mouseClick(control<QPushButton>("Button1"), Qt::LeftButton);
    };
    auto switchTo = [](FakeServer& server) {
        control<QToolButton>("Button3")->click();
        return !chatSocket()->isOpen() && connectViaDialog(server);
    };
    QVERIFY(connectViaDialog(banning));
    banning.sendText(QStringLiteral("Ban"));
    QVERIFY(waitForBanned(true));

    QVERIFY(switchTo(other));
    QVERIFY(!mainWindow()->ban().isBanned());
    sendHi();
    QVERIFY(other.waitForBytes("#Mbob;hi"));
    QVERIFY(program_->boxes.isEmpty());
    other.sendText(QStringLiteral("UnBan"));
    QVERIFY(settled(other));
    QVERIFY(options().banned());
    pump(150); // refresh ticks show no ban picture here
    QVERIFY(control<QToolButton>("BanImage")->isHidden());

    QVERIFY(switchTo(banning));
    QVERIFY(mainWindow()->ban().isBanned());
    banning.take();
    sendHi();
    QTRY_COMPARE(program_->boxes.size(), 1);
    QCOMPARE(program_->boxes[0].text,
             QStringLiteral("Вы не можете отправить сообщение! Вас забанили!"));
    QVERIFY(settled(banning));
}

QTEST_MAIN(tst_Ban)
#include "tst_ban.moc"
