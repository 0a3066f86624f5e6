#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class BanState;
class Composer;
class Connection;
class ContactList;
class ConversationViews;
class CuePlayer;
class DesktopAlert;
class DesktopNotifications;
class Options;
class QLabel;
class QPushButton;
class QWidget;
namespace wire {
struct Action;
}

// The handler of received texts: each text that the connection's framing hands on (one read
// in legacy framing, one netstring after the server's offer) is one command, run through the
// fixed order of tests (wire::parse); each action found is carried out in turn by the part
// it concerns.
// Also the picture transfer and the alert for private messages (the desktop's notification
// or the own pop-up).
class Dispatcher : public QObject {
    Q_OBJECT
public:
    struct Controls {
        QPushButton* acceptFileButton = nullptr; // sSpeedButton2
        QLabel* picture = nullptr;               // ImagePrev
    };
    Dispatcher(const Options& options, Connection& connection, ConversationViews& views,
               Composer& composer, ContactList& contacts, BanState& ban, CuePlayer& cues,
               const Controls& controls, QWidget* window);

    bool receivingPicture() const { return receiving_; }
    // The largest picture taken; a larger announcement closes the connection.
    static constexpr qint32 kMaxPicture = 32 * 1024 * 1024;
    QByteArray pictureBuffer() const { return buffer_; }
    // The desktop alert (DesktopAlert1) goes with the window.
    void hideAlert();

signals:
    // The server asked the program to end; the handling that saw it has run to its end.
    void exitRequested();
    // The desktop alert's message was clicked, or the desktop notification's action invoked.
    void alertClicked();
    // A public message, or a private one for the own nick, was shown.
    void chatMessageArrived();

private slots:
    // Every text the connection hands on is one command.
    void onTextReceived(const QByteArray& text);
    void acceptFile();

private:
    void perform(const wire::Action& action, const QString& timeStamp);
    void publicMessage(const QString& sender, const QString& message, const QString& stamp);
    void privateMessage(const QString& sender, const QString& message, const QString& stamp);
    void fileStage();
    // The alert of a private message: the desktop's notification where the option and the
    // desktop allow, else (or when the service turns out to be missing) the own pop-up.
    void raiseAlert(const QString& title, const QString& text);

    const Options& options_;
    Connection& connection_;
    ConversationViews& views_;
    Composer& composer_;
    ContactList& contacts_;
    BanState& ban_;
    CuePlayer& cues_;
    Controls c_;
    QWidget* window_ = nullptr;
    DesktopAlert* alert_ = nullptr;
    DesktopNotifications* notifications_ = nullptr;
    bool exitRequested_ = false;
    bool receiving_ = false;
    qint32 expectedSize_ = 0;
    QByteArray buffer_;
};
