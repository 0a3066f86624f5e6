/*
 * Translates between command texts and Action values. parse runs a fixed series of tests over one
 * Remainder; a test may cut text from the front and add an action, and unless it returns, the
 * later tests look at what it left. One received text can therefore give several actions, and the
 * order of the tests is part of the result. The functions after parse build commands as a code
 * followed by fields, with ";" between them.
 */
#include "core/wire.h"

#include "core/errors.h"
#include "core/intconv.h"

#include <QStringView>

namespace wire {

namespace {

// What remains of the received text while the tests run. The tests only ever cut from the
// front, so the remainder is a view that moves forward: no copying of the tail per step.
class Remainder {
public:
    // Holds a view, not a copy: the string passed in must outlive this object and stay unchanged.
    explicit Remainder(const QString& text) : rest_(text) {}

    // The array's third element is the terminating null, where the view ends, so two characters
    // are compared.
    bool codeIs(const char16_t (&code)[3]) const { return rest_.startsWith(QStringView(code)); }
    QStringView view() const { return rest_; }
    QString text() const { return rest_.toString(); }

    // sliced() requires a position within the view, hence the qMin.
    void drop(qsizetype n) { rest_ = rest_.sliced(qMin(n, rest_.size())); }

    // Same rule as takeField, on the view.
    QString takeField() {
        const qsizetype semi = rest_.indexOf(u';');
        if (semi < 0)
            return QString();
        QString field = rest_.left(semi).toString();
        rest_ = rest_.sliced(semi + 1);
        return field;
    }

    // The entries of a list command: every piece that ends with ";". The text after the
    // last ";" stays.
    QStringList takeEntries() {
        QStringList entries;
        // Scans with an index and cuts once at the end. "a;;b;c" gives "a", "" and "b", and leaves
        // "c"; with no ";" the list is empty and nothing is cut.
        qsizetype start = 0;
        for (;;) {
            const qsizetype semi = rest_.indexOf(u';', start);
            if (semi < 0)
                break;
            entries.append(rest_.sliced(start, semi - start).toString());
            start = semi + 1;
        }
        rest_ = rest_.sliced(start);
        return entries;
    }

private:
    QStringView rest_;
};

Action action(ActionKind kind, const QString& text = QString()) {
    // Value-initialised, so members that a caller does not set start from their defaults or zero.
    Action a{};
    a.kind = kind;
    a.text = text;
    return a;
}

Action textAction(ActionKind kind, const Remainder& rest) {
    return action(kind, rest.text());
}

// A command addressed to one user ("#P", "#J"): its code, the target's and the sender's
// nicks, and the text after them.
Action addressedAction(ActionKind kind, Remainder& rest, const QString& ownNick) {
    // The order of the steps is the order on the wire: "#Pann;bob;hi;you" gives target "ann",
    // sender "bob" and text "hi;you". The text is copied, not taken, so it is also what remains in
    // rest.
    rest.drop(2);
    Action a = action(kind);
    a.target = rest.takeField();
    a.sender = rest.takeField();
    a.text = rest.text();
    // An exact comparison, in which letter case counts.
    a.forMe = a.target == ownNick;
    return a;
}

// The array size must stay 3, two characters and the null, because codeIs accepts only that type.
struct Notice {
    char16_t code[3];
    ActionKind kind;
};

// The plain notices, tested in this order after "#F", "#J" and "#Y": each removes its code
// and passes the rest on.
constexpr Notice PlainNotices[] = {
    {u"#Z", ActionKind::ServerMessage},       {u"#X", ActionKind::PersonalMessage},
    {u"#G", ActionKind::ClientVersionNotice}, {u"#W", ActionKind::Warning},
    {u"#K", ActionKind::NewVersion},          {u"#O", ActionKind::ServerLine},
    {u"#H", ActionKind::SystemLine},
};

} // namespace

// Actions come out in the order of the tests. sendWeWrite turns on the two typing tests, and files
// adds a closing FileStage unless an earlier test has returned.
QList<Action> parse(const QString& received, const QString& ownNick, bool sendWeWrite, bool files) {
    QList<Action> actions;
    Remainder rest(received);

    if (rest.codeIs(u"#U")) {
        rest.drop(2);
        Action a = action(ActionKind::Roster);
        a.entries = rest.takeEntries();
        actions.append(a);
        return actions;
    }

    // Does not return, so text after the last ";" is tested further: "#Lann 1;#Zhi" gives Versions
    // with "ann 1", then ServerMessage with "hi".
    if (rest.codeIs(u"#L")) {
        rest.drop(2);
        Action a = action(ActionKind::Versions);
        a.entries = rest.takeEntries();
        actions.append(a);
    }

    if (rest.codeIs(u"#M")) {
        rest.drop(2);
        Action a = action(ActionKind::PublicMessage);
        a.sender = rest.takeField();
        a.text = rest.text();
        actions.append(a);
        return actions;
    }

    if (rest.codeIs(u"#N")) {
        actions.append(action(ActionKind::NickRequest));
        return actions;
    }

    if (rest.codeIs(u"#P")) {
        const Action a = addressedAction(ActionKind::PrivateMessage, rest, ownNick);
        actions.append(a);
        // Only a message for ownNick ends the parse here; for another target the tests go on.
        if (a.forMe)
            return actions;
    }

    if (rest.codeIs(u"#F")) {
        rest.drop(2);
        actions.append(textAction(ActionKind::Information, rest));
    }

    // With sendWeWrite off, the code is not removed and no later test matches it.
    if (sendWeWrite && rest.codeIs(u"#J"))
        actions.append(addressedAction(ActionKind::Typing, rest, ownNick));

    if (sendWeWrite && rest.codeIs(u"#Y")) {
        rest.drop(2); // the fields stay: the notice goes whoever sent it
        actions.append(textAction(ActionKind::TypingStopped, rest));
    }

    // The loop does not stop at a match, so table order matters: "#Z#Xhi" gives ServerMessage
    // "#Xhi" and PersonalMessage "hi", but "#X#Zhi" gives only PersonalMessage "#Zhi".
    for (const Notice& n : PlainNotices) {
        if (rest.codeIs(n.code)) {
            rest.drop(2);
            actions.append(textAction(n.kind, rest));
        }
    }

    if (rest.codeIs(u"#E")) // the code stays for the later tests
        actions.append(textAction(ActionKind::Exit, rest));

    if (rest.codeIs(u"#R")) {
        rest.drop(2);
        actions.append(textAction(ActionKind::Redirect, rest));
    }

    // Compares the whole remainder, not its beginning, so "Bank" does not match.
    if (rest.view() == QStringView(u"Ban"))
        actions.append(action(ActionKind::Ban));
    if (rest.view() == QStringView(u"UnBan"))
        actions.append(action(ActionKind::Unban));

    if (rest.codeIs(u"#B")) {
        rest.drop(2);
        Action a = textAction(ActionKind::TimedBan, rest);
        // "#B15" gives a TimedBan with number 15. On a failed conversion the ban is not added; a
        // NumberFailure with the error text takes its place and ends the parse, before any
        // FileStage.
        try {
            a.number = intconv::toInt(a.text);
        } catch (const ConversionError& e) {
            actions.append(action(ActionKind::NumberFailure, e.text()));
            return actions;
        }
        actions.append(a);
    }

    // The code is not dropped, so the action's text still starts with "#V".
    if (rest.codeIs(u"#V"))
        actions.append(textAction(ActionKind::VersionRequest, rest));

    if (files)
        actions.append(action(ActionKind::FileStage));
    return actions;
}

// Shortens the caller's string. ";x" and "x" both give an empty field, but only the first loses
// its ";", so an empty result does not prove that a field was taken.
QString takeField(QString& text) {
    const qsizetype semi = text.indexOf(u';');
    if (semi < 0)
        return QString();
    QString field = text.left(semi);
    text.remove(0, semi + 1);
    return field;
}

// The message goes last because parse cuts the sender at the first ";": a ";" in the message
// survives, one in the nick would split it.
QString publicMessage(const QString& nick, const QString& message) {
    return QStringLiteral("#M") + nick + u';' + message;
}

// Target before sender, the order in which addressedAction takes them.
QString privateMessage(const QString& target, const QString& nick, const QString& message) {
    return QStringLiteral("#P") + target + u';' + nick + u';' + message;
}

QString typing(const QString& target, const QString& nick) {
    return QStringLiteral("#J") + target + u';' + nick + QStringLiteral(";MSG");
}

// parse leaves these fields together: the action's text for target "ann" and nick "bob" is
// "ann;bob;MSGNIL".
QString typingStopped(const QString& target, const QString& nick) {
    return QStringLiteral("#Y") + target + u';' + nick + QStringLiteral(";MSGNIL");
}

QString informationRequest(const QString& nick) {
    return QStringLiteral("#F") + nick;
}

QString ignore(const QString& nick) {
    return QStringLiteral("#I") + nick;
}

QString nickAnswer(const QString& nick) {
    return QStringLiteral("#N") + nick;
}

// The meaning of "#R" depends on direction: in received text parse takes it as a redirect.
QString versionAnswer(const QString& version) {
    return QStringLiteral("#R") + version;
}

QString acceptFile() {
    return QStringLiteral("send");
}

// Built on the first call and kept, so the reference stays valid for callers.
const QStringList& reservedNicks() {
    static const QStringList nicks{QStringLiteral("Admin"), QStringLiteral("Moderator"),
                                   QStringLiteral("Test [!]"), QStringLiteral("Server"),
                                   QStringLiteral("Tolvane")};
    return nicks;
}

} // namespace wire
