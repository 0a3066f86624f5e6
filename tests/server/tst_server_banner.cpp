// The server's start-up line offers the operator commands only where they can be typed:
// standard input a terminal or a pipe, not /dev/null.
#include "serverprocess.h"

#include <QObject>
#include <QTest>

class TestServerBanner : public QObject {
    Q_OBJECT
private slots:
    void helpOfferedOnlyWhereItCanBeTyped_data();
    void helpOfferedOnlyWhereItCanBeTyped();
};

void TestServerBanner::helpOfferedOnlyWhereItCanBeTyped_data() {
    QTest::addColumn<bool>("nullInput");
    QTest::addColumn<bool>("offered");
    QTest::newRow("pipe") << false << true;
    QTest::newRow("/dev/null") << true << false;
}

void TestServerBanner::helpOfferedOnlyWhereItCanBeTyped() {
    QFETCH(bool, nullInput);
    QFETCH(bool, offered);
    QProcess server;
    if (nullInput)
        server.setStandardInputFile(QProcess::nullDevice());
    server.start(QStringLiteral(TOLVANE_SERVER),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--http-port"),
                  QStringLiteral("0")});
    QVERIFY(server.waitForStarted(5000));
    QByteArray log;
    // The line ends with its line break whether the offer is in it or not.
    QVERIFY(QTest::qWaitFor(
        [&] {
            server.waitForReadyRead(50);
            log += server.readAllStandardError();
            return log.contains("system server on") && log.endsWith('\n');
        },
        10000));
    QCOMPARE(log.contains("type help for the operator commands"), offered);
    server.kill();
    server.waitForFinished(3000);
}

QTEST_GUILESS_MAIN(TestServerBanner)
#include "tst_server_banner.moc"
