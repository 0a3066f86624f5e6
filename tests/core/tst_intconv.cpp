/*
 * Runs text to 32-bit integer conversion through tables of accepted and rejected inputs. Each row
 * goes through both forms of the conversion: tryToInt, which returns a bool and writes through a
 * pointer, and toInt, which returns the value or throws ConversionError. A last test pins the
 * exact wording of the error.
 */
#include "core/errors.h"
#include "core/intconv.h"

#include <QTest>

#include <limits>

class TestIntConv : public QObject {
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
    void message();
};

void TestIntConv::convert_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");

    constexpr int Min = std::numeric_limits<qint32>::min();
    constexpr int Max = std::numeric_limits<qint32>::max();
    // The accepted text doubles as its row name. Rejected inputs take a separate name because they
    // can be empty or hold control characters.
    auto good = [](const char* text, int value) {
        QTest::newRow(text) << QString::fromUtf8(text) << true << value;
    };
    // The 0 is a filler: convert() compares the value only in rows where ok is true.
    auto bad = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0;
    };

    good("0", 0);
    good("60000", 60000);
    good("+5", 5);
    good("-5", -5);
    good("-0", 0);
    good("   42", 42);
    good("  -42", -42);
    good("000000000000000000042", 42);
    good("2147483647", Max);
    good("-2147483648", Min);
    good("+2147483647", Max);

    good("$10", 16);
    good("x1F", 31);
    good("X1f", 31);
    good("0x10", 16);
    good("0XaB", 0xAB);
    good("-$10", -16);
    good("+0x10", 16);
    // The accepted order is blanks, then a sign, then the hex prefix, then digits.
    good("  -x10", -16);
    // Leading zeros do not count towards the 32-bit limit, so these twelve digits pass while the
    // nine of $100000000 do not.
    good("$0000000000FF", 255);
    good("$7FFFFFFF", Max);
    good("$80000000", Min);
    // Hex digits fill the 32 bits directly and are read as two's complement, so FFFFFFFF is -1. A
    // minus sign negates that result: -$FFFFFFFF gives 1, and -$80000000 wraps back to the
    // minimum.
    good("$FFFFFFFF", -1);
    good("-$FFFFFFFF", 1);
    good("-$80000000", Min);

    bad("empty", "");
    bad("blank", " ");
    bad("sign only", "-");
    bad("plus only", "+");
    bad("$ only", "$");
    bad("x only", "x");
    bad("0x only", "0x");
    bad("-0x only", "-0x");
    bad("trailing blank", "42 ");
    bad("trailing CR LF", "60000\r\n");
    bad("trailing LF", "1\n");
    bad("inner blank", "4 2");
    bad("blank after sign", "- 5");
    bad("two signs", "+-5");
    bad("sign after $", "$-5");
    bad("leading tab", "\t5");
    // Built from a QChar because a NUL inside a plain literal would end the text there.
    bad("leading NUL", QString(QChar(0)) + "5");
    bad("trailing NUL", "5" + QString(QChar(0)));
    bad("letters", "abc");
    bad("digits then letter", "4a");
    bad("exponent", "1e3");
    bad("decimal point", "1.5");
    bad("bad hex digit", "$1G");
    bad("0 then x twice", "00x10");
    bad("hex prefix twice", "$0x10");
    bad("fullwidth digit", QStringLiteral("１"));
    bad("arabic-indic digit", QStringLiteral("٣"));
    bad("above max", "2147483648");
    bad("below min", "-2147483649");
    bad("far above max", "99999999999999999999999");
    bad("hex above 32 bits", "$100000000");
    bad("long hex", "$FFFFFFFFFFFFFFFFFFFF");
}

void TestIntConv::convert() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);

    // A value no row expects, so a write on failure would show.
    qint32 tried = 12345;
    QCOMPARE(intconv::tryToInt(text, &tried), ok);
    if (ok) {
        QCOMPARE(tried, value);
        QCOMPARE(intconv::toInt(text), value);
    } else {
        QCOMPARE(tried, 12345); // untouched on failure
        QVERIFY_THROWS_EXCEPTION(ConversionError, intconv::toInt(text));
    }
}

// The message names the text exactly as it was given, line break included.
void TestIntConv::message() {
    const QString text = "60000\r\n";
    try {
        intconv::toInt(text);
        // Without this, a toInt that returned normally would let the test pass with nothing
        // compared.
        QFAIL("no exception");
    } catch (const Failure& e) {
        QCOMPARE(e.text(), "\"" + text + QStringLiteral("\" не является допустимым целым числом"));
    }
}

QTEST_APPLESS_MAIN(TestIntConv)
#include "tst_intconv.moc"
