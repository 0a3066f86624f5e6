/*
 * Checks the conversion between Windows-1251 bytes and QString, and the change of line breaks to
 * CR LF. Decoding is tested over all 256 byte values, first by a round trip and a few known
 * letters, then against Qt's own decoder where there is one. Encoding and line breaks are tested
 * by tables of rows, which include characters the code page lacks.
 */
#include "core/cp1251.h"

#include <QStringDecoder>
#include <QTest>

class TestCp1251 : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void agreesWithSystemDecoder();
    void encode_data();
    void encode();
    void toCrLf_data();
    void toCrLf();
};

namespace {

// The value of each byte equals its index, so in the decoded text position 0xC0 holds the
// character for byte 0xC0.
QByteArray allBytes() {
    QByteArray bytes(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

} // namespace

// The size check proves one character per byte, NUL included. As encoding must give back the same
// 256 bytes, no two bytes may decode to the same character, not even the undefined 0x98.
void TestCp1251::everyByteRoundTrips() {
    const QByteArray bytes = allBytes();
    const QString text = cp1251::decode(bytes);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text[0], QChar(0));
    QCOMPARE(text[0xC0], QChar(0x0410)); // А
    QCOMPARE(text[0xFF], QChar(0x044F)); // я
    QCOMPARE(text[0xA8], QChar(0x0401)); // Ё
    QCOMPARE(text[0xB9], QChar(0x2116)); // №
    QCOMPARE(cp1251::encode(text), bytes);
    QCOMPARE(cp1251::decode(QByteArray()), QString());
}

// The table is ours; the system's ICU converter is an independent check of every defined
// byte. 0x98 has no character in the code page, so converters disagree on it.
void TestCp1251::agreesWithSystemDecoder() {
    QStringDecoder decoder("windows-1251");
    // Whether the decoder exists depends on how Qt was built, so its absence skips the test
    // instead of failing it.
    if (!decoder.isValid())
        QSKIP("this Qt has no windows-1251 decoder");
    const QString ours = cp1251::decode(allBytes());
    const QString system = decoder.decode(allBytes());
    QCOMPARE(system.size(), 256);
    for (int i = 0; i < 256; ++i) {
        if (i == 0x98)
            continue;
        // Names the failing byte in hexadecimal, for example byte 0xc0, since a bare comparison
        // would not tell which one differs.
        QVERIFY2(ours[i] == system[i], qPrintable(QString("byte 0x%1").arg(i, 2, 16)));
    }
}

// A character outside the code page becomes a single question mark, so the rest of the text keeps
// its place.
void TestCp1251::encode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ascii") << "Hello, #M;\r\n" << QByteArray("Hello, #M;\r\n");
    QTest::newRow("cyrillic") << QStringLiteral("Привет, Ёжик! ґ")
                              << QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2, \xA8\xE6\xE8\xEA! \xB4");
    QTest::newRow("punctuation") << QStringLiteral("€ «—» № …")
                                 << QByteArray("\x88 \xAB\x97\xBB \xB9 \x85");
    // The lengths are given because the text contains a NUL, at which a plain C string would end.
    QTest::newRow("NUL kept") << QString::fromUtf16(u"a\0b", 3) << QByteArray("a\0b", 3);
    QTest::newRow("chinese") << QStringLiteral("中文") << QByteArray("??");
    QTest::newRow("latin outside") << QStringLiteral("é ß ą") << QByteArray("? ? ?");
    // The emoji takes two UTF-16 units, so four units go in and three bytes come out.
    QTest::newRow("emoji is one character") << QStringLiteral("a😀b") << QByteArray("a?b");
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + "x" << QByteArray("?x");
    QTest::newRow("replacement char") << QString(QChar(0xFFFD)) << QByteArray("?");
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestCp1251::encode() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    QCOMPARE(cp1251::encode(text), bytes);
}

// Only an LF without a CR directly before it gains one; a CR is never removed or completed.
void TestCp1251::toCrLf_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("lone LF") << "a\nb"
                             << "a\r\nb";
    QTest::newRow("CR LF kept") << "a\r\nb"
                                << "a\r\nb";
    QTest::newRow("two LF") << "\n\n"
                            << "\r\n\r\n";
    QTest::newRow("leading and trailing LF") << "\nx\n"
                                             << "\r\nx\r\n";
    QTest::newRow("lone CR kept") << "a\rb"
                                  << "a\rb";
    // The second CR already pairs with the LF, and the first stays as a lone CR.
    QTest::newRow("CR CR LF") << "\r\r\n"
                              << "\r\r\n";
    // The reverse order is no line break pair: the LF gains its own CR and the CR after it is left
    // alone.
    QTest::newRow("LF CR") << "\n\r"
                           << "\r\n\r";
    QTest::newRow("mixed") << "a\r\nb\nc"
                           << "a\r\nb\r\nc";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCp1251::toCrLf() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(cp1251::toCrLf(text), expected);
}

QTEST_APPLESS_MAIN(TestCp1251)
#include "tst_cp1251.moc"
