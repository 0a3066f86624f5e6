// docs/PROTOCOL.md shows the protocol table of core/wire: its tables between the marker
// lines are rendered here from wire::commands() and must be the same. With
// TOLVANE_WRITE_PROTOCOL_DOC=1 in the environment the test writes them into the document
// instead (then review the diff).

#include <QFile>
#include <QTest>

#include "core/wire.h"

namespace {

// The line end is part of both markers, so a marker line that ends in CR LF is not found.
const QString Begin = QStringLiteral("<!-- commands: generated from src/core/wire.cpp -->\n");
const QString End = QStringLiteral("<!-- end of commands -->\n");

QString text(std::string_view s) {
    // A string_view need not end in a null character, so its length goes along.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The empty code is tested first, so how such a command reads does not matter here.
QString shown(const wire::Command& c) {
    if (c.code.empty())
        return QStringLiteral("image block");
    if (c.reads == wire::Reads::Word)
        return QStringLiteral("whole text \"%1\"").arg(text(c.code));
    return QStringLiteral("\"%1\"").arg(text(c.code));
}

// NotApplicable leaves the switch for the return below it; with no default label, a compiler can
// warn about an enumerator added later.
QString ends(wire::Ends e) {
    switch (e) {
    case wire::Ends::Yes:
        return QStringLiteral("yes");
    case wire::Ends::No:
        return QStringLiteral("no");
    case wire::Ends::WhenForMe:
        return QStringLiteral("when the target is the own nick");
    case wire::Ends::NotApplicable:
        break;
    }
    return QStringLiteral("not applicable");
}

QString when(wire::When w) {
    switch (w) {
    case wire::When::SendWeWrite:
        return QStringLiteral("while SendWeWrite is on");
    case wire::When::Files:
        return QStringLiteral("while Files is on");
    case wire::When::Always:
        break;
    }
    return QStringLiteral("always");
}

QString rendered() {
    QString out = QStringLiteral(
        "### Server to client, in the client's order of tests\n\n"
        "| Order | Code or text | Fields after the code | Meaning | Tested | Ends handling | "
        "Leaves |\n|---|---|---|---|---|---|---|\n");
    // Counts the ToClient rows alone, so the number shown is a command's place among those, not
    // its index in wire::commands(). The first arg() fills %1; the call with six strings then
    // fills %2 to %7 in one pass, so a percent sign in a table text is not taken for a place
    // marker.
    int order = 0;
    for (const wire::Command& c : wire::commands())
        if (c.direction == wire::Direction::ToClient)
            out += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 |\n")
                       .arg(++order)
                       .arg(shown(c), text(c.fields), text(c.meaning), when(c.when), ends(c.ends),
                            text(c.leaves));
    out += QStringLiteral("\n### Client to server\n\n"
                          "| Code or text | Fields after the code | Meaning |\n|---|---|---|\n");
    for (const wire::Command& c : wire::commands())
        if (c.direction == wire::Direction::ToServer)
            out +=
                QStringLiteral("| %1 | %2 | %3 |\n").arg(shown(c), text(c.fields), text(c.meaning));
    out += QStringLiteral("\n### Offers on a new connection\n\n"
                          "| Text | Form | Meaning |\n|---|---|---|\n");
    for (const wire::Command& c : wire::commands())
        if (c.direction == wire::Direction::Offer)
            out +=
                QStringLiteral("| %1 | %2 | %3 |\n").arg(shown(c), text(c.fields), text(c.meaning));
    return out;
}

} // namespace

class TestProtocolDoc : public QObject {
    Q_OBJECT
private slots:
    void documentShowsTheTable();
};

void TestProtocolDoc::documentShowsTheTable() {
    QFile file(QStringLiteral(TOLVANE_SOURCE_DIR "/docs/PROTOCOL.md"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QString doc = QString::fromUtf8(file.readAll());
    // Closed here because the writing branch opens the same QFile again, which fails on an open
    // one.
    file.close();
    const qsizetype begin = doc.indexOf(Begin);
    const qsizetype end = doc.indexOf(End);
    // indexOf() gives -1 for a missing marker; the second test also catches markers in the wrong
    // order.
    QVERIFY2(begin >= 0 && end > begin, "docs/PROTOCOL.md lacks the marker lines");
    // The compared part starts behind the 52 characters of Begin: with begin at 100 and end at
    // 400, from is 152 and table has 248 characters.
    const qsizetype from = begin + Begin.size();
    const QString table = doc.mid(from, end - from);
    // The blank line after Begin and the one before End are compared too.
    const QString expected = QLatin1Char('\n') + rendered() + QLatin1Char('\n');
    // Unset or non-numeric, the variable reads as 0 and the test only compares; a table already
    // equal leaves the file untouched.
    if (qEnvironmentVariableIntValue("TOLVANE_WRITE_PROTOCOL_DOC") == 1 && table != expected) {
        // Both markers stay in place, so the next run finds them again.
        doc.replace(from, end - from, expected);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(doc.toUtf8());
        return;
    }
    QVERIFY2(table == expected,
             "docs/PROTOCOL.md and the table in src/core/wire.cpp disagree; run this test with "
             "TOLVANE_WRITE_PROTOCOL_DOC=1 to write the table into the document");
}

QTEST_GUILESS_MAIN(TestProtocolDoc)
#include "tst_protocol_doc.moc"
