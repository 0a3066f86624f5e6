#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <span>

class ChatServer;

// The operator console: one command a line, answers as text. The commands are one table
// (name, arguments, help, handler); the help, the manual page's list and the dispatch of a
// line all come from it. Reading standard input is separate, so the console can be driven
// in process.
class OperatorConsole : public QObject {
    Q_OBJECT
public:
    // What a command line gave: the nick (for commands with NICK), the last argument (TEXT,
    // MS or HOST; the rest of the line) and whether the command's flag was there.
    struct Arguments {
        QString nick;
        QString text;
        bool flag = false;
    };
    struct Command {
        const char* name;
        // The words after the name: "NICK" takes a word (or a double-quoted phrase), a last
        // word other than NICK takes the rest of the line. Empty when nothing follows.
        const char* arguments;
        const char* help;
        // Builds what a client receives from the last argument (the manual page shows it
        // built from nothing), or nullptr.
        QString (*build)(const QString& argument);
        // A flag the command accepts at the end of the line ("--address"), or nullptr.
        const char* flag;
        QString (OperatorConsole::*handler)(const Command&, const Arguments&);
    };

    explicit OperatorConsole(ChatServer& chat, QObject* parent = nullptr);
    ~OperatorConsole() override;

    // From now on reads commands from standard input and prints the answers on standard
    // output.
    void readStandardInput();
    // Runs one command line; returns what the console prints for it.
    QString run(const QString& line);
    // What "help" prints.
    static QString helpText();
    // The commands one a line, each line begun with indent; withCodes adds the command each
    // one sends to the client (for the manual page of --help).
    static QString commandList(const QString& indent, bool withCodes);
    static std::span<const Command> commands();

private:
    void onReadable();

    QString toEveryone(const Command& command, const Arguments& arguments);
    QString toOne(const Command& command, const Arguments& arguments);
    QString redirect(const Command& command, const Arguments& arguments);
    QString ban(const Command& command, const Arguments& arguments);
    QString timedBan(const Command& command, const Arguments& arguments);
    QString unban(const Command& command, const Arguments& arguments);
    QString who(const Command& command, const Arguments& arguments);
    QString help(const Command& command, const Arguments& arguments);
    QString banned(const QString& nick, qint64 durationMs, bool withAddress);

    ChatServer& chat_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray pending_;
    bool discarding_ = false; // the rest of an over-long line is still coming
};
