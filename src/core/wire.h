#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <span>
#include <string_view>

// The chat protocol: two-character codes ("#" and a capital letter) with ";"-separated
// fields, one command per read, all text already decoded from Windows-1251.
//
// Every command of both directions is one row of commands() below: its code, its direction,
// its fields, and for what the client receives its place in the order of tests and whether
// the handling ends there. The client's order of tests (parse), the server's reading of what
// a client sends (parseRequest), the builders and docs/PROTOCOL.md all come from that table.
// No code letter is written anywhere else in the program or the server.
namespace wire {

// What the client must do for one received text, in the order the tests produce them. Which
// of them end the handling is the table's Ends column.
enum class ActionKind {
    Roster,              // entries: the nicks (each had a ";" after it).
    Versions,            // entries: the "#L" entries.
    PublicMessage,       // sender, text (the message).
    NickRequest,         // answer "#N" + own nick.
    PrivateMessage,      // target, sender, text; forMe = target equals the own nick.
                         // Every "#P" hides the typing notice.
    Information,         // "#F": text.
    Typing,              // "#J": target, sender; forMe = target equals the own nick.
    TypingStopped,       // "#Y".
    ServerMessage,       // "#Z": text.
    PersonalMessage,     // "#X": text.
    ClientVersionNotice, // "#G": text.
    Warning,             // "#W": text.
    NewVersion,          // "#K": text.
    ServerLine,          // "#O": text.
    SystemLine,          // "#H": text.
    Exit,                // "#E": end the program once the handling is over.
    Redirect,            // "#R": text is the new host.
    Ban,                 // the whole remaining text is "Ban".
    Unban,               // the whole remaining text is "UnBan".
    TimedBan,            // "#B": number is the duration in milliseconds.
    VersionRequest,      // "#V": answer "#R" + client version.
    NumberFailure,       // a number field failed to convert: text is the error message.
                         // Always the last action; the handling ends with a failure.
    FileStage,           // only while Files is on and nothing ended the handling before.
};

// What a client sends, as the server reads it.
enum class RequestKind {
    PublicMessage,      // sender, text
    PrivateMessage,     // target, sender, text
    Typing,             // target, sender, text (the fixed word)
    TypingStopped,      // target, sender, text (the fixed word)
    InformationRequest, // text: the nick asked about
    Ignore,             // text: the nick ignored
    NickAnswer,         // text: the nick
    VersionAnswer,      // text: the version
    AcceptFile,         // the whole text
    Unknown,            // nothing of the table
};

enum class Direction : quint8 {
    ToClient,
    ToServer,
    Offer, // sent by the server by itself on a new connection; the same text back takes it
};

// Whether the client's tests go on after a received command.
enum class Ends : quint8 { No, Yes, WhenForMe, NotApplicable };

// What a command's test reads after its code.
enum class Reads : quint8 {
    Entries,    // entries each ending with ";"; the text after the last ";" stays
    SenderText, // sender ";" text
    Nothing,    // nothing; the code stays
    Addressed,  // target ";" sender ";" text
    Text,       // the code goes, the rest is the text
    Whole,      // the text is everything, the code included
    Word,       // the whole remaining text is the word
    Number,     // the code goes, the rest is a number
    FileStage,  // read by the file stage, not by the order of tests
    Negotiation,
};

// A condition on the client's test of a received command.
enum class When : quint8 { Always, SendWeWrite, Files };

struct Command {
    std::string_view code; // "#M"; a bare word whole ("Ban"); empty for the image block
    Direction direction;
    std::string_view fields;  // what follows the code, as the document shows it
    std::string_view meaning; // one line for the document
    // Received by the client (the rows' order is the order of tests): what the test reads,
    // when it is tested, whether the handling ends, what remains for the later tests, and the
    // action it gives.
    Reads reads;
    When when;
    Ends ends;
    std::string_view leaves;
    ActionKind action;
    // Sent by a client: how the server reads it.
    RequestKind request;
};

// Every command: the server's to the client in the order of tests, then the client's to the
// server, then the two offers.
std::span<const Command> commands();

struct Action {
    ActionKind kind;
    QString target;
    QString sender;
    QString text;
    QStringList entries;
    qint32 number = 0;
    bool forMe = false;
};

// The fixed order of tests over one received text. Pure: it only decides, the caller acts.
// Runs in time linear in the length of the text.
QList<Action> parse(const QString& received, const QString& ownNick, bool sendWeWrite, bool files);

// Whether the client's handling of a text ends after this action.
bool endsHandling(const Action& action);

// One command of a client, as the server reads it.
struct Request {
    RequestKind kind = RequestKind::Unknown;
    QString target;
    QString sender;
    QString text;
};
Request parseRequest(const QString& text);

// A client without framing may send a burst (a private message, then its typing notices)
// that reaches the server in one read. Such a read is cut before each further command of the
// client's own (own is its nick) in the shapes the client builds, so that nothing of the
// burst ends up inside a message.
QStringList splitBurst(const QString& text, const QString& own);

// Field splitting: the text before the first ";" is returned and removed from text together
// with that ";". Without any ";" the field is empty and text stays as it is.
QString takeField(QString& text);

// Nicks no client may use, because lines under them would pass for the server's own. Whole
// names, compared case-sensitively.
const QStringList& reservedNicks();

// Builders, as text (the caller encodes them). Nothing is added or escaped.
// Both directions.
QString publicMessage(const QString& nick, const QString& message);                         // "#M"
QString privateMessage(const QString& target, const QString& nick, const QString& message); // "#P"
QString typing(const QString& target, const QString& nick);        // "#J" target;nick;MSG
QString typingStopped(const QString& target, const QString& nick); // "#Y" target;nick;MSGNIL
// The client's.
QString informationRequest(const QString& nick); // "#F" nick
QString ignore(const QString& nick);             // "#I" nick
QString nickAnswer(const QString& nick);         // "#N" nick
QString versionAnswer(const QString& version);   // "#R" version
QString acceptFile();                            // "send"
// The server's.
QString roster(const QStringList& nicks);         // "#U" nick;nick;...
QString versions(const QStringList& entries);     // "#L" entry;entry;...
QString nickRequest();                            // "#N"
QString information(const QString& text);         // "#F" text
QString serverMessage(const QString& text);       // "#Z"
QString personalMessage(const QString& text);     // "#X"
QString clientVersionNotice(const QString& text); // "#G"
QString warning(const QString& text);             // "#W"
QString newVersion(const QString& text);          // "#K"
QString serverLine(const QString& text);          // "#O"
QString systemLine(const QString& text);          // "#H"
QString exitProgram();                            // "#E"
QString redirect(const QString& host);            // "#R" host
QString ban();                                    // "Ban"
QString unban();                                  // "UnBan"
QString timedBan(const QString& milliseconds);    // "#B" ms
QString versionRequest();                         // "#V"
QString fileOffer();                              // "sendstart"
// The offers on a new connection (each also the answer that takes it).
QByteArray encryptionOffer(); // "#Qtls"
QByteArray framingOffer();    // "#Qnetstring"
// After the switch to netstrings, a netstring by itself before "#N"; a client that answers
// the same text, before its nick, gets roster changes after its first whole roster.
QByteArray rosterOffer(); // "#Qroster"

// Roster changes, Windows-1251 bytes as they go: a member joined (last in the roster) or left.
QByteArray memberJoined(const QByteArray& nick, const QByteArray& version); // "#Q+" nick;version
QByteArray memberLeft(const QByteArray& nick);                              // "#Q-" nick
enum class RosterChange { None, Joined, Left };
// Which change a received text is; *nick and *version receive its fields (a nick never holds
// ";": the version is everything after the first one).
RosterChange rosterChange(const QByteArray& text, QByteArray* nick, QByteArray* version);

} // namespace wire
