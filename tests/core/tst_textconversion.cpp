/*
 * Checks three letter converters: transliteration of Cyrillic into Latin, and the two directions
 * of retyping text in the other keyboard layout. Tables cover them letter by letter, then whole
 * words and characters that must pass unchanged. The later tests go through applyByLines, which
 * converts line by line and ends each line with CR LF, and through the choice of direction from a
 * keyboard layout id.
 */
#include "core/textconversion.h"

#include <QTest>

using namespace textconversion;

// Lets a converter itself be a data column, so one test body serves all three.
Q_DECLARE_METATYPE(textconversion::Converter)

namespace {

// The letters in alphabet order with Ё in its place, and what each table makes of the
// upper-case letter; the lower-case results are the same in lower case except where the
// key carries punctuation.
const QString CyrillicUpper = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
const QString CyrillicLower = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
// Entry i belongs to letter i of CyrillicUpper, so both must keep the same order and length. The
// result cannot be turned back: Х, Ч and Щ all give "Ch", and З and Ц both give "Z".
const QStringList TranslitUpper = {"A",  "B", "V",  "G",  "D",  "E", "Ye", "Zh", "Z", "I",  "Y",
                                   "K",  "L", "M",  "N",  "O",  "P", "R",  "S",  "T", "U",  "F",
                                   "Ch", "Z", "Ch", "Sh", "Ch", "'", "Y",  "'",  "E", "Yu", "Ya"};
// Where the key carries punctuation, both cases give the same character: Б and б both become a
// comma.
const QStringList RuToEnUpper = {"F", ",", "D", "U", "L", "T", "`", ";", "P",  "B", "Q",
                                 "R", "K", "V", "Y", "J", "G", "H", "C", "N",  "E", "A",
                                 "[", "W", "X", "I", "O", "]", "S", "M", "\"", ".", "Z"};
const QString LatinUpper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
// Entry i answers letter i of LatinUpper, so A gives Ф and Z gives Я.
const QString EnToRuUpper = QStringLiteral("ФИСВУАПРШОЛДЬТЩЗЙКЫЕГМЦЧНЯ");

} // namespace

class TestTextConversion : public QObject {
    Q_OBJECT

private slots:
    void everyLetter_data() {
        QTest::addColumn<Converter>("convert");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        for (int i = 0; i < CyrillicUpper.size(); ++i) {
            const QString up = CyrillicUpper.mid(i, 1), low = CyrillicLower.mid(i, 1);
            QTest::addRow("translit %s", qPrintable(up))
                << Converter(&translit) << up << TranslitUpper[i];
            // Lowering the expected text lowers both letters of a pair, "Ye" to "ye", and leaves
            // the apostrophe as it is, so one table serves both cases.
            QTest::addRow("translit %s", qPrintable(low))
                << Converter(&translit) << low << TranslitUpper[i].toLower();
            QTest::addRow("ru-en %s", qPrintable(up))
                << Converter(&layoutRuToEn) << up << RuToEnUpper[i];
            QTest::addRow("ru-en %s", qPrintable(low))
                << Converter(&layoutRuToEn) << low << RuToEnUpper[i].toLower();
        }
        for (int i = 0; i < LatinUpper.size(); ++i) {
            const QString up = LatinUpper.mid(i, 1), low = up.toLower();
            QTest::addRow("en-ru %s", qPrintable(up))
                << Converter(&layoutEnToRu) << up << EnToRuUpper.mid(i, 1);
            QTest::addRow("en-ru %s", qPrintable(low))
                << Converter(&layoutEnToRu) << low << EnToRuUpper.mid(i, 1).toLower();
        }
        // Read with the string below position by position. Here the shifted character does give
        // the capital: "," becomes б and "<" becomes Б. The other direction loses that, so Б goes
        // to "," and comes back as б.
        const QString punctuation = QStringLiteral("`~[{]};:,<.>\"@");
        const QString punctuationRu = QStringLiteral("ёЁхХъЪжЖбБюЮэЭ");
        for (int i = 0; i < punctuation.size(); ++i)
            QTest::addRow("en-ru %s", qPrintable(punctuation.mid(i, 1)))
                << Converter(&layoutEnToRu) << punctuation.mid(i, 1) << punctuationRu.mid(i, 1);
    }

    void everyLetter() {
        QFETCH(Converter, convert);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(convert(in), out);
    }

    void words_data() {
        QTest::addColumn<Converter>("convert");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("Привет") << Converter(&translit) << "Привет"
                                << "Privet";
        QTest::newRow("Щука") << Converter(&translit) << "Щука"
                              << "Chuka";
        // Conversion goes letter by letter with no regard to neighbours: Ц, е, л, ь become Z, e, l
        // and an apostrophe.
        QTest::newRow("Цель") << Converter(&translit) << "Цель"
                              << "Zel'";
        QTest::newRow("ёжик") << Converter(&translit) << "ёжик"
                              << "yezhik";
        QTest::newRow("ghbdtn") << Converter(&layoutEnToRu) << "ghbdtn"
                                << "привет";
        QTest::newRow("GHBDTN") << Converter(&layoutEnToRu) << "GHBDTN"
                                << "ПРИВЕТ";
        QTest::newRow("руддщ") << Converter(&layoutRuToEn) << "руддщ"
                               << "hello";
        // None of these may be changed by any of the three converters, including Ї, a Cyrillic
        // letter outside the tables, and the plain apostrophe that transliteration itself
        // produces.
        const QString others = QStringLiteral("0123456789 \t'/?!№-=_+\\|ÄßЇ€");
        for (auto [name, c] : {std::pair{"translit", Converter(&translit)},
                               std::pair{"ru-en", Converter(&layoutRuToEn)},
                               std::pair{"en-ru", Converter(&layoutEnToRu)}})
            QTest::addRow("others %s", name) << c << others << others;
        // The comma stays too: this direction replaces Cyrillic letters and leaves the punctuation
        // of Latin text alone.
        QTest::newRow("latin through ru-en") << Converter(&layoutRuToEn) << "Hello, World"
                                             << "Hello, World";
        QTest::newRow("latin through translit") << Converter(&translit) << "Hello"
                                                << "Hello";
        QTest::newRow("empty") << Converter(&translit) << ""
                               << "";
    }

    void words() {
        QFETCH(Converter, convert);
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(convert(in), out);
    }

    void byLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        // Empty text has no lines, so it gains no break; any other text ends in CR LF, even if its
        // last line had none.
        QTest::newRow("empty box") << ""
                                   << "";
        QTest::newRow("one line") << "Привет"
                                  << "Privet\r\n";
        QTest::newRow("two lines") << "Привет\nмир"
                                   << "Privet\r\nmir\r\n";
        // The final break closes the second line and does not count as the start of a third.
        QTest::newRow("trailing break") << "Привет\r\nмир\r\n"
                                        << "Privet\r\nmir\r\n";
        // The empty line is kept, and a bare LF comes out as CR LF.
        QTest::newRow("empty line inside") << "а\n\nб"
                                           << "a\r\n\r\nb\r\n";
        QTest::newRow("only a break") << "\n"
                                      << "\r\n";
    }

    void byLines() {
        QFETCH(QString, text);
        QFETCH(QString, result);
        // Transliteration leaves Latin text alone, so the second pass below puts the line handling
        // to the test.
        const QString once = applyByLines(text, &translit);
        QCOMPARE(once, result);
        // Running the tool on its own output adds no line.
        QCOMPARE(applyByLines(once, &translit), result);
    }

    void recodeDirection_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("US English") << "00000409"
                                    << "ghbdtn"
                                    << "привет";
        QTest::newRow("Russian") << "00000419"
                                 << "руддщ"
                                 << "hello";
        // The Russian layout selects the Cyrillic to Latin direction, which finds nothing to
        // change in Latin text.
        QTest::newRow("Russian keeps Latin") << "00000419"
                                             << "ghbdtn"
                                             << "ghbdtn";
        // Any id other than 00000409 is handled as Russian, so German takes the same direction.
        QTest::newRow("German shows as Russian") << "00000407"
                                                 << "руддщ"
                                                 << "hello";
        QTest::newRow("lower-case hex is not US") << "0000040a"
                                                  << "руддщ"
                                                  << "hello";
    }

    void recodeDirection() {
        QFETCH(QString, layout);
        QFETCH(QString, in);
        QFETCH(QString, out);
        const bool english = englishButtonFor(layout);
        QCOMPARE(english, layout == QStringLiteral("00000409"));
        // The CR LF is added by applyByLines to the single line of input. With 00000409 the flag
        // is true and "ghbdtn" must come out as "привет"; otherwise "руддщ" becomes "hello".
        QCOMPARE(applyByLines(in, recodeConverter(english)), out + "\r\n");
    }
};

QTEST_GUILESS_MAIN(TestTextConversion)
#include "tst_textconversion.moc"
