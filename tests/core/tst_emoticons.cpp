/*
 * Checks how a chat line is split into text runs, pictures and read-only events. Most cases are
 * table rows: a line and the pieces expected from it, written in the short notation that describe
 * produces, so a failure prints readably. Each row is also joined back together to show that no
 * character is lost. Separate tests cover the code table itself, the spelling kept in a picture,
 * and very long lines.
 */
#include "core/emoticons.h"

#include <QTest>

using emoticons::Piece;

namespace {

// Text runs in «», pictures as [index], the read-only events as {on} and {off}.
QStringList describe(const QList<Piece>& pieces) {
    QStringList out;
    for (const Piece& p : pieces) {
        // A picture shows only its index here, so two spellings of one picture look alike. The
        // spelling is checked by the joined text in scan and by picturesKeepTheirCode.
        switch (p.kind) {
        case Piece::Text:
            out << QStringLiteral("«%1»").arg(p.text);
            break;
        case Piece::Picture:
            out << QStringLiteral("[%1]").arg(p.index);
            break;
        case Piece::ReadOnlyOn:
            out << "{on}";
            break;
        case Piece::ReadOnlyOff:
            out << "{off}";
            break;
        }
    }
    return out;
}

} // namespace

class TestEmoticons : public QObject {
    Q_OBJECT

private slots:
    void codesComeBack();
    void scan_data();
    void scan();
    void picturesKeepTheirCode();
    void longLines();
};

// Every code the composer inserts is recognised as its own picture.
void TestEmoticons::codesComeBack() {
    // Checked first because the loop below indexes the table up to kCount.
    QCOMPARE(emoticons::Codes.size(), std::size_t(emoticons::kCount));
    for (int i = 0; i < emoticons::kCount; ++i) {
        const QString code = QString::fromLatin1(emoticons::Codes[i]);
        QCOMPARE(describe(emoticons::scan(code)), QStringList{QStringLiteral("[%1]").arg(i)});
        // Letters touching both sides show that a code needs no blanks around it, and that the
        // text before and after it comes out as separate runs.
        QCOMPARE(describe(emoticons::scan("a" + code + "b")),
                 (QStringList{"«a»", QStringLiteral("[%1]").arg(i), "«b»"}));
    }
    // These two are easy to misspell: the first ends in a single backslash, escaped in the
    // literal, and the second has a blank inside.
    QCOMPARE(QString::fromLatin1(emoticons::Codes[14]), QStringLiteral(":-\\"));
    QCOMPARE(QString::fromLatin1(emoticons::Codes[6]), QStringLiteral("O :-)"));
}

void TestEmoticons::scan_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("pieces");

    // The parameter types turn the plain literals into QString and QStringList, which must match
    // the column types exactly when QTest streams them in.
    auto row = [](const char* name, const QString& line, const QStringList& pieces) {
        QTest::newRow(name) << line << pieces;
    };

    // An empty line gives no pieces at all, not one empty text run.
    row("empty", "", {});
    row("plain", "hello", {"«hello»"});
    row("greeting with line break", QStringLiteral("Привет :-)\r\n"),
        {QStringLiteral("«Привет »"), "[11]", "«\r\n»"});
    row("two codes touching", ":-):-(", {"[11]", "[5]"});
    row("innocent", "O :-)", {"[6]"});
    // Without the nose the longer code never completes, so the O and the blank fall back to text
    // and only the smile is a picture.
    row("O then short smile", "O :)", {"«O »", "[11]"});
    row("L then innocent", "LO :-)", {"«L»", "[6]"});
    row("cry with nose", ":,-(", {"[2]"});
    row("frown eats the blush bracket", ":-(blush)", {"[5]", "«blush)»"});
    row("cry eats the blush bracket", ":,(blush)", {"[2]", "«blush)»"});
    row("blush", "(blush)", {"[3]"});
    row("no code colon A", ":A)", {"«:A)»"});
    row("no code cyrillic", QStringLiteral("Да:нет)"), {QStringLiteral("«Да:нет)»")});
    row("capital O", ":-O", {"«:-O»"});
    row("capital P", ":-P", {"«:-P»"});
    row("small d", ":d", {"«:d»"});
    // The first three letters are used up by the picture, so the last three cannot form a second
    // one and OL stays text.
    row("LOLOL", "LOLOL", {"[8]", "«OL»"});
    row("LOL case", "lol Lol", {"«lol Lol»"});

    // Variants that map onto the sixteen pictures.
    row("variants", ":@:D:-D:-X:):(:-/", {"[0]", "[8]", "[8]", "[10]", "[11]", "[5]", "[14]"});
    // A broken partial match restarts inside itself.
    row("colon before smile", "::-)", {"«:»", "[11]"});
    // The second colon breaks the match begun by the first and starts a new one, leaving the first
    // two characters as text.
    row("broken nose", ":-:-)", {"«:-»", "[11]"});
    row("code then its tail", ":-))", {"[11]", "«)»"});
    row("codes do not overlap", ":-):)", {"[11]", "[11]"});
    row("two smiles", ":) :-)", {"[11]", "« »", "[11]"});
    // The frown is complete at the second character, while the blush would need all eight. The
    // bracket is then spent, so the rest is text.
    row("earliest end wins over longer", ":(blush)", {"[5]", "«blush)»"});
    // The length is passed because fromUtf16 would otherwise stop at the NUL itself, and the frown
    // behind it would never reach the scanner.
    row("NUL ends the line", QString::fromUtf16(u"a:-)\0:-(b", 9), {"«a»", "[11]"});
    row("NUL first", QString::fromUtf16(u"\0:-)", 4), {});

    // Read-only phrases: an event before the text run that holds the phrase.
    row("read-only on", "read-only on", {"{on}", "«read-only on»"});
    row("read-only off", "read-only off", {"{off}", "«read-only off»"});
    // A quote directly before the phrase suppresses the event, closed or not. With a blank between
    // them, as two rows further on, the event is given.
    row("quoted on", "say \"read-only on\"", {"«say \"read-only on\"»"});
    row("quoted off", "\"read-only off", {"«\"read-only off»"});
    row("quote then blank", "\" read-only on", {"{on}", "«\" read-only on»"});
    row("capital R", "Read-only on", {"«Read-only on»"});
    row("capital ON", "read-only ON", {"«read-only ON»"});
    row("broken phrase", "read-only o n", {"«read-only o n»"});
    row("restart on r", "rread-only on", {"{on}", "«rread-only on»"});
    row("further n repeats on", "read-only onn", {"{on}", "{on}", "«read-only onn»"});
    // Matching goes on past a finished phrase: the first n completes the on event, and the two
    // letters after it turn the same beginning into off.
    row("ff after on is off", "read-only onff", {"{on}", "{off}", "«read-only onff»"});
    // Both events come ahead of the single run, in the order of their phrases; a phrase does not
    // split the text.
    row("two phrases in one run", "read-only on, read-only off",
        {"{on}", "{off}", "«read-only on, read-only off»"});
    row("phrase between codes", "hi :-) read-only on :-( bye",
        {"«hi »", "[11]", "{on}", "« read-only on »", "[5]", "« bye»"});
    row("phrase right before a code", "read-only off:-)", {"{off}", "«read-only off»", "[11]"});
    row("phrase after a code", ":-)read-only on", {"[11]", "{on}", "«read-only on»"});
    row("phrase after NUL", QString::fromUtf16(u"a\0read-only on", 14), {"«a»"});

    // Web links are left whole, codes and all; outside them the rules above hold.
    row("code inside a link", "see http://x.example/a:)b ok", {"«see http://x.example/a:)b ok»"});
    row("codes ending a www link", "www.x.example/;-):-(", {"«www.x.example/;-):-(»"});
    row("upper-case scheme", "HTTPS://X.EXAMPLE/:-(", {"«HTTPS://X.EXAMPLE/:-(»"});
    row("quoted link", "\"ftp://x.example/8-)\" :)", {"«\"ftp://x.example/8-)\" »", "[11]"});
    row("code after a link", "http://x.example/a :)", {"«http://x.example/a »", "[11]"});
    row("code touching a link", ":)www.x.example", {"[11]", "«www.x.example»"});
    // The O belongs to the link, so it cannot open picture 6. The blank ends the link, and the
    // remaining smile counts as picture 11.
    row("code may not start inside a link", "http://x.example/O :-)",
        {"«http://x.example/O »", "[11]"});
    row("links either side of a code", "http://a.example/:) :) www.b.example/:(",
        {"«http://a.example/:) »", "[11]", "« www.b.example/:(»"});
    row("sentence end after a link", "www.x.example/a. :)", {"«www.x.example/a. »", "[11]"});
    row("no host is no link", "http://:)", {"«http://»", "[11]"});
    // What follows the colon is no port number, so the address is plain text and its colon is free
    // to start the smile.
    row("bad port is no link", "www.x.example:)", {"«www.x.example»", "[11]"});
    row("file address is no link", "file:///:-(", {"«file:///»", "[5]"});
    // Unlike picture codes, a phrase that begins inside a link still gives its event.
    row("phrase at a link's end", "www.x.example/read-only on",
        {"{on}", "«www.x.example/read-only on»"});
    row("link after NUL", QString::fromUtf16(u":)\0www.x.example/:)", 19), {"[11]"});
}

void TestEmoticons::scan() {
    QFETCH(QString, line);
    QFETCH(QStringList, pieces);

    const QList<Piece> scanned = emoticons::scan(line);
    QCOMPARE(describe(scanned), pieces);

    // Nothing is lost: the runs and the codes as written give the line back, up to a NUL.
    QString joined;
    for (const Piece& p : scanned)
        joined += p.text;
    // Without a NUL indexOf gives -1, and left then returns the whole line. The sum also holds
    // only if the read-only events carry no text of their own, since their phrase is already in
    // the run.
    QCOMPARE(joined, line.left(line.indexOf(QChar(u'\0'))));
}

// A picture keeps the code as it was written, variant or not.
void TestEmoticons::picturesKeepTheirCode() {
    QStringList codes;
    // The first two smiles share picture 11 but must come back as typed, one without a nose and
    // one with it.
    for (const Piece& p : emoticons::scan(QStringLiteral("a:)b:-)c:Dd:,-(eLOL")))
        if (p.kind == Piece::Picture)
            codes << p.text;
    QCOMPARE(codes, (QStringList{":)", ":-)", ":D", ":,-(", "LOL"}));
}

// A mebibyte of codes, or of almost-phrases, still comes out whole (and in linear work).
void TestEmoticons::longLines() {
    const QList<Piece> smiles = emoticons::scan(QString(":-)").repeated(1 << 18));
    // The count is compared first because all_of is also true for an empty list.
    QCOMPARE(smiles.size(), 1 << 18);
    QVERIFY(std::all_of(smiles.begin(), smiles.end(), [](const Piece& p) {
        return p == Piece{Piece::Picture, QStringLiteral(":-)"), 11};
    }));

    // Each repeat breaks off at the blank where the phrase needs its last letters, so 65536
    // abandoned matches must still leave one unbroken run and no event.
    const QString almost = QString("read-only o ").repeated(1 << 16);
    const QList<Piece> text = emoticons::scan(almost);
    QCOMPARE(text.size(), 1);
    QCOMPARE(text[0].text, almost);
}

// The scanner works on strings alone, so no application object is created.
QTEST_APPLESS_MAIN(TestEmoticons)
#include "tst_emoticons.moc"
