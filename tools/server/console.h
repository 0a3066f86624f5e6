#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

class ChatServer;

// The operator console: one command a line on standard input, answers on standard output,
// so it can be typed or scripted.
class OperatorConsole : public QObject {
    Q_OBJECT
public:
    explicit OperatorConsole(ChatServer& chat, QObject* parent = nullptr);
    // Runs one command line; returns what the console prints for it.
    QString run(const QString& line);
    // What "help" prints.
    static QString helpText();
    // The commands one a line, each line begun with indent; withCodes adds the command each
    // one sends to the client (for the manual page of --help).
    static QString commandList(const QString& indent, bool withCodes);

private:
    void onReadable();

    ChatServer& chat_;
    QSocketNotifier notifier_;
    QByteArray pending_;
    bool discarding_ = false; // the rest of an over-long line is still coming
};
