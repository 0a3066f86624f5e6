// When two nicks are the same nick for the server.

#include "core/nickrules.h"

#include <QTest>

// The same folding has to hold in three places: same() compares two nicks, key() gives a form that
// can be compared later, and isReserved() looks a nick up among the reserved ones. Case, outer
// blanks and look-alike letters must not make a difference in any of them.
class TestNickRules : public QObject {
    Q_OBJECT
private slots:
    void sameness_data();
    void sameness();
    void reserved_data();
    void reserved();
};

void TestNickRules::sameness_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << "bob"
                           << "bob" << true;
    QTest::newRow("capitals") << "bob"
                              << "BOB" << true;
    QTest::newRow("first capital") << "bob"
                                   << "Bob" << true;
    QTest::newRow("trailing blank") << "bob"
                                    << "bob " << true;
    QTest::newRow("leading blank") << "bob"
                                   << " bob" << true;
    // U+00A0 counts as a blank, so it is dropped at the end like an ordinary space.
    QTest::newRow("no-break space") << "bob" << QString::fromUtf8("bob\u00a0") << true;
    // A run of blanks inside shrinks to one but does not vanish: "bobsmith" and "bob smith" remain
    // two nicks.
    QTest::newRow("blanks inside") << "Bob Smith"
                                   << "Bob   Smith" << true;
    // U+00AD is normally invisible, so it is dropped wherever it stands.
    QTest::newRow("soft hyphen") << "bob" << QString::fromUtf8("bo\u00adb") << true;
    QTest::newRow("cyrillic o") << "bob" << QString::fromUtf8("bоb") << true;
    QTest::newRow("cyrillic A") << "Admin" << QString::fromUtf8("Аdmin") << true;
    QTest::newRow("cyrillic е") << "Server" << QString::fromUtf8("Sеrver") << true;
    // The Cyrillic С is drawn as a Latin C, not as an S.
    QTest::newRow("cyrillic С is C") << "Cerver" << QString::fromUtf8("Сеrver") << true;
    QTest::newRow("cyrillic С is not S") << "Server" << QString::fromUtf8("Сеrver") << false;
    // The strings pair up position by position, Latin on the left and Cyrillic on the right.
    // Retyping one in the other alphabet would look the same and leave nothing tested.
    QTest::newRow("all look-alikes, small")
        << "aeopcyxkmhtb" << QString::fromUtf8("аеорсухкмнтв") << true;
    QTest::newRow("all look-alikes, capitals")
        << "AEOPCYXKMHTB" << QString::fromUtf8("АЕОРСУХКМНТВ") << true;
    // The Ukrainian і stands against a small l here, so i and l have to share one folded form,
    // which the next row needs as well.
    QTest::newRow("ukrainian i") << "lis" << QString::fromUtf8("іis") << true;
    QTest::newRow("capital I for small l") << "Alice"
                                           << "AIice" << true;
    QTest::newRow("yo as e") << QString::fromUtf8("Алёна") << QString::fromUtf8("Алена") << true;
    QTest::newRow("other letters") << "bob"
                                   << "rob" << false;
    QTest::newRow("blank between words") << "bobsmith"
                                         << "bob smith" << false;
    QTest::newRow("cyrillic without a look-alike")
        << QString::fromUtf8("Борис") << QString::fromUtf8("Барис") << false;
    QTest::newRow("digit zero is not o") << "b0b"
                                         << "bob" << false;
    // Both fold to an empty key, so they are equal.
    QTest::newRow("empty and blank") << ""
                                     << "  " << true;
}

void TestNickRules::sameness() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(nickrules::same(a, b), same);
    // Sameness must not depend on the order of the arguments, and comparing keys must give the
    // same answer as comparing nicks directly.
    QCOMPARE(nickrules::same(b, a), same);
    QCOMPARE(nickrules::key(a) == nickrules::key(b), same);
}

void TestNickRules::reserved_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("reserved");
    QTest::newRow("as listed") << "Admin" << true;
    QTest::newRow("small") << "admin" << true;
    QTest::newRow("capitals") << "ADMIN" << true;
    QTest::newRow("trailing blank") << "Admin " << true;
    QTest::newRow("cyrillic A") << QString::fromUtf8("Аdmin") << true;
    QTest::newRow("cyrillic е in Server") << QString::fromUtf8("Sеrvеr") << true;
    QTest::newRow("cyrillic Tolvane") << QString::fromUtf8("Тоlvаnе") << true;
    // Extra blanks inside do not free a reserved nick.
    QTest::newRow("with blank inside") << "test  [!]" << true;
    QTest::newRow("moderator") << QString::fromUtf8("MОDERATOR") << true;
    // The whole nick has to match; merely beginning with a reserved one is allowed.
    QTest::newRow("longer") << "Admin2" << false;
    QTest::newRow("ordinary") << "Alice" << false;
}

void TestNickRules::reserved() {
    QFETCH(QString, nick);
    QFETCH(bool, reserved);
    QCOMPARE(nickrules::isReserved(nick), reserved);
}

QTEST_GUILESS_MAIN(TestNickRules)
#include "tst_nickrules.moc"
