#pragma once

// Shared pieces of the window tests: the program with its windows in a temporary folder
// and store, observers for message boxes and sound cues, and a real chat server on
// 127.0.0.1 that speaks one command at a time.

#include "platform/messagebox.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

class AboutDialog;
class InfoDialog;
class MainWindow;
class Options;
class OptionsDialog;
class Program;
class QMessageBox;

struct RecordedBox {
    QString text;
    QString title;
    msgbox::Icon icon;
    QPointer<QWidget> owner; // the window the box belongs to
    bool onTop = false;      // the box stays on top
};

// Starts the program's windows the way the program does (main window, options, about,
// information), with the program folder and the settings store in a temporary directory.
// Message boxes are recorded and answered at once unless holdBoxes is set; cues are
// recorded instead of played.
class ProgramFixture {
public:
    ProgramFixture();
    ~ProgramFixture();

    QString folder() const { return dir_.path(); }
    // The settings file the store writes ("Program" section).
    QString settingsFile() const;
    // Writes values into the store before start() (text values in section "Program").
    void presetSetting(const QString& name, const QString& value);
    QString storedSetting(const QString& name) const; // null when absent
    QStringList storedKeys() const;

    void start(bool show = true);
    // The exit sequence after the event loop: destroy the windows, saving their values.
    void stop();
    bool running() const;

    // Message boxes
    QList<RecordedBox> boxes;
    bool holdBoxes = false;       // keep boxes open until acceptOpenBoxes()
    bool acceptQuestions = false; // answer a question with its first button (otherwise the other)
    void acceptOpenBoxes();
    int openBoxCount() const;
    std::function<void(const RecordedBox&)> onBox; // runs while the box is open

    // Sound cues: file names without the folder.
    QStringList cues;

private:
    QTemporaryDir dir_;
    bool replacedSystemServer_ = false; // its port, for the run
    QList<QPointer<QMessageBox>> open_;
    std::unique_ptr<Program> program_;
};

// The windows and options of the running fixture's program.
MainWindow* mainWindow();
QWidget* mainWindowWidget();
Options& options();
OptionsDialog* optionsDialog();
InfoDialog* infoDialog();
AboutDialog* aboutDialog();

// A control of a window by its object name; null when there is none.
template <class T> T* control(QWidget* window, const char* objectName) {
    return window ? window->findChild<T*>(QLatin1String(objectName)) : nullptr;
}
// A control of the main window by its object name.
template <class T> T* control(const char* objectName) {
    return control<T>(mainWindowWidget(), objectName);
}

class ClientSocket;
class QTimer;
// The main window's chat socket (ClientSocket1).
ClientSocket* chatSocket();
// One tick of a timer, delivered now as its timeout would be.
void fireTimeout(QTimer* timer);

// A chat server on 127.0.0.1 with one client at a time.
class FakeServer : public QObject {
    Q_OBJECT
public:
    FakeServer();
    quint16 port() const { return server_.serverPort(); }
    bool waitForClient(int timeout = 5000);
    bool hasClient() const {
        return client_ && client_->state() == QAbstractSocket::ConnectedState;
    }
    // Sends one command as its exact bytes (already Windows-1251).
    void send(const QByteArray& bytes);
    // Text is encoded to Windows-1251 first.
    void sendText(const QString& text);
    // Waits until the client has written at least these bytes in total since the last take.
    bool waitForBytes(const QByteArray& expected, int timeout = 5000);
    // Everything the client sent since the last take, then forgets it.
    QByteArray take();
    QByteArray peek() const { return received_; }
    void closeClient();
    // The client connection's descriptor (for a writer of the test's own); -1 when none.
    qintptr socketDescriptor() const { return client_ ? client_->socketDescriptor() : -1; }
    int connections() const { return connections_; }
    void stopListening() { server_.close(); }

private:
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray received_;
    int connections_ = 0;
};

// Connects the main window's socket straight to the server (no connect dialog), with nick,
// and waits until the connection is established and the server has the client.
bool connectTo(FakeServer& server, const QString& nick);

class HttpFetch;
class PortField;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
// The connect dialog's controls, found by their object names.
struct ConnectDialogControls {
    QTreeWidget* serverList = nullptr;          // ListView1
    QLabel* serverCountLabel = nullptr;         // Label1
    QProgressBar* serverListProgress = nullptr; // ProgressBar1
    QPushButton* refreshButton = nullptr;       // sButton1
    QPushButton* manualButton = nullptr;        // sBitBtn1
    QLabel* hostCaption = nullptr;              // Label2
    QLineEdit* hostEdit = nullptr;              // Edit1
    QLabel* portCaption = nullptr;              // Label3
    PortField* portField = nullptr;             // Edit2
    QLineEdit* portEdit = nullptr;              // the port field's text
    QLabel* nickCaption = nullptr;              // Label4
    QLineEdit* nickEdit = nullptr;              // Edit3
    QPushButton* connectButton = nullptr;       // Button1
    QPushButton* cancelButton = nullptr;        // Button2
    QTimer* buttonTimer = nullptr;              // Timer1
    HttpFetch* serverFetch = nullptr;           // IdHTTP1
};
ConnectDialogControls connectControls(const QWidget* dialog);

// Runs f once the connect dialog is on screen (from a timer inside its modal loop).
void whenConnectDialogShown(std::function<void(class ConnectDialog*)> f);

// Once the connect dialog is on screen, fills it with 127.0.0.1, the port and the nick, lets
// its tick enable the connect button and presses that button (or, not accepting, the cancel
// button). The caller opens the dialog.
void answerConnectDialog(quint16 port, const QString& nick, bool accept = true);

// Lets the event loop run for the given time.
void pump(int milliseconds);
