/*
 * Checks the text chatTimeStamp() gives for a QTime: hour, minute and second joined by colons
 * without padding, one data row per case.
 */
#include "core/timestamp.h"

#include <QTest>

class TestTimeStamp : public QObject {
    Q_OBJECT

private slots:
    void format_data();
    void format();
};

void TestTimeStamp::format_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no leading zeros") << QTime(9, 5, 3) << "9:5:3";
    QTest::newRow("midnight") << QTime(0, 0, 0) << "0:0:0";
    QTest::newRow("two digits") << QTime(23, 59, 59) << "23:59:59";
    QTest::newRow("tens keep their zero") << QTime(10, 20, 30) << "10:20:30";
    QTest::newRow("milliseconds dropped") << QTime(12, 0, 7, 999) << "12:0:7";
    // A default QTime is invalid and its hour(), minute() and second() return -1, which shows up
    // in the text.
    QTest::newRow("invalid") << QTime() << "-1:-1:-1";
}

void TestTimeStamp::format() {
    QFETCH(QTime, time);
    QFETCH(QString, expected);

    QCOMPARE(chatTimeStamp(time), expected);
}

QTEST_APPLESS_MAIN(TestTimeStamp)
#include "tst_timestamp.moc"
