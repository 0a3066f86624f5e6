/*
 * Checks the framing of byte payloads as a decimal length, a colon, the bytes and a comma, and the
 * decoder that undoes it. Encoded frames are compared with literal bytes. The decoder is fed
 * pieces of a stream and drained with hasPayload and takePayload; once it meets malformed input it
 * stays failed, but payloads completed earlier can still be taken.
 */
#include "core/netstring.h"

#include <QTest>

class tst_Netstring : public QObject {
    Q_OBJECT
private slots:
    void encodes_data();
    void encodes();
    void decodesHoweverSplit_data();
    void decodesHoweverSplit();
    void malformed_data();
    void malformed();
    void failedStaysFailed();
};

void tst_Netstring::encodes_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("framed");
    QTest::newRow("empty") << QByteArray() << QByteArray("0:,");
    QTest::newRow("command") << QByteArray("#MVasya;hi") << QByteArray("10:#MVasya;hi,");
    QTest::newRow("cp1251 bytes") << QByteArray("\xcf\xf0\xe8") << QByteArray("3:\xcf\xf0\xe8,");
    // The count decides where a payload ends, so colons and commas inside need no escaping: the 4
    // bytes of "1:a," become "4:1:a,,".
    QTest::newRow("separators inside") << QByteArray("1:a,") << QByteArray("4:1:a,,");
}

void tst_Netstring::encodes() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, framed);
    QCOMPARE(netstring::encode(payload), framed);
}

void tst_Netstring::decodesHoweverSplit_data() {
    QTest::addColumn<int>("chunk");
    QTest::newRow("all at once") << 0;
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("in threes") << 3;
    QTest::newRow("in sevens") << 7;
}

// The same stream gives the same payloads in the same order however the reads cut it.
void tst_Netstring::decodesHoweverSplit() {
    QFETCH(int, chunk);
    // The mix covers an empty payload, a three-digit count and a payload that looks like a frame
    // itself.
    const QList<QByteArray> payloads = {"#N", "", "#Ma;b,c:d", QByteArray(300, 'x'), "0:,"};
    QByteArray stream;
    for (const QByteArray& p : payloads)
        stream += netstring::encode(p);
    netstring::Decoder decoder(32 * 1024);
    QList<QByteArray> out;
    // A step of 0 would never advance the loop, so chunk 0 is turned into the whole stream.
    const qsizetype step = chunk == 0 ? stream.size() : chunk;
    for (qsizetype i = 0; i < stream.size(); i += step) {
        QVERIFY(decoder.feed(stream.mid(i, step)));
        // One feed may complete several payloads or none, hence a loop: fed all at once, the
        // stream yields all five here.
        while (decoder.hasPayload())
            out << decoder.takePayload();
    }
    QCOMPARE(out, payloads);
    QCOMPARE(decoder.pendingBytes(), 0);
}

void tst_Netstring::malformed_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("goodBefore");
    QTest::newRow("letter in the count") << QByteArray("1a:x,") << 0;
    QTest::newRow("no count") << QByteArray(":x,") << 0;
    // "2:ab," is complete before the bad count "01" begins, so one payload must still come out.
    QTest::newRow("leading zero") << QByteArray("2:ab,01:x,") << 1;
    QTest::newRow("missing comma") << QByteArray("2:abc") << 0;
    // The limit in malformed() is 16, so 17 is refused on the count alone, before a payload byte
    // arrives.
    QTest::newRow("over the limit") << QByteArray("17:") << 0;
    QTest::newRow("endless digits") << QByteArray(40, '9') << 0;
    QTest::newRow("legacy command") << QByteArray("#N") << 0;
    QTest::newRow("negative") << QByteArray("-1:,") << 0;
}

void tst_Netstring::malformed() {
    QFETCH(QByteArray, stream);
    QFETCH(int, goodBefore);
    netstring::Decoder decoder(16);
    QVERIFY(!decoder.feed(stream));
    QVERIFY(decoder.failed());
    QVERIFY(!decoder.error().isEmpty());
    int good = 0;
    while (decoder.hasPayload()) {
        decoder.takePayload();
        ++good;
    }
    QCOMPARE(good, goodBefore);
    QCOMPARE(decoder.pendingBytes(), 0);
}

void tst_Netstring::failedStaysFailed() {
    netstring::Decoder decoder(16);
    QVERIFY(!decoder.feed("x"));
    // A frame that is well formed in itself must be refused too, since the decoder does not
    // resynchronise after a failure.
    QVERIFY(!decoder.feed("2:ok,"));
    QVERIFY(!decoder.hasPayload());
}

QTEST_GUILESS_MAIN(tst_Netstring)
#include "tst_netstring.moc"
