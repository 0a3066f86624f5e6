#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The chat protocol: two-character codes ("#" and a capital letter) with ";"-separated
// fields, one command per read, all text already decoded from Windows-1251.
namespace wire {

// What the client must do for one received text, in the order the tests produce them.
enum class ActionKind {
    Roster,              // entries: the nicks (each had a ";" after it). Ends handling.
    Versions,            // entries: the "#L" entries. Goes on.
    PublicMessage,       // sender, text (the message). Ends handling.
    NickRequest,         // answer "#N" + own nick. Ends handling.
    PrivateMessage,      // target, sender, text; forMe = target equals the own nick.
                         // Every "#P" hides the typing notice; forMe ends handling.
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

// Field splitting: the text before the first ";" is returned and removed from text together
// with that ";". Without any ";" the field is empty and text stays as it is.
QString takeField(QString& text);

// Nicks no client may use, because lines under them would pass for the server's own. Whole
// names, compared case-sensitively.
const QStringList& reservedNicks();

// Commands the client sends, as text (the caller encodes them). Nothing is added or escaped.
QString publicMessage(const QString& nick, const QString& message);                         // "#M"
QString privateMessage(const QString& target, const QString& nick, const QString& message); // "#P"
QString typing(const QString& target, const QString& nick);        // "#J" target;nick;MSG
QString typingStopped(const QString& target, const QString& nick); // "#Y" target;nick;MSGNIL
QString informationRequest(const QString& nick);                   // "#F" nick
QString ignore(const QString& nick);                               // "#I" nick
QString nickAnswer(const QString& nick);                           // "#N" nick
QString versionAnswer(const QString& version);                     // "#R" version
QString acceptFile();                                              // "send"

} // namespace wire
