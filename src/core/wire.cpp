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
    explicit Remainder(const QString& text) : m_rest(text) {}

    bool codeIs(const char16_t (&code)[3]) const { return m_rest.startsWith(QStringView(code)); }
    QStringView view() const { return m_rest; }
    QString text() const { return m_rest.toString(); }

    void drop(qsizetype n) { m_rest = m_rest.sliced(qMin(n, m_rest.size())); }

    // Same rule as takeField, on the view.
    QString takeField() {
        const qsizetype semi = m_rest.indexOf(u';');
        if (semi < 0)
            return QString();
        QString field = m_rest.left(semi).toString();
        m_rest = m_rest.sliced(semi + 1);
        return field;
    }

    // The entries of a list command: every piece that ends with ";". The text after the
    // last ";" stays.
    QStringList takeEntries() {
        QStringList entries;
        qsizetype start = 0;
        for (;;) {
            const qsizetype semi = m_rest.indexOf(u';', start);
            if (semi < 0)
                break;
            entries.append(m_rest.sliced(start, semi - start).toString());
            start = semi + 1;
        }
        m_rest = m_rest.sliced(start);
        return entries;
    }

private:
    QStringView m_rest;
};

Action action(ActionKind kind, const QString& text = QString()) {
    Action a{};
    a.kind = kind;
    a.text = text;
    return a;
}

Action textAction(ActionKind kind, const Remainder& rest) {
    return action(kind, rest.text());
}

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
        rest.drop(2);
        Action a = action(ActionKind::PrivateMessage);
        a.target = rest.takeField();
        a.sender = rest.takeField();
        a.text = rest.text();
        a.forMe = a.target == ownNick;
        actions.append(a);
        if (a.forMe)
            return actions;
    }

    if (rest.codeIs(u"#F")) {
        rest.drop(2);
        actions.append(textAction(ActionKind::Information, rest));
    }

    if (sendWeWrite && rest.codeIs(u"#J")) {
        rest.drop(2);
        Action a = action(ActionKind::Typing);
        a.target = rest.takeField();
        a.sender = rest.takeField();
        a.text = rest.text();
        a.forMe = a.target == ownNick;
        actions.append(a);
    }

    if (sendWeWrite && rest.codeIs(u"#Y")) {
        rest.drop(2); // the fields stay: the notice goes whoever sent it
        actions.append(textAction(ActionKind::TypingStopped, rest));
    }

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

    if (rest.view() == QStringView(u"Ban"))
        actions.append(action(ActionKind::Ban));
    if (rest.view() == QStringView(u"UnBan"))
        actions.append(action(ActionKind::Unban));

    if (rest.codeIs(u"#B")) {
        rest.drop(2);
        Action a = textAction(ActionKind::TimedBan, rest);
        try {
            a.number = intconv::toInt(a.text);
        } catch (const ConversionError& e) {
            actions.append(action(ActionKind::NumberFailure, e.text()));
            return actions;
        }
        actions.append(a);
    }

    if (rest.codeIs(u"#V"))
        actions.append(textAction(ActionKind::VersionRequest, rest));

    if (files)
        actions.append(action(ActionKind::FileStage));
    return actions;
}

QString takeField(QString& text) {
    const qsizetype semi = text.indexOf(u';');
    if (semi < 0)
        return QString();
    QString field = text.left(semi);
    text.remove(0, semi + 1);
    return field;
}

QString publicMessage(const QString& nick, const QString& message) {
    return QStringLiteral("#M") + nick + u';' + message;
}

QString privateMessage(const QString& target, const QString& nick, const QString& message) {
    return QStringLiteral("#P") + target + u';' + nick + u';' + message;
}

QString typing(const QString& target, const QString& nick) {
    return QStringLiteral("#J") + target + u';' + nick + QStringLiteral(";MSG");
}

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

QString versionAnswer(const QString& version) {
    return QStringLiteral("#R") + version;
}

QString acceptFile() {
    return QStringLiteral("send");
}

const QStringList& reservedNicks() {
    static const QStringList nicks{QStringLiteral("Admin"), QStringLiteral("Moderator"),
                                   QStringLiteral("Test [!]"), QStringLiteral("Server"),
                                   QStringLiteral("Tolvane")};
    return nicks;
}

} // namespace wire
