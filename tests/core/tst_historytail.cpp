// Reading the last lines of a history file from its end.
#include "core/historytail.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray tailOf(const QByteArray& bytes, int count) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return historytail::lastLines(buffer, count);
}

// The same from the whole text: where the last count lines start, lines ending with CR LF,
// LF or CR, a break at the very end ending the last line.
QByteArray reference(const QByteArray& bytes, int count) {
    QList<qsizetype> starts{0};
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        if (bytes[i] == '\r' || bytes[i] == '\n')
            starts.append(i + 1);
    }
    if (starts.size() > 1 && starts.last() == bytes.size())
        starts.removeLast(); // no line after the last break
    if (count <= 0)
        return {};
    return starts.size() <= count ? bytes : bytes.mid(starts.at(starts.size() - count));
}

} // namespace

class tst_HistoryTail : public QObject {
    Q_OBJECT
private slots:
    void lastLines_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc\r\n") << 2 << QByteArray("b\r\nc\r\n");
        QTest::newRow("no final break") << QByteArray("a\r\nb\r\nc") << 2 << QByteArray("b\r\nc");
        QTest::newRow("LF") << QByteArray("a\nb\nc\n") << 1 << QByteArray("c\n");
        QTest::newRow("lone CR") << QByteArray("a\rb\rc") << 2 << QByteArray("b\rc");
        QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\r\n") << 3 << QByteArray("b\nc\rd\r\n");
        QTest::newRow("shorter than the limit")
            << QByteArray("a\r\nb\r\n") << 30 << QByteArray("a\r\nb\r\n");
        QTest::newRow("exactly the limit") << QByteArray("a\r\nb") << 2 << QByteArray("a\r\nb");
        QTest::newRow("empty lines count")
            << QByteArray("a\r\n\r\n\r\n") << 2 << QByteArray("\r\n\r\n");
        QTest::newRow("empty file") << QByteArray() << 5 << QByteArray();
        QTest::newRow("only a break") << QByteArray("\r\n") << 5 << QByteArray("\r\n");
        QTest::newRow("no lines wanted") << QByteArray("a\r\nb") << 0 << QByteArray();
    }
    void lastLines() {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        QCOMPARE(tailOf(file, count), expected);
        QCOMPARE(reference(file, count), expected);
    }

    // Files larger than a read, with breaks of every kind, also a CR LF split between two
    // reads, agree with the reference at every count.
    void largeFilesAgreeWithReference() {
        QRandomGenerator random(21);
        const char* breaks[] = {"\r\n", "\n", "\r"};
        for (int round = 0; round < 20; ++round) {
            QByteArray file;
            const int lines = 2000 + random.bounded(3000);
            for (int i = 0; i < lines; ++i) {
                file += QByteArray(random.bounded(120), 'a' + char(i % 26));
                file += breaks[random.bounded(3)];
            }
            if (round % 2)
                file.chop(1);
            for (const int count : {1, 7, 500, lines / 2, lines - 1, lines, lines + 1})
                QCOMPARE(tailOf(file, count), reference(file, count));
        }
        // A CR LF whose LF is the first byte of the last 64 KiB read.
        QByteArray split = QByteArray(100, 'x') + "\r\n" + QByteArray(64 * 1024 - 1, 'y');
        split.replace(100, 2, "\r\n");
        QCOMPARE(tailOf(split, 1), QByteArray(64 * 1024 - 1, 'y'));
        QCOMPARE(tailOf(split, 2), split);
    }
};

QTEST_GUILESS_MAIN(tst_HistoryTail)
#include "tst_historytail.moc"
