// The rule for texts a client without framing would take as a further command.

#include <QTest>

#include "core/commandtext.h"

// Each test slot runs once per row of the function with the same name plus _data; Qt Test finds
// the pair by that name, so both must be renamed together.
class TestCommandText : public QObject {
    Q_OBJECT
private slots:
    void wouldReadAsCommand_data();
    void wouldReadAsCommand();
    void defusedForLegacy_data();
    void defusedForLegacy();
};

// The rows draw the line: a text counts as a command if it is exactly Ban or UnBan, or if it
// starts with # and a Latin capital. Case, a leading blank or a longer word such as Banana makes
// it ordinary text.
void TestCommandText::wouldReadAsCommand_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("command");
    QTest::newRow("Ban") << QStringLiteral("Ban") << true;
    QTest::newRow("UnBan") << QStringLiteral("UnBan") << true;
    QTest::newRow("#E") << QStringLiteral("#E") << true;
    QTest::newRow("#Rhost") << QStringLiteral("#Rhost") << true;
    QTest::newRow("#ZBan") << QStringLiteral("#ZBan") << true;
    QTest::newRow("ban") << QStringLiteral("ban") << false;
    QTest::newRow("Ban with more") << QStringLiteral("Banana") << false;
    QTest::newRow("blank before Ban") << QStringLiteral(" Ban") << false;
    QTest::newRow("small letter") << QStringLiteral("#e") << false;
    QTest::newRow("digit") << QStringLiteral("#1") << false;
    QTest::newRow("hash alone") << QStringLiteral("#") << false;
    // This letter is the Cyrillic Е, which looks like the Latin E of the #E row but is another
    // character.
    QTest::newRow("Cyrillic capital") << QStringLiteral("#Е") << false;
    QTest::newRow("blank first") << QStringLiteral(" #E") << false;
    QTest::newRow("inside") << QStringLiteral("see #E") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCommandText::wouldReadAsCommand() {
    QFETCH(QString, text);
    QFETCH(bool, command);
    QCOMPARE(wire::wouldReadAsCommand(text), command);
}

// The expected change is one blank after the last semicolon, made only when the text behind it
// would read as a command.
void TestCommandText::defusedForLegacy_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("defused");
    QTest::newRow("public #E") << QStringLiteral("#MEve;#E") << QStringLiteral("#MEve; #E");
    QTest::newRow("public Ban") << QStringLiteral("#MEve;Ban") << QStringLiteral("#MEve; Ban");
    QTest::newRow("after the last ;")
        << QStringLiteral("#MEve;a;b;#Rhost") << QStringLiteral("#MEve;a;b; #Rhost");
    // A private message has one more field before its text, so the blank goes after the second
    // semicolon.
    QTest::newRow("private UnBan")
        << QStringLiteral("#PBob;Eve;UnBan") << QStringLiteral("#PBob;Eve; UnBan");
    QTest::newRow("safe text") << QStringLiteral("#MEve;привет") << QStringLiteral("#MEve;привет");
    // Only the part after the last semicolon counts. Here that is ok, so the earlier #E stays
    // untouched.
    QTest::newRow("command before the last ;")
        << QStringLiteral("#MEve;#E;ok") << QStringLiteral("#MEve;#E;ok");
    // Without a semicolon there is no text part, and the command passes unchanged.
    QTest::newRow("no ;") << QStringLiteral("#E") << QStringLiteral("#E");
}

void TestCommandText::defusedForLegacy() {
    QFETCH(QString, command);
    QFETCH(QString, defused);
    QCOMPARE(wire::defusedForLegacy(command), defused);
}

QTEST_GUILESS_MAIN(TestCommandText)
#include "tst_commandtext.moc"
