#pragma once

#include "platform/clientsocket.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

class QLabel;
class QWidget;

// The encryption of the chat connection as the user meets it.
//
// A server's key is trusted when its certificate verifies against the system's store for
// the host name; otherwise on first use. Either way its SHA-256 fingerprint is remembered
// for the host and port in the settings store (a certificate that verifies replaces the
// remembered one silently: a renewed certificate). Once a host and port has spoken TLS, a
// connection to it that offers no encryption, or whose certificate neither matches the
// remembered fingerprint nor verifies, is closed before the nick goes out, and a question
// says which and lets the user accept the change; then the connection is made again.
//
// While connected the status panel shows the lock and "Соединение зашифровано" or
// "Соединение не зашифровано"; the tool tip gives the fingerprint.
class ConnectionSecurity : public QObject {
    Q_OBJECT
public:
    ConnectionSecurity(ClientSocket& socket, QLabel* image, QLabel* text, QWidget* window);

    // Called with each received text before it is handled: false when the connection has
    // been refused (it is closed already, and the text must not be handled). The first
    // text of a connection in clear text is where a downgrade shows.
    bool admit();

    // The value name of the remembered fingerprint of host:port in the settings store.
    static QString pinName(const QString& host, int port);
    // The remembered fingerprint of host:port, or of the address it went to.
    static QString pinned(const QString& host, int port, const QHostAddress& address);

    // The next connection was sent by a server that was encrypting (a redirect): in clear
    // text it is refused before the nick goes out, unless the user accepts it. A connection
    // the user starts clears it.
    void requireEncryption(bool on) { requireEncryption_ = on; }
    // What a certificate is, in a sentence: self-signed or not, for which names, until when.
    static QString describe(const ClientSocket::Certificate& certificate);

    // A question about the server's key is open. There is never more than one: a
    // connection that would need another while one is open is closed without asking.
    bool asking() const { return asking_; }

signals:
    // The user accepted the server's change: the same server is to be connected again.
    void reconnectRequested();
    // The user declined the server's change; reason says what changed, for the status line.
    void declined(const QString& reason);

private:
    void onConnected();
    void onEncrypted();
    void showState(bool encrypted, const QString& fingerprint, bool verified,
                   const QString& certificate = QString());
    QStringList pinNames() const;
    void remember(const QString& fingerprint);
    void forget();
    enum class Answer { GoAhead, HoldBack, NotAsked };
    // Closes the connection and asks, unless a question is open already.
    Answer closeAndAsk(const QString& text, const QString& title, const QString& goAhead);

    ClientSocket& socket_;
    QLabel* image_;
    QLabel* text_;
    QWidget* window_;
    bool decided_ = false; // this connection's first text has been admitted
    bool asking_ = false;
    bool requireEncryption_ = false;
};
