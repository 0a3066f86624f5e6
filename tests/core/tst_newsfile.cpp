/*
 * Checks how cached news bytes become a caption and a link, how a link becomes an address to open,
 * and how text is split into lines. The first cached line is the caption and the second the link;
 * an empty first line brings in the built-in defaults.
 */
#include "core/newsfile.h"
#include "core/textlines.h"

#include <QTest>

using newsfile::News;

class TestNewsFile : public QObject {
    Q_OBJECT

private slots:
    void captionAndLink_data() {
        QTest::addColumn<QByteArray>("cache");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("link");
        const News d = newsfile::defaults();

        // The cache is Windows-1251, one byte per Cyrillic letter: 0xCD is Н and 0xEE is о.
        QTest::newRow("two lines")
            << QByteArray("\xcd\xee\xe2\xee\xe5\r\nnews.example.org/today\r\n")
            << QStringLiteral("Новое") << "news.example.org/today";
        QTest::newRow("one line") << QByteArray("Caption\r\n") << "Caption"
                                  << "";
        QTest::newRow("one line without break") << QByteArray("Caption") << "Caption"
                                                << "";
        QTest::newRow("later lines ignored")
            << QByteArray("Caption\r\nhost/path\r\nthird\r\nfourth") << "Caption"
            << "host/path";
        QTest::newRow("bare LF") << QByteArray("Caption\nhost\n") << "Caption"
                                 << "host";
        // Caption and link are replaced together: host/path is present in the cache, yet the
        // default link is expected.
        QTest::newRow("empty first line") << QByteArray("\r\nhost/path\r\n") << d.caption << d.link;
        QTest::newRow("empty file") << QByteArray() << d.caption << d.link;
        // Nothing is trimmed, so a single blank is a caption and does not bring in the defaults.
        QTest::newRow("blank first line kept") << QByteArray(" \r\nx") << " "
                                               << "x";
    }

    void captionAndLink() {
        QFETCH(QByteArray, cache);
        QFETCH(QString, caption);
        QFETCH(QString, link);
        QCOMPARE(newsfile::fromCache(cache), (News{caption, link}));
    }

    void defaultsOpenAsWebAddress() {
        const News d = newsfile::defaults();
        QVERIFY(!d.caption.isEmpty());
        QVERIFY(d.link.endsWith(QStringLiteral(".example.org")));
        QCOMPARE(newsfile::openAddress(d.link), QStringLiteral("http://tolvane.example.org"));
        // The scheme is put in front even of an empty link.
        QCOMPARE(newsfile::openAddress(QString()), QStringLiteral("http://"));
    }

    void lines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << "" << QStringList{};
        // A break ends a line and does not open another, so "\r\n" is one empty line and
        // "a\r\nb\r\n" is two lines, while empty text has none.
        QTest::newRow("one break") << "\r\n" << QStringList{""};
        QTest::newRow("trailing break") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("no trailing break") << "a\nb" << QStringList{"a", "b"};
        QTest::newRow("two breaks") << "a\n\n" << QStringList{"a", ""};
        // CR breaks a line only together with LF; alone it stays in the text.
        QTest::newRow("lone CR") << "a\rb" << QStringList{"a\rb"};
    }

    void lines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(textlines::split(text), lines);
    }
};

QTEST_GUILESS_MAIN(TestNewsFile)
#include "tst_newsfile.moc"
