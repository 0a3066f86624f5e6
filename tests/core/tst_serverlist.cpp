/*
 * Checks how the server list is filled from cached bytes, which rows are built in, and how a
 * setting is matched to the known base addresses. A cache line holds name, host, port, online text
 * and icon number, each closed by a bar. A complete fill ends with the local network row; an icon
 * that is not a number stops the fill with an error and keeps the rows read so far, the failing
 * one included.
 */
#include "core/serverlist.h"
#include "core/systemserver.h"

#include <QTest>

using serverlist::ServerEntry;

// Lets whole lists of rows be a data column, which QTest stores and fetches by meta type.
Q_DECLARE_METATYPE(QList<ServerEntry>)

namespace {

// An icon of std::nullopt describes a row whose icon number could not be read.
ServerEntry row(const char* name, const char* host, const char* port, const char* online,
                std::optional<qint32> icon) {
    return {QString::fromUtf8(name), QString::fromUtf8(host), QString::fromUtf8(port),
            QString::fromUtf8(online), icon};
}

QByteArray win1251(const char* utf8) {
    // The cache is Windows-1251: Cyrillic letters are single bytes from 0xC0.
    QByteArray out;
    for (const QChar c : QString::fromUtf8(utf8)) {
        const char16_t u = c.unicode();
        // U+0410 to U+044F maps in one run onto 0xC0 to 0xFF, so А gives 0xC0 and я gives 0xFF.
        // Other characters are cut to their low byte, which suits ASCII but not Ё;
        // windows1251Texts spells such bytes out instead.
        out.append(u >= 0x410 && u <= 0x44F ? char(0xC0 + (u - 0x410)) : char(u));
    }
    return out;
}

} // namespace

class TestServerList : public QObject {
    Q_OBJECT

private slots:
    void builtInRowsStartWithTheLocalNetwork() {
        const QList<ServerEntry> rows = serverlist::builtInRows();
        QCOMPARE(rows.size(), 9);
        QCOMPARE(rows.first(), row("Локальная сеть", "localhost", "2009", "Нет данных", 4));
        // The first row is left out because its icon is 4, outside the 0 to 3 allowed for the
        // rest.
        for (const ServerEntry& r : rows.mid(1)) {
            QVERIFY(r.icon && *r.icon >= 0 && *r.icon <= 3);
            if (r.online == QStringLiteral("Отключен"))
                QCOMPARE(*r.icon, 1);
        }
    }

    void completeFill_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<QList<ServerEntry>>("rows");
        // Expected last in every complete fill, even that of an empty file.
        const ServerEntry local = serverlist::localNetworkRow();

        QTest::newRow("two lines CR LF")
            << win1251("A|h1|2009|Нет данных|0|\r\nB|h2|2222|10.00 - 20.00|3|\r\n")
            << QList{row("A", "h1", "2009", "Нет данных", 0),
                     row("B", "h2", "2222", "10.00 - 20.00", 3), local};
        QTest::newRow("bare LF, no final break")
            << QByteArray("A|h1|1|x|0|\nB|h2|2|y|1|")
            << QList{row("A", "h1", "1", "x", 0), row("B", "h2", "2", "y", 1), local};
        QTest::newRow("empty file") << QByteArray() << QList{local};
        // The fifth bar closes the icon, and what follows it on the line is dropped.
        QTest::newRow("trailing word ignored")
            << QByteArray("A|h|2009|x|2|extra\r\n") << QList{row("A", "h", "2009", "x", 2), local};
        // The texts keep their blanks. The icon " 1" still reads as 1 because the integer
        // conversion skips leading blanks.
        QTest::newRow("nothing trimmed") << QByteArray(" A | h |2009| x | 1|\r\n")
                                         << QList{row(" A ", " h ", "2009", " x ", 1), local};
        QTest::newRow("icon outside the pictures kept")
            << QByteArray("A|h|2009|x|7|\r\n") << QList{row("A", "h", "2009", "x", 7), local};
        // The icon follows the rules of intconv: $A is hexadecimal 10, and a negative number is
        // accepted.
        QTest::newRow("icon by the standard conversion")
            << QByteArray("A|h|2009|x|$A|\r\nB|h|2009|x|-1|\r\n")
            << QList{row("A", "h", "2009", "x", 10), row("B", "h", "2009", "x", -1), local};
        // The four texts may be empty, but the icon must still be a number.
        QTest::newRow("empty texts")
            << QByteArray("||||0|\r\n") << QList{row("", "", "", "", 0), local};
        QTest::newRow("lone CR stays in the field")
            << QByteArray("A\rB|h|2009|x|0|\r\n") << QList{row("A\rB", "h", "2009", "x", 0), local};
    }

    void completeFill() {
        QFETCH(QByteArray, cache);
        QFETCH(QList<ServerEntry>, rows);
        const serverlist::FillResult result = serverlist::fill(cache);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.rows, rows);
    }

    void failedFill_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<QList<ServerEntry>>("rows");

        // The 2 has no bar behind it and so does not count as the icon. The row stays with its
        // texts and no icon, and no local network row follows.
        QTest::newRow("missing closing bar")
            << QByteArray("A|h|2009|x|2") << QList{row("A", "h", "2009", "x", std::nullopt)};
        // The fill stops at "zwei": A is whole, B keeps its texts without an icon, and C is never
        // reached.
        QTest::newRow("rows before stay")
            << QByteArray("A|h1|2009|x|0|\r\nB|h2|2222|y|zwei|\r\nC|h3|1|z|1|\r\n")
            << QList{row("A", "h1", "2009", "x", 0), row("B", "h2", "2222", "y", std::nullopt)};
        // An empty line is not skipped; it becomes a row of empty texts whose missing number ends
        // the fill.
        QTest::newRow("empty line")
            << QByteArray("A|h|2009|x|0|\r\n\r\nC|h|1|z|1|\r\n")
            << QList{row("A", "h", "2009", "x", 0), row("", "", "", "", std::nullopt)};
        // A blank is accepted before a number but not after it.
        QTest::newRow("blank after the number")
            << QByteArray("A|h|2009|x|2 |") << QList{row("A", "h", "2009", "x", std::nullopt)};
    }

    void failedFill() {
        QFETCH(QByteArray, cache);
        QFETCH(QList<ServerEntry>, rows);
        const serverlist::FillResult result = serverlist::fill(cache);
        QVERIFY(!result.ok());
        // These words come from the integer conversion's own message, so the reason has to reach
        // the result.
        QVERIFY(result.error.contains(QStringLiteral("целым числом")));
        QCOMPARE(result.rows.size(), rows.size());
        QCOMPARE(result.rows, rows);
    }

    void binaryFillsWhatItCan() {
        // The explicit length of 8 keeps the leading NUL, which would otherwise end the literal.
        // 0xFF decodes to я, and 0x98, which Windows-1251 leaves unassigned, comes through as
        // U+0098.
        const auto result = serverlist::fill(QByteArray("\x00\xff\x98|\x01|\r\n", 8));
        QVERIFY(!result.ok());
        QCOMPARE(result.rows.size(), 1);
        QCOMPARE(result.rows[0].name, QString(QChar(0)) + QChar(0x44F) + QChar(0x98));
        QCOMPARE(result.rows[0].host, QStringLiteral("\x01"));
        QVERIFY(!result.rows[0].icon);
    }

    void windows1251Texts() {
        // 0xA8 and 0xB8 are Ё and ё, 0xB9 the numero sign.
        const auto result = serverlist::fill(QByteArray("\xa8\xb8\xb9|h|1|\xc0|0|"));
        QVERIFY(result.ok());
        QCOMPARE(result.rows.first().name, QStringLiteral("Ёё№"));
        QCOMPARE(result.rows.first().online, QStringLiteral("А"));
    }

    void systemServerMatch_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("base");
        QTest::newRow("default") << "http://127.0.0.1:2010"
                                 << "http://127.0.0.1:2010";
        QTest::newRow("second") << "http://tolvane.example.org"
                                << "http://tolvane.example.org";
        QTest::newRow("third") << "http://tolvane.example.net"
                               << "http://tolvane.example.net";
        // The match is exact: case, a trailing slash or a leading blank leaves the setting without
        // a base.
        QTest::newRow("case differs") << "http://Tolvane.example.org" << QString();
        QTest::newRow("trailing slash") << "http://tolvane.example.org/" << QString();
        QTest::newRow("leading blank") << " http://127.0.0.1:2010" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void systemServerMatch() {
        QFETCH(QString, setting);
        QFETCH(QString, base);
        QCOMPARE(systemserver::matchingBase(setting), base);
        // QCOMPARE treats null and empty strings as equal, so the derived addresses are tested for
        // null explicitly.
        if (base.isNull()) {
            QVERIFY(systemserver::serverListAddress(setting).isNull());
            QVERIFY(systemserver::newsAddress(setting).isNull());
        } else {
            QCOMPARE(systemserver::serverListAddress(setting), base + "/brisvosrv.dat");
            QCOMPARE(systemserver::newsAddress(setting), base + "/news.dat");
        }
    }

    void defaultBaseComesFirst() {
        QCOMPARE(systemserver::baseAddresses().size(), 3);
        QCOMPARE(systemserver::baseAddresses().first(), QStringLiteral("http://127.0.0.1:2010"));
    }
};

QTEST_GUILESS_MAIN(TestServerList)
#include "tst_serverlist.moc"
