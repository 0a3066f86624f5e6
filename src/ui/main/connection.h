#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ClientSocket;
class CommandChannel;
class ConnectionSecurity;
class CuePlayer;
class Options;
class QFile;
class QLabel;
class QMessageBox;
class QProgressBar;
class QTimer;
class QToolButton;
class QWidget;

// The life of the one chat connection: the Connect and Disconnect buttons, the socket's
// notifications and the status texts, reconnection, the own nick and its change, the
// history file and the file held while connected.
class Connection : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QToolButton* connectButton = nullptr;    // Button2
        QToolButton* disconnectButton = nullptr; // Button3
        QLabel* nickLabel = nullptr;             // LabelNick
        QToolButton* changeNickButton = nullptr; // ChangeNick
        QWidget* statusPanel = nullptr;          // Panel3
        QLabel* statusLabel = nullptr;           // LabelStatus
        QProgressBar* progress = nullptr;        // ProgressBar1
        QLabel* encryptionImage = nullptr;       // ImageEncryption: the lock
        QLabel* encryptionLabel = nullptr;       // LabelEncryption
    };
    Connection(const Options& options, CuePlayer& cues, const Controls& controls, QWidget* window);
    ~Connection() override;

    bool isOpen() const;
    // The server of the current or last attempt.
    QString host() const;
    int port() const;

    QString nick() const { return nick_; }
    void setNick(const QString& nick);
    // The version the client reports; taken again from its source each time the connect
    // dialog closes.
    QString clientVersion() const { return clientVersion_; }
    void setClientVersionSource(std::function<QString()> source);
    // Where the history's text comes from when the connection ends.
    void setHistorySource(std::function<QString()> source);
    // The file held while connected with file transfer on; null otherwise.
    const QFile* heldFile() const { return heldFile_; }
    void releaseHeldFile();

    // Sends one command. Against a legacy server each command leaves in a write of its own,
    // at least kCommandGap after the previous one, the others waiting in a queue; framed,
    // it leaves at once. A close from this side writes out the queue first.
    void send(const QString& command);
    static constexpr int kCommandGap = 40; // ms
    int queuedCommands() const;
    // The next read within the handling of a received text (the file stage), as text and
    // as bytes: legacy, every byte available now; framed, the next netstring.
    QString readCommand();
    QByteArray readBytes();
    // The server sends the client elsewhere: same port, new host.
    void redirect(const QString& host);
    // The server sent more than the program takes in one command (what says what): the
    // connection is closed, and the status line says so.
    void refuseTooLarge(const QString& what);
    void closeSocket();
    // The nick's history file; a nick too long for a file name gives a shortened name of
    // its own (shortened says so).
    QString historyFileName(bool* shortened = nullptr) const;
    void writeHistory();
    void setAutoReconnect(bool on);
    // The Disconnect button's work, also done when the window closes.
    void closeConnection();
    // A text for the user on the status panel, which stays until the next attempt.
    void showStatus(const QString& text);
    // The automatic reconnection waits for a connection by hand (the user declined a
    // change of the server's key or encryption).
    bool reconnectPaused() const { return reconnectPaused_; }

signals:
    // One received text (ClientSocket1 through its framing, platform/commandchannel.h): one
    // read against a legacy server, one netstring after the server's offer.
    void received(const QByteArray& text);
    void nickChanged(const QString& nick);
    void serverChosen(const QString& host, const QString& port);
    void historyLoaded(const QString& text);
    // Connected: the chat's tools are usable.
    void chatOpened();
    // Connected and set up: the news line may be fetched.
    void established();
    void disconnected();
    // The connection failed: the chat's tools are not usable.
    void failed();
    // Each status tick while connected.
    void connectedTick();
    void nickLabelDoubleClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void openConnection();
    void onLookup();
    void onConnecting();
    void onConnected();
    void onDisconnected();
    void onError(int errorCode);
    void onStatusTick();
    void onReconnectTick();
    void changeNick();
    void onProtocolError();
    void reconnect();
    void pauseReconnect(const QString& reason);

private:
    // After an end with commands still queued, the status line says they were lost.
    void reportLostCommands(const QString& status);
    void showAttemptButtons();
    void hideEncryption();
    // A close that the user asked for (Disconnect, a new connection, the connect dialog's
    // Cancel): its end leaves no status behind.
    void closeByUser();

    const Options& options_;
    CuePlayer& cues_;
    Controls c_;
    QWidget* window_ = nullptr;
    ClientSocket* socket_ = nullptr;
    QTimer* statusTimer_ = nullptr;
    QTimer* reconnectTimer_ = nullptr;
    QFile* heldFile_ = nullptr;
    ConnectionSecurity* security_ = nullptr;
    CommandChannel* channel_ = nullptr;
    // The failure box of an earlier attempt while it is open: the attempts go on meanwhile
    // without a box of their own, and a connection that succeeds closes it.
    QPointer<QMessageBox> failureBox_;
    bool reconnectPaused_ = false;
    bool closingByUser_ = false;
    bool established_ = false; // from the connected notification to the end
    QString nick_;
    // Said on the status line once the history has been written under a shortened name.
    QString historyNote_;
    QString clientVersion_;
    std::function<QString()> versionSource_;
    std::function<QString()> historySource_;
};
