/*
 * Checks how a received text is taken apart into an ordered list of actions, and how the texts a
 * client sends are built. Codes are tried in a fixed order at the front of the text; some take
 * their part off and leave the rest to later tests, so one text can give several actions, while
 * others end the handling. Actions are turned into short strings so that table rows can state them
 * plainly. Further tests cover very long input, raw bytes, single fields and a round trip from
 * builder to parser.
 */
#include "core/cp1251.h"
#include "core/wire.h"

#include <QTest>

using wire::Action;
using wire::ActionKind;

namespace {

QString kindName(ActionKind kind) {
    switch (kind) {
    case ActionKind::Roster:
        return "Roster";
    case ActionKind::Versions:
        return "Versions";
    case ActionKind::PublicMessage:
        return "PublicMessage";
    case ActionKind::NickRequest:
        return "NickRequest";
    case ActionKind::PrivateMessage:
        return "PrivateMessage";
    case ActionKind::Information:
        return "Information";
    case ActionKind::Typing:
        return "Typing";
    case ActionKind::TypingStopped:
        return "TypingStopped";
    case ActionKind::ServerMessage:
        return "ServerMessage";
    case ActionKind::PersonalMessage:
        return "PersonalMessage";
    case ActionKind::ClientVersionNotice:
        return "ClientVersionNotice";
    case ActionKind::Warning:
        return "Warning";
    case ActionKind::NewVersion:
        return "NewVersion";
    case ActionKind::ServerLine:
        return "ServerLine";
    case ActionKind::SystemLine:
        return "SystemLine";
    case ActionKind::Exit:
        return "Exit";
    case ActionKind::Redirect:
        return "Redirect";
    case ActionKind::Ban:
        return "Ban";
    case ActionKind::Unban:
        return "Unban";
    case ActionKind::TimedBan:
        return "TimedBan";
    case ActionKind::VersionRequest:
        return "VersionRequest";
    case ActionKind::NumberFailure:
        return "NumberFailure";
    case ActionKind::FileStage:
        return "FileStage";
    }
    // Reached only by a kind with no case above. Leaving out a default lets compilers that check
    // enum switches point out a forgotten kind.
    return "?";
}

// One line per action, only the fields that are set:
//   Kind t:<target> s:<sender> "<text>" [<entry>|<entry>] n=<number> forMe
// Roster and Versions always show their entry count, so an empty entry is visible.
QStringList describe(const QList<Action>& actions) {
    QStringList lines;
    for (const Action& a : actions) {
        QString line = kindName(a.kind);
        if (!a.target.isEmpty())
            line += " t:" + a.target;
        if (!a.sender.isEmpty())
            line += " s:" + a.sender;
        if (!a.text.isEmpty())
            line += " \"" + a.text + '"';
        // The count tells two empty entries, "2[|]", from none, "0[]"; the joined text alone could
        // not tell one empty entry from none.
        if (a.kind == ActionKind::Roster || a.kind == ActionKind::Versions)
            line += QString(" %1[%2]").arg(a.entries.size()).arg(a.entries.join('|'));
        // Zero is not shown, so "#B0" appears as TimedBan "0" without n=.
        if (a.number != 0)
            line += QString(" n=%1").arg(a.number);
        if (a.forMe)
            line += " forMe";
        lines << line;
    }
    return lines;
}

// The quotes are doubled at the front because describe() wraps the text in quotes and the
// conversion message itself begins with one.
QString failureText(const QString& number) {
    return "NumberFailure \"\"" + number + "\" не является допустимым целым числом\"";
}

} // namespace

class TestWire : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void hugeInput_data();
    void hugeInput();
    void rawBytes();
    void takeField_data();
    void takeField();
    void builders_data();
    void builders();
    void buildersParseBack();
};

void TestWire::parse_data() {
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("ownNick");
    QTest::addColumn<bool>("sendWeWrite");
    QTest::addColumn<bool>("files");
    QTest::addColumn<QStringList>("expected");

    const QString me = "me";
    // Fixes the own nick to "me" and leaves the file stage off unless asked for. Rows that turn it
    // on use FileStage as a probe: it comes last, so its presence shows that handling ran to the
    // end and its absence that a code cut it short.
    auto row = [&](const char* name, const QString& received, const QStringList& expected,
                   bool sendWeWrite = true, bool files = false) {
        QTest::newRow(name) << received << me << sendWeWrite << files << expected;
    };

    // Nothing to match.
    row("empty", "", {});
    row("empty, files", "", {"FileStage"}, true, true);
    row("one byte", "#", {});
    row("unknown code", "#Qhello", {"FileStage"}, true, true);
    row("lower-case code", "#mbob;hi", {});
    row("code not at the front", " #Mbob;hi", {});
    row("only ;", ";;;;", {});

    // 1: roster, ends handling.
    row("roster", "#Ualice;bob;", {"Roster 2[alice|bob]"}, true, true);
    row("roster without entries", "#U", {"Roster 0[]"}, true, true);
    // Only entries closed by ";" count, so "ca" is dropped. No state is kept between calls, and
    // the second half of the read, which has no code, gives nothing in the next row.
    row("roster split over two reads", "#Ualice;bob;ca", {"Roster 2[alice|bob]"});
    row("roster second half", "rol;dave;", {});
    row("roster empty entries", "#U;;", {"Roster 2[|]"});
    // The roster takes everything behind its code, so "#Mb" is an entry here and not a message.
    row("roster stops later tests", "#Ua;#Mb;c", {"Roster 2[a|#Mb]"}, true, true);

    // 2: versions, goes on with what follows the last ";".
    row("versions then message", "#L1.6;1.5;#Mbob",
        {"Versions 2[1.6|1.5]", "PublicMessage \"bob\""});
    // After the last ";" the text left is "#Zhi", which the later tests see as if it had arrived
    // alone.
    row("versions then notice", "#L1.6;1.5;#Zhi", {"Versions 2[1.6|1.5]", "ServerMessage \"hi\""});
    // "1.5" is not closed and so is no entry. It is left over, matches no code, and handling still
    // reaches the file stage.
    row("versions trailing text", "#L1.6;1.5", {"Versions 1[1.6]", "FileStage"}, true, true);
    row("versions without ;", "#L#Zhi", {"Versions 0[]", "ServerMessage \"hi\""});
    // Entries run up to the last ";" in the text, so a message that contains one is swallowed.
    row("versions eat every ;", "#La;#Mb;c", {"Versions 2[a|#Mb]"});

    // 3: public message, ends handling.
    row("public", "#Mbob;hi", {"PublicMessage s:bob \"hi\""}, true, true);
    // Only the first ";" separates; later ones and line breaks belong to the message.
    row("public keeps ; and CR LF", "#Mbob;a;b\r\nc", {"PublicMessage s:bob \"a;b\r\nc\""});
    // Without a ";" there is no sender, and the whole rest is the text.
    row("public without ;", "#Mhello there", {"PublicMessage \"hello there\""});
    row("public empty", "#M", {"PublicMessage"});
    row("public empty sender", "#M;hi", {"PublicMessage \"hi\""});

    // 4: nick request, ends handling.
    row("nick request", "#N", {"NickRequest"}, true, true);
    row("nick request with text", "#Nanything;#Zx", {"NickRequest"});

    // 5: private message; only one for the own nick ends handling.
    row("private for me", "#Pme;bob;hi", {"PrivateMessage t:me s:bob \"hi\" forMe"}, true, true);
    // Handling ends with a message for the own nick, so the "#Zb" in it stays plain text.
    row("private for me keeps ;", "#Pme;bob;a;#Zb", {"PrivateMessage t:me s:bob \"a;#Zb\" forMe"});
    // With target and sender taken off, the message text is what remains to be tested, so
    // "#Zhello" also gives a server message.
    row("private for other, text #Z", "#Pann;bob;#Zhello",
        {"PrivateMessage t:ann s:bob \"#Zhello\"", "ServerMessage \"hello\""});
    row("private for other goes on", "#Pann;bob;hi",
        {"PrivateMessage t:ann s:bob \"hi\"", "FileStage"}, true, true);
    // The nick is compared exactly: neither another case nor a leading blank counts as the own
    // one.
    row("private nick other case", "#PMe;bob;hi", {"PrivateMessage t:Me s:bob \"hi\""});
    row("private nick not trimmed", "#P me;bob;hi", {"PrivateMessage t: me s:bob \"hi\""});
    // The first ";" closes the target. None is left for the sender, so "hi" becomes the text and
    // the sender stays empty.
    row("private one ;", "#Pme;hi", {"PrivateMessage t:me \"hi\" forMe"});
    // With no ";" at all the target is empty too and the name lands in the text, so the message is
    // not for the own nick.
    row("private without ;", "#Pbob", {"PrivateMessage \"bob\""});
    // Written out because the helper always passes "me". An empty target equals an empty own nick,
    // so the message counts as for me.
    QTest::newRow("private with empty ownNick") << "#P;bob;hi" << QString() << true << false
                                                << QStringList{"PrivateMessage s:bob \"hi\" forMe"};

    // 6: notices, each once, in the fixed order.
    row("information", "#Fsome info", {"Information \"some info\""});
    // A notice removes its two-character code and leaves its text for the next test, so the same
    // text can be reported twice.
    row("information then server message", "#F#Zhello",
        {"Information \"#Zhello\"", "ServerMessage \"hello\""});
    // The test for #F is already past when #Z is removed, so the #F behind it remains text.
    row("information after server message is not tested", "#Z#Fhello",
        {"ServerMessage \"#Fhello\""});
    row("typing for me", "#Jme;bob;MSG", {"Typing t:me s:bob \"MSG\" forMe"});
    row("typing for other", "#Jann;bob;MSG", {"Typing t:ann s:bob \"MSG\""});
    // Switched off, the code is neither reported nor removed, so nothing later matches at the
    // front.
    row("typing switched off", "#Jme;bob;MSG", {}, false);
    // The last field runs to the end of the text, so a second command arriving in the same read
    // becomes part of it.
    row("typing joined with stop", "#Jme;bob;MSG#Yme;bob;MSGNIL",
        {"Typing t:me s:bob \"MSG#Yme;bob;MSGNIL\" forMe"});
    // Unlike typing, this keeps its fields unsplit in the text and is not marked as being for
    // anyone.
    row("typing stopped", "#Yann;bob;MSGNIL", {"TypingStopped \"ann;bob;MSGNIL\""});
    row("typing stopped switched off", "#Yann;bob;MSGNIL", {}, false);
    row("typing off, text runs on", "#J#Zx", {}, false);
    row("typing stopped then server", "#Y#Zx", {"TypingStopped \"#Zx\"", "ServerMessage \"x\""});
    // The codes stand in the order in which they are tested. Each is removed in turn, so each
    // action's text holds all the codes still to come.
    row("every notice in order", "#Z#X#G#W#K#O#Htext",
        {"ServerMessage \"#X#G#W#K#O#Htext\"", "PersonalMessage \"#G#W#K#O#Htext\"",
         "ClientVersionNotice \"#W#K#O#Htext\"", "Warning \"#K#O#Htext\"",
         "NewVersion \"#O#Htext\"", "ServerLine \"#Htext\"", "SystemLine \"text\""});
    row("notice out of order", "#H#Ztext", {"SystemLine \"#Ztext\""});
    // Removing #O leaves the bare word "Ban", which the later whole-text test then accepts.
    row("server line Ban", "#OBan", {"ServerLine \"Ban\"", "Ban"});
    row("server line UnBan", "#OUnBan", {"ServerLine \"UnBan\"", "Unban"});
    row("empty notice", "#W", {"Warning"});

    // 7, 8: exit keeps its code; redirect passes its host on.
    row("exit", "#E", {"Exit \"#E\""});
    // Exit takes nothing off, so the text still begins with #E: #V is never at the front, yet
    // handling goes on to the file stage.
    row("exit with more text", "#Ebye;#V", {"Exit \"#Ebye;#V\"", "FileStage"}, true, true);
    row("redirect", "#Rchat.example.org", {"Redirect \"chat.example.org\""});
    // Redirect does remove its code, so the "#B100" behind it is handled as a timed ban as well.
    row("redirect then timed ban", "#R#B100", {"Redirect \"#B100\"", "TimedBan \"100\" n=100"});

    // 9: bare words, whole text, case-sensitive.
    row("ban", "Ban", {"Ban", "FileStage"}, true, true);
    row("unban", "UnBan", {"Unban"});
    row("ban lower case", "ban", {});
    row("ban upper case", "BAN", {});
    row("unban other case", "Unban", {});
    row("ban blank", "Ban ", {});
    row("ban leading blank", " Ban", {});
    // The line break is part of the text and is not stripped, so the whole-text comparison fails.
    row("ban CR LF", "Ban\r\n", {});
    row("unban CR LF", "UnBan\r\n", {});

    // 10: timed ban; a bad number ends everything.
    row("timed ban", "#B60000", {"TimedBan \"60000\" n=60000", "FileStage"}, true, true);
    // The conversion does not accept a trailing line break. The failure ends handling, so no
    // FileStage follows although it was asked for.
    row("timed ban CR LF", "#B60000\r\n", {failureText("60000\r\n")}, true, true);
    row("timed ban empty", "#B", {failureText("")}, true, true);
    row("timed ban zero", "#B0", {"TimedBan \"0\""});
    row("timed ban negative", "#B-5", {"TimedBan \"-5\" n=-5"});
    row("timed ban max", "#B2147483647", {"TimedBan \"2147483647\" n=2147483647"});
    row("timed ban beyond max", "#B2147483648", {failureText("2147483648")});
    row("timed ban min", "#B-2147483648", {"TimedBan \"-2147483648\" n=-2147483648"});
    row("timed ban below min", "#B-2147483649", {failureText("-2147483649")});
    // The number follows the rules of intconv, so hexadecimal is accepted: EA60 is 60000.
    row("timed ban hex", "#B$EA60", {"TimedBan \"$EA60\" n=60000"});
    // What #O leaves is "hi#B", where #B is not at the front, so there is no timed ban.
    row("timed ban after notices", "#Ohi#B", {"ServerLine \"hi#B\""});
    // A failure is added to the list and does not discard what was found before it.
    row("failure keeps earlier actions", "#F#Bx", {"Information \"#Bx\"", failureText("x")});

    // 11: version request keeps everything.
    row("version request", "#V", {"VersionRequest \"#V\"", "FileStage"}, true, true);
    // The version request keeps its own code in the text, while information drops its #F.
    row("information then version", "#F#V", {"Information \"#V\"", "VersionRequest \"#V\""});
    row("exit hides version", "#E#V", {"Exit \"#E#V\""});
}

void TestWire::parse() {
    QFETCH(QString, received);
    QFETCH(QString, ownNick);
    QFETCH(bool, sendWeWrite);
    QFETCH(bool, files);
    QFETCH(QStringList, expected);

    QCOMPARE(describe(wire::parse(received, ownNick, sendWeWrite, files)), expected);
}

// A mebibyte of ";" behind each code: the tests must still finish (linear work) and give
// the right shape.
void TestWire::hugeInput_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("textSize");

    constexpr int N = 1 << 20;
    // Nothing matches a run of bare separators, so the file stage is the first action.
    QTest::newRow("bare") << "" << int(ActionKind::FileStage) << 0 << 0;
    // Each ";" closes one empty entry, so there are as many entries as separators and no text.
    QTest::newRow("#U") << "#U" << int(ActionKind::Roster) << N << 0;
    QTest::newRow("#L") << "#L" << int(ActionKind::Versions) << N << 0;
    // The first ";" closes the empty sender, leaving one fewer in the text. A private message uses
    // up two, for target and sender, and information none.
    QTest::newRow("#M") << "#M" << int(ActionKind::PublicMessage) << 0 << N - 1;
    QTest::newRow("#P") << "#P" << int(ActionKind::PrivateMessage) << 0 << N - 2;
    QTest::newRow("#F") << "#F" << int(ActionKind::Information) << 0 << N;
}

void TestWire::hugeInput() {
    QFETCH(QString, prefix);
    QFETCH(int, kind);
    QFETCH(int, entries);
    QFETCH(int, textSize);

    const QString received = prefix + QString(1 << 20, u';');
    const QList<Action> actions = wire::parse(received, "me", true, true);
    QVERIFY(!actions.isEmpty());
    // Only the first action is checked, since further ones may follow it, as with a private
    // message whose target is not the own nick.
    QCOMPARE(int(actions.first().kind), kind);
    QCOMPARE(actions.first().entries.size(), entries);
    QCOMPARE(actions.first().text.size(), textSize);
    // The count is tested first because constLast() must not be called on an empty list.
    QVERIFY(entries == 0 || actions.first().entries.constLast().isEmpty());
}

// NUL and 0xFF bytes come through the decoder as ordinary characters of the fields.
void TestWire::rawBytes() {
    // The explicit length of 12 keeps the NULs, which would otherwise end the literal. The target
    // is a NUL followed by "me" and equals the own nick passed below, so the message is for me.
    const QByteArray bytes("#P\0me;\xFF\xC0;\0x\xFF", 12);
    const QList<Action> actions =
        wire::parse(cp1251::decode(bytes), QString(QChar(0)) + "me", false, false);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions[0].kind, ActionKind::PrivateMessage);
    QVERIFY(actions[0].forMe);
    QCOMPARE(actions[0].sender, QStringLiteral("яА"));
    QCOMPARE(actions[0].text, QString(QChar(0)) + QStringLiteral("xя"));

    // The NUL counts as a character, so the code is not at the front and nothing matches.
    QCOMPARE(wire::parse(cp1251::decode(QByteArray("\0#M", 3)), "me", true, false).size(), 0);
    QCOMPARE(describe(wire::parse(cp1251::decode("\xFF\xFF"), "me", true, false)), QStringList());
}

void TestWire::takeField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("rest");

    QTest::newRow("two fields") << "a;b"
                                << "a"
                                << "b";
    QTest::newRow("three fields") << "a;b;c"
                                  << "a"
                                  << "b;c";
    // An empty field still uses up its separator, unlike text without one.
    QTest::newRow("leading ;") << ";b"
                               << ""
                               << "b";
    QTest::newRow("trailing ;") << "a;"
                                << "a"
                                << "";
    // Without a separator the field is empty and the text stays whole; this is how "#Pme;hi" ends
    // up with no sender and "hi" as its text.
    QTest::newRow("no ;") << "abc"
                          << ""
                          << "abc";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("CR LF in field") << "a\r\nb;c"
                                    << "a\r\nb"
                                    << "c";
}

void TestWire::takeField() {
    QFETCH(QString, text);
    QFETCH(QString, field);
    QFETCH(QString, rest);

    // takeField changes its argument, cutting off the field and its ";", so the rest can only be
    // compared after the call.
    QCOMPARE(wire::takeField(text), field);
    QCOMPARE(text, rest);
}

void TestWire::builders_data() {
    QTest::addColumn<QString>("built");
    QTest::addColumn<QByteArray>("bytes");

    const QString vasya = QStringLiteral("Вася");
    QTest::newRow("public") << wire::publicMessage(vasya, QStringLiteral("привет;\r\nмир"))
                            << QByteArray(
                                   "#M\xC2\xE0\xF1\xFF;\xEF\xF0\xE8\xE2\xE5\xF2;\r\n\xEC\xE8\xF0");
    // The separator is written even when both parts are empty.
    QTest::newRow("public empty") << wire::publicMessage("", "") << QByteArray("#M;");
    QTest::newRow("private") << wire::privateMessage("ann", vasya, "hi")
                             << QByteArray("#Pann;\xC2\xE0\xF1\xFF;hi");
    // Nothing is escaped, so a nick with a ";" shifts the fields: a receiver would read target
    // "a", sender "b" and text "c;d".
    QTest::newRow("private nick with ;")
        << wire::privateMessage("a;b", "c", "d") << QByteArray("#Pa;b;c;d");
    QTest::newRow("typing") << wire::typing("ann", "bob") << QByteArray("#Jann;bob;MSG");
    QTest::newRow("typing stopped")
        << wire::typingStopped("ann", "bob") << QByteArray("#Yann;bob;MSGNIL");
    QTest::newRow("information") << wire::informationRequest(vasya)
                                 << QByteArray("#F\xC2\xE0\xF1\xFF");
    QTest::newRow("ignore") << wire::ignore("bob") << QByteArray("#Ibob");
    QTest::newRow("nick") << wire::nickAnswer("bob") << QByteArray("#Nbob");
    // A code can mean different things by direction: sent, #R carries the version, while received
    // it is a redirect. Likewise #N carries the nick when sent and asks for it when received.
    QTest::newRow("version") << wire::versionAnswer("1.6") << QByteArray("#R1.6");
    QTest::newRow("accept file") << wire::acceptFile() << QByteArray("send");
}

void TestWire::builders() {
    QFETCH(QString, built);
    QFETCH(QByteArray, bytes);

    // Compared after encoding, so the rows state the Windows-1251 bytes, with one byte for each
    // Cyrillic letter.
    QCOMPARE(cp1251::encode(built), bytes);
}

// What the client sends, received by another client, comes apart into the same fields.
void TestWire::buildersParseBack() {
    // Holds a separator, a line break and something like a code; the public and private rows must
    // give all of it back as one text.
    const QString text = QStringLiteral("a;b\r\n:-) #Z");
    QCOMPARE(describe(wire::parse(wire::publicMessage("bob", text), "me", true, false)),
             QStringList{"PublicMessage s:bob \"" + text + '"'});
    QCOMPARE(describe(wire::parse(wire::privateMessage("me", "bob", text), "me", true, false)),
             QStringList{"PrivateMessage t:me s:bob \"" + text + "\" forMe"});
    QCOMPARE(describe(wire::parse(wire::typing("me", "bob"), "me", true, false)),
             QStringList{"Typing t:me s:bob \"MSG\" forMe"});
    // The fields do not come apart here, because the parser keeps a typing stop as one text.
    QCOMPARE(describe(wire::parse(wire::typingStopped("me", "bob"), "me", true, false)),
             QStringList{"TypingStopped \"me;bob;MSGNIL\""});
}

QTEST_APPLESS_MAIN(TestWire)
#include "tst_wire.moc"
