/*
 * Reads and builds the texts of the chat protocol from one table, kTable. parse walks the rows for
 * the client in order over a shrinking Remainder and adds an Action for each row that matches,
 * while parseRequest stops at the first matching row for the server. Most builders look up a row's
 * code by its kind and put the fields after it, so reader and builder cannot disagree on a code.
 * The order of the rows is part of the behaviour: moving a row for the client changes which
 * commands parse can still find in the same text. splitBurst and rosterChange work beside the
 * table tests, on the shapes the builders here produce.
 */
#include "core/wire.h"

#include "core/errors.h"
#include "core/intconv.h"

#include <QStringView>

#include <algorithm>
#include <array>

namespace wire {

namespace {

// The result points at the characters of text without copying them. The codes and words passed in
// are string literals, which last as long as the program.
QLatin1String latin1(std::string_view text) {
    return QLatin1String(text.data(), qsizetype(text.size()));
}

// What remains of the received text while the tests run. The tests only ever cut from the
// front, so the remainder is a view that moves forward: no copying of the tail per step.
class Remainder {
public:
    // The view does not own its characters: the string must outlive the Remainder and stay
    // unchanged meanwhile.
    explicit Remainder(const QString& text) : rest_(text) {}

    bool codeIs(std::string_view code) const { return rest_.startsWith(latin1(code)); }
    bool is(std::string_view word) const { return rest_ == latin1(word); }
    QStringView view() const { return rest_; }
    QString text() const { return rest_.toString(); }

    // sliced requires a position within the view, so n is limited to what is left.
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
        // "a;b;tail" gives the entries "a" and "b" and leaves "tail", with start going 0, 2, 4. An
        // empty piece between two ";" is kept as an empty entry, because the versions list is
        // matched to the roster by position. Without any ";" the list is empty and nothing is cut.
        QStringList entries;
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

using A = ActionKind;
using R = RequestKind;
using D = Direction;

// The fixed words of the typing notices, after target and sender.
constexpr std::string_view kTypingWord = "MSG";
constexpr std::string_view kStoppedWord = "MSGNIL";
// The texts that are whole commands of their own outside the order of tests.
constexpr std::string_view kFileOffer = "sendstart";
constexpr std::string_view kEncryptionOffer = "#Qtls";
constexpr std::string_view kFramingOffer = "#Qnetstring";
constexpr std::string_view kRosterOffer = "#Qroster";
constexpr std::string_view kMemberJoined = "#Q+";
constexpr std::string_view kMemberLeft = "#Q-";

// The protocol. Rows of the server's commands are in the client's order of tests.
constexpr Command kTable[] = {
    // code, direction, fields, meaning, reads, when, ends, leaves, action, request
    {"#U", D::ToClient, "nick \";\" nick \";\" ...",
     "Roster: the complete list of users online, replacing the previous one", Reads::Entries,
     When::Always, Ends::Yes, "nothing", A::Roster, R::Unknown},
    {"#L", D::ToClient, "entry \";\" entry \";\" ...",
     "Versions list, entry n belonging to roster entry n", Reads::Entries, When::Always, Ends::No,
     "the text after the last \";\"", A::Versions, R::Unknown},
    {"#M", D::ToClient, "sender \";\" message", "Public message", Reads::SenderText, When::Always,
     Ends::Yes, "nothing", A::PublicMessage, R::Unknown},
    {"#N", D::ToClient, "none read", "Nick request; the client answers \"#N\" + nick",
     Reads::Nothing, When::Always, Ends::Yes, "nothing", A::NickRequest, R::Unknown},
    {"#P", D::ToClient, "target \";\" sender \";\" message", "Private message", Reads::Addressed,
     When::Always, Ends::WhenForMe, "the message", A::PrivateMessage, R::Unknown},
    {"#F", D::ToClient, "text", "Information text (the answer to a \"#F\" request)", Reads::Text,
     When::Always, Ends::No, "the text", A::Information, R::Unknown},
    {"#J", D::ToClient, "target \";\" sender \";\" rest",
     "The sender is typing a private message to the target", Reads::Addressed, When::SendWeWrite,
     Ends::No, "the rest", A::Typing, R::Unknown},
    {"#Y", D::ToClient, "target \";\" sender \";\" rest, none read", "The sender stopped typing",
     Reads::Text, When::SendWeWrite, Ends::No, "everything after the code", A::TypingStopped,
     R::Unknown},
    {"#Z", D::ToClient, "text", "Message from the server", Reads::Text, When::Always, Ends::No,
     "the text", A::ServerMessage, R::Unknown},
    {"#X", D::ToClient, "text", "Personal message from the server", Reads::Text, When::Always,
     Ends::No, "the text", A::PersonalMessage, R::Unknown},
    {"#G", D::ToClient, "version text", "Client version notice", Reads::Text, When::Always,
     Ends::No, "the text", A::ClientVersionNotice, R::Unknown},
    {"#W", D::ToClient, "text", "Warning from the server", Reads::Text, When::Always, Ends::No,
     "the text", A::Warning, R::Unknown},
    {"#K", D::ToClient, "version text", "A newer client version is available", Reads::Text,
     When::Always, Ends::No, "the text", A::NewVersion, R::Unknown},
    {"#O", D::ToClient, "text", "Server line for the public conversation", Reads::Text,
     When::Always, Ends::No, "the text", A::ServerLine, R::Unknown},
    {"#H", D::ToClient, "text", "System line for the public conversation", Reads::Text,
     When::Always, Ends::No, "the text", A::SystemLine, R::Unknown},
    {"#E", D::ToClient, "none read", "Exit: the client program ends", Reads::Whole, When::Always,
     Ends::No, "the whole text, code included", A::Exit, R::Unknown},
    {"#R", D::ToClient, "host", "Redirect: reconnect to that host on the same port", Reads::Text,
     When::Always, Ends::No, "the host", A::Redirect, R::Unknown},
    {"Ban", D::ToClient, "none (whole text)", "Ban with no end", Reads::Word, When::Always,
     Ends::No, "unchanged", A::Ban, R::Unknown},
    {"UnBan", D::ToClient, "none (whole text)", "Ban lifted", Reads::Word, When::Always, Ends::No,
     "unchanged", A::Unban, R::Unknown},
    {"#B", D::ToClient, "duration in milliseconds", "Timed ban", Reads::Number, When::Always,
     Ends::No, "the number text", A::TimedBan, R::Unknown},
    {"#V", D::ToClient, "none read", "Version request; the client answers \"#R\" + version",
     Reads::Whole, When::Always, Ends::No, "the whole text, code included", A::VersionRequest,
     R::Unknown},
    {kFileOffer, D::ToClient, "none (whole text of the second read)", "File offer",
     Reads::FileStage, When::Files, Ends::NotApplicable, "not applicable", A::FileStage,
     R::Unknown},
    {"", D::ToClient, "byte count, a zero byte, the bitmap (third and later reads)", "Image data",
     Reads::FileStage, When::Files, Ends::NotApplicable, "not applicable", A::FileStage,
     R::Unknown},

    {"#M", D::ToServer, "nick \";\" message", "Public message", Reads::SenderText, When::Always,
     Ends::NotApplicable, "", A::FileStage, R::PublicMessage},
    {"#P", D::ToServer, "target \";\" nick \";\" message", "Private message", Reads::Addressed,
     When::Always, Ends::NotApplicable, "", A::FileStage, R::PrivateMessage},
    {"#J", D::ToServer, "target \";\" nick \";\" \"MSG\"",
     "The user is typing a private message to the target", Reads::Addressed, When::Always,
     Ends::NotApplicable, "", A::FileStage, R::Typing},
    {"#Y", D::ToServer, "target \";\" nick \";\" \"MSGNIL\"", "The user stopped typing",
     Reads::Addressed, When::Always, Ends::NotApplicable, "", A::FileStage, R::TypingStopped},
    {"#F", D::ToServer, "nick", "Ask for information on that user", Reads::Text, When::Always,
     Ends::NotApplicable, "", A::FileStage, R::InformationRequest},
    {"#I", D::ToServer, "nick", "Ignore that user", Reads::Text, When::Always, Ends::NotApplicable,
     "", A::FileStage, R::Ignore},
    {"#N", D::ToServer, "nick", "Answer to \"#N\"", Reads::Text, When::Always, Ends::NotApplicable,
     "", A::FileStage, R::NickAnswer},
    {"#R", D::ToServer, "client version text", "Answer to \"#V\"", Reads::Text, When::Always,
     Ends::NotApplicable, "", A::FileStage, R::VersionAnswer},
    {"send", D::ToServer, "none (whole text)", "Accept the offered file", Reads::Word, When::Always,
     Ends::NotApplicable, "", A::FileStage, R::AcceptFile},

    {kEncryptionOffer, D::Offer, "none (whole text, by itself)",
     "Encryption offer; the same text back starts a TLS handshake", Reads::Negotiation,
     When::Always, Ends::NotApplicable, "", A::FileStage, R::Unknown},
    {kFramingOffer, D::Offer, "none (whole text, by itself)",
     "Framing offer; the same text back switches both directions to netstrings", Reads::Negotiation,
     When::Always, Ends::NotApplicable, "", A::FileStage, R::Unknown},
    {kRosterOffer, D::Offer, "none (a netstring by itself, before \"#N\")",
     "Roster changes offer; the same text back, before the nick, takes changes after the first "
     "whole roster",
     Reads::Negotiation, When::Always, Ends::NotApplicable, "", A::FileStage, R::Unknown},
    {kMemberJoined, D::Offer, "nick \";\" version",
     "Server to client once the roster offer was taken: a member joined, last in the roster (the "
     "client's framing layer turns each change into the whole \"#U\" and \"#L\")",
     Reads::Negotiation, When::Always, Ends::NotApplicable, "", A::FileStage, R::Unknown},
    {kMemberLeft, D::Offer, "nick",
     "Server to client likewise: a member left (a rename is a leave, then a join)",
     Reads::Negotiation, When::Always, Ends::NotApplicable, "", A::FileStage, R::Unknown},
};

// The direction has to be tested too, because the rows of the other directions carry FileStage as
// a mere filler in their action column. NumberFailure has no row at all and must not be looked up
// here.
const Command& rowOf(ActionKind kind) {
    const auto row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Command& c) {
        return c.direction == D::ToClient && c.action == kind;
    });
    Q_ASSERT(row != std::end(kTable));
    return *row;
}

// Unknown is the filler in the rows that are not for the server, so it has no row here and must
// not be asked for.
const Command& rowOf(RequestKind kind) {
    const auto row = std::find_if(std::begin(kTable), std::end(kTable), [&](const Command& c) {
        return c.direction == D::ToServer && c.request == kind;
    });
    Q_ASSERT(row != std::end(kTable));
    return *row;
}

QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString codeOf(ActionKind kind) {
    return latin1(rowOf(kind).code);
}

QString codeOf(RequestKind kind) {
    return latin1(rowOf(kind).code);
}

// Every entry gets its ";", the last one too, since takeEntries does not count a piece without
// one: "a" and "b" become "#Ua;b;". An empty list gives the bare code, which reads back as an
// empty list.
QString joinedEntries(ActionKind kind, const QStringList& entries) {
    QString text = codeOf(kind);
    for (const QString& e : entries)
        text += e + u';';
    return text;
}

Action action(ActionKind kind, const QString& text = QString()) {
    Action a{};
    a.kind = kind;
    a.text = text;
    return a;
}

// One test of the order: the action its command gives, read from the remainder.
Action read(const Command& c, Remainder& rest, const QString& ownNick) {
    Action a = action(c.action);
    // What a case leaves in rest is what the later rows are tested against, so cutting more or
    // less here changes which further actions parse finds. "#La;b;#N" gives Versions with "a" and
    // "b", leaves "#N", and that then gives a NickRequest.
    switch (c.reads) {
    case Reads::Entries:
        // The fixed 2 is the length of the code. All rows read by a case that drops it have
        // two-character codes; a longer code there would leave its end in the first field.
        rest.drop(2);
        a.entries = rest.takeEntries();
        break;
    case Reads::SenderText:
        rest.drop(2);
        a.sender = rest.takeField();
        a.text = rest.text();
        break;
    case Reads::Addressed:
        rest.drop(2);
        // The target comes before the sender. If a ";" is missing, takeField returns an empty
        // field and cuts nothing, so "#Pbob" gives an empty target and sender with "bob" as the
        // text.
        a.target = rest.takeField();
        a.sender = rest.takeField();
        a.text = rest.text();
        a.forMe = a.target == ownNick;
        break;
    case Reads::Text:
    case Reads::Number:
        rest.drop(2);
        a.text = rest.text();
        break;
    case Reads::Whole:
        // Nothing is cut, so the remainder still begins with this code and no later code or word
        // can match it; only the file stage can still follow.
        a.text = rest.text();
        break;
    // A nick request or a matched word has no fields to read, so the kind alone is the result. The
    // last two never get here: parse leaves its loop at the file stage, and no row for the server
    // uses either.
    case Reads::Nothing:
    case Reads::Word:
    case Reads::FileStage:
    case Reads::Negotiation:
        break;
    }
    return a;
}

// A private message for somebody else does not end the tests, and its message is what remains.
// With the own nick "eve", "#Pbob;ann;#Fhi" gives a PrivateMessage and then an Information with
// "hi"; with the own nick "bob" it stops after the first.
bool ends(const Command& c, const Action& a) {
    return c.ends == Ends::Yes || (c.ends == Ends::WhenForMe && a.forMe);
}

// Does a command of the client's own, with the client's nick as sender, start at text[p]?
// "#M" own ";" ..., "#P" target ";" own ";" ..., and the typing notices "#J" target ";" own
// ";MSG" and "#Y" target ";" own ";MSGNIL", which must end the text or meet the next "#".
bool ownCommandAt(const QString& text, qsizetype p, const QString& own, qsizetype maxNick) {
    const QStringView at = QStringView(text).mid(p);
    // The ";" belongs to the comparison, so the nick "ann" does not match a sender "anna". A
    // position past the end gives an empty view and thus no match.
    const auto senderAt = [&](qsizetype i) {
        return QStringView(text).mid(i).startsWith(own + u';');
    };
    if (at.startsWith(codeOf(RequestKind::PublicMessage)))
        return senderAt(p + 2);
    const RequestKind addressed[] = {RequestKind::PrivateMessage, RequestKind::Typing,
                                     RequestKind::TypingStopped};
    const auto kind = std::find_if(std::begin(addressed), std::end(addressed),
                                   [&](RequestKind k) { return at.startsWith(codeOf(k)); });
    if (kind == std::end(addressed))
        return false;
    // Room for a target of maxNick characters and its ";". With p = 10 and maxNick = 64 the search
    // covers 12 to 76, and a ";" at 76 closes a target of exactly 64. The limit also keeps the
    // cost of each "#" from growing with the length of the text.
    const qsizetype limit = std::min(text.size(), p + 2 + maxNick + 1);
    qsizetype targetEnd = -1;
    for (qsizetype i = p + 2; i < limit && targetEnd < 0; ++i)
        if (text[i] == u';')
            targetEnd = i;
    if (targetEnd < 0 || !senderAt(targetEnd + 1))
        return false;
    // Any message may follow a private message's sender, so there is nothing more to compare; the
    // notices below must also show their fixed word.
    if (*kind == RequestKind::PrivateMessage)
        return true;
    // Skips the target's ";", the nick and the nick's ";". In "#Pbob;ann;hi#Jbob;ann;MSG" with own
    // "ann", p is 12, targetEnd 17 and word 22; "MSG" then ends at 25, the length of the text.
    const qsizetype word = targetEnd + 1 + own.size() + 1;
    const QLatin1String tail = latin1(*kind == RequestKind::Typing ? kTypingWord : kStoppedWord);
    if (!QStringView(text).mid(word).startsWith(tail))
        return false;
    // Without this test "MSG" would also match the start of a longer word such as "MSGNIL", and
    // the text would be cut at something that is not a complete notice.
    const qsizetype after = word + tail.size();
    return after == text.size() || text[after] == u'#';
}

// The longest nick a typing notice's target may have for a burst to be cut at it.
constexpr qsizetype kMaxBurstNick = 64;

} // namespace

// The span refers to the static table itself, so it stays valid for the whole run.
std::span<const Command> commands() {
    return kTable;
}

QList<Action> parse(const QString& received, const QString& ownNick, bool sendWeWrite, bool files) {
    QList<Action> actions;
    Remainder rest(received);
    // One pass, never started again: a command is found only if its row comes after the one that
    // uncovered it. "#F#Zhi" gives an Information with "#Zhi" and then a ServerMessage with "hi",
    // but "#F#Mx;hi" gives only the Information, as the "#M" row is already past.
    for (const Command& c : kTable) {
        if (c.direction != D::ToClient || c.reads == Reads::Negotiation ||
            (c.when == When::SendWeWrite && !sendWeWrite))
            continue;
        // The file stage does not look at the text; files alone decides. Leaving at the first of
        // its two rows keeps the action from being added twice, and the rows after them are not
        // for the client.
        if (c.reads == Reads::FileStage) {
            if (files)
                actions.append(action(ActionKind::FileStage));
            break;
        }
        // A word must be the whole remainder. A test of the beginning alone would take a text such
        // as "Banner" for a ban.
        if (c.reads == Reads::Word ? !rest.is(c.code) : !rest.codeIs(c.code))
            continue;
        Action a = read(c, rest, ownNick);
        if (c.reads == Reads::Number) {
            // When the conversion fails, NumberFailure takes the place of the TimedBan. The
            // actions found earlier stay in the list, and neither later rows nor the file stage
            // are reached.
            try {
                a.number = intconv::toInt(a.text);
            } catch (const ConversionError& e) {
                actions.append(action(ActionKind::NumberFailure, e.text()));
                return actions;
            }
        }
        actions.append(a);
        // Returning here also leaves out the file stage, even when files is set.
        if (ends(c, a))
            return actions;
    }
    return actions;
}

bool endsHandling(const Action& a) {
    // This kind has no row, so it must be answered before rowOf is called, whose assertion it
    // would fail.
    if (a.kind == ActionKind::NumberFailure)
        return true;
    // The same ends as in parse, with forMe taken from the action, so the caller stops where parse
    // stopped.
    return a.kind != ActionKind::FileStage && ends(rowOf(a.kind), a);
}

Request parseRequest(const QString& text) {
    Request r;
    // Unlike parse, only the first matching row counts; a further command behind it stays part of
    // the text, which is why a burst has to go through splitBurst beforehand. If no row matches,
    // the kind stays Unknown and the fields empty.
    for (const Command& c : kTable) {
        if (c.direction != D::ToServer)
            continue;
        // "send" has to be the whole text, so "sendstart" is not read as an acceptance.
        if (c.reads == Reads::Word ? text != latin1(c.code) : !text.startsWith(latin1(c.code)))
            continue;
        r.kind = c.request;
        Remainder rest(text);
        // read is shared with the client's side. The empty nick affects only forMe, which is
        // dropped here together with the action's filler kind.
        const Action a = read(c, rest, QString());
        r.target = a.target;
        r.sender = a.sender;
        r.text = a.text;
        return r;
    }
    return r;
}

QStringList splitBurst(const QString& text, const QString& own) {
    QStringList parts;
    qsizetype start = 0;
    // The search starts at 1 because a command at the very start belongs to the first part; a cut
    // there would give an empty one. Each later "#" is tried, and one that begins no command of
    // the client's own stays inside its part. With own "ann", "#Pbob;ann;hi#Jbob;ann;MSG" is cut
    // once, at 12.
    for (qsizetype p = text.indexOf(u'#', 1); p > 0; p = text.indexOf(u'#', p + 1)) {
        if (ownCommandAt(text, p, own, kMaxBurstNick)) {
            parts << text.mid(start, p - start);
            start = p;
        }
    }
    // The last part is added unconditionally, so the list has at least one part, even for an empty
    // text, and the parts joined together give the text again.
    parts << text.mid(start);
    return parts;
}

QString takeField(QString& text) {
    const qsizetype semi = text.indexOf(u';');
    // An empty result has two causes: there was no ";", and text is unchanged, or text began with
    // ";", which is then removed. The result alone does not tell them apart.
    if (semi < 0)
        return QString();
    QString field = text.left(semi);
    text.remove(0, semi + 1);
    return field;
}

// The message goes last because the reader cuts only the fields before it; a ";" in the message
// survives, while one in the nick would shift the rest of the nick into the message.
QString publicMessage(const QString& nick, const QString& message) {
    return codeOf(R::PublicMessage) + nick + u';' + message;
}

QString privateMessage(const QString& target, const QString& nick, const QString& message) {
    return codeOf(R::PrivateMessage) + target + u';' + nick + u';' + message;
}

// The closing word is the constant that ownCommandAt compares with, so a change of the notice's
// shape has to be made there as well.
QString typing(const QString& target, const QString& nick) {
    return codeOf(R::Typing) + target + u';' + nick + u';' + latin1(kTypingWord);
}

QString typingStopped(const QString& target, const QString& nick) {
    return codeOf(R::TypingStopped) + target + u';' + nick + u';' + latin1(kStoppedWord);
}

QString informationRequest(const QString& nick) {
    return codeOf(R::InformationRequest) + nick;
}

QString ignore(const QString& nick) {
    return codeOf(R::Ignore) + nick;
}

QString nickAnswer(const QString& nick) {
    return codeOf(R::NickAnswer) + nick;
}

// "#R" also means a redirect when it goes to the client. The two kinds of lookup keep them apart:
// a RequestKind here, an ActionKind in redirect.
QString versionAnswer(const QString& version) {
    return codeOf(R::VersionAnswer) + version;
}

QString acceptFile() {
    return codeOf(R::AcceptFile);
}

QString roster(const QStringList& nicks) {
    return joinedEntries(A::Roster, nicks);
}

// Entries belong to the roster by position, so they must follow the order of the nicks, with an
// empty entry where there is no version: "1", "" and "3" become "#L1;;3;".
QString versions(const QStringList& entries) {
    return joinedEntries(A::Versions, entries);
}

QString nickRequest() {
    return codeOf(A::NickRequest);
}

QString information(const QString& text) {
    return codeOf(A::Information) + text;
}

QString serverMessage(const QString& text) {
    return codeOf(A::ServerMessage) + text;
}

QString personalMessage(const QString& text) {
    return codeOf(A::PersonalMessage) + text;
}

QString clientVersionNotice(const QString& text) {
    return codeOf(A::ClientVersionNotice) + text;
}

QString warning(const QString& text) {
    return codeOf(A::Warning) + text;
}

QString newVersion(const QString& text) {
    return codeOf(A::NewVersion) + text;
}

QString serverLine(const QString& text) {
    return codeOf(A::ServerLine) + text;
}

QString systemLine(const QString& text) {
    return codeOf(A::SystemLine) + text;
}

QString exitProgram() {
    return codeOf(A::Exit);
}

QString redirect(const QString& host) {
    return codeOf(A::Redirect) + host;
}

// parse recognises this only when it is the whole remainder, so nothing may be sent behind it in
// the same text.
QString ban() {
    return codeOf(A::Ban);
}

QString unban() {
    return codeOf(A::Unban);
}

// The duration is passed on as text without a check; one that intconv::toInt refuses comes out of
// parse as a NumberFailure.
QString timedBan(const QString& milliseconds) {
    return codeOf(A::TimedBan) + milliseconds;
}

QString versionRequest() {
    return codeOf(A::VersionRequest);
}

// Taken from the constant because the kind FileStage does not name one row: the image data has it
// too.
QString fileOffer() {
    return latin1(kFileOffer);
}

// The offers and roster changes cannot be looked up by kind, as their rows hold only fillers
// there, so these builders use the constants directly.
QByteArray encryptionOffer() {
    return bytes(kEncryptionOffer);
}

QByteArray framingOffer() {
    return bytes(kFramingOffer);
}

QByteArray rosterOffer() {
    return bytes(kRosterOffer);
}

// The nick must not contain ";", since rosterChange splits at the first one; the version may.
QByteArray memberJoined(const QByteArray& nick, const QByteArray& version) {
    return bytes(kMemberJoined) + nick + ';' + version;
}

QByteArray memberLeft(const QByteArray& nick) {
    return bytes(kMemberLeft) + nick;
}

RosterChange rosterChange(const QByteArray& text, QByteArray* nick, QByteArray* version) {
    // Both roster codes are three characters long, so this one length serves for the leave as
    // well.
    const qsizetype code = qsizetype(kMemberJoined.size());
    if (text.startsWith(bytes(kMemberJoined))) {
        // "#Q+ann;1;2" has its first ";" at 6, which gives the nick "ann" and the version "1;2".
        // Without a ";" everything after the code is the nick and the version is empty.
        const qsizetype split = text.indexOf(';', code);
        *nick = split < 0 ? text.mid(code) : text.mid(code, split - code);
        *version = split < 0 ? QByteArray() : text.mid(split + 1);
        return RosterChange::Joined;
    }
    if (text.startsWith(bytes(kMemberLeft))) {
        *nick = text.mid(code);
        version->clear();
        return RosterChange::Left;
    }
    // *nick and *version are left as they were, so the caller must look at the result before using
    // them.
    return RosterChange::None;
}

// The list is built at the first call and kept, so the reference stays valid for later use.
const QStringList& reservedNicks() {
    static const QStringList nicks{QStringLiteral("Admin"), QStringLiteral("Moderator"),
                                   QStringLiteral("Test [!]"), QStringLiteral("Server"),
                                   QStringLiteral("Tolvane")};
    return nicks;
}

} // namespace wire
