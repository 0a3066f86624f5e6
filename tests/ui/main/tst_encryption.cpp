// The program's encrypted chat against a local server in the test that offers "#Qtls":
// the answer and the handshake, trust on first use, the system's store, a refused downgrade,
// a changed key refused and then accepted, the lock on the status panel, and a TLS failure.

#include "testsupport.h"

#include "core/netstring.h"
#include "platform/clientsocket.h"
#include "platform/richview.h"
#include "support/delayproxy.h"
#include "support/testcertificates.h"
#include "ui/main/connection.h"
#include "ui/main/connectionsecurity.h"
#include "ui/main/mainwindow.h"
#include "ui/options/optionsdialog.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

namespace {

// Milliseconds, and a ceiling rather than a pause: every wait here returns as soon as its
// condition holds, so the length costs time only when a test fails.
constexpr int kWait = 20000;

// A chat server with one client at a time on an unbuffered QSslSocket: it can offer
// encryption, take the client's answer without the hello behind it, and go on encrypted.
class TlsChatServer : public QTcpServer {
public:
    // Port 0 lets the system choose a free port. It is bound from construction on, so a test can
    // work out pinName() and preset a pin before the program starts.
    TlsChatServer() { listen(QHostAddress::LocalHost, 0); }

    // Also called for a reconnect: it moves client to the next connection and empties received, so
    // checks on the earlier connection's bytes must come before it. The wait runs the event loop,
    // which both ends need because they share this thread.
    bool waitForClient() {
        if (!QTest::qWaitFor([&] { return hasPendingConnections(); }, kWait))
            return false;
        client = qobject_cast<QSslSocket*>(nextPendingConnection());
        received.clear();
        connect(client, &QSslSocket::readyRead, this, [this] {
            // While an offer is out, the bytes stay in the socket for offerTls() to count and
            // read. Taken here, the answer would end up in received and the wait for five bytes
            // would time out.
            if (!offering_)
                received += client->readAll();
        });
        return client;
    }
    // "#Qtls", then the answer and the handshake with the pair's certificate.
    bool offerTls(const TestCertificates::Pair& pair) {
        offering_ = true;
        client->write("#Qtls");
        client->flush();
        // "#Qtls" is five bytes, and exactly five are read: the client's hello may already be
        // right behind them and has to stay in the socket for the TLS engine.
        const bool answered =
            QTest::qWaitFor([&] { return client->bytesAvailable() >= 5; }, kWait) &&
            client->read(5) == "#Qtls";
        // Reset before the result is looked at, so that recording resumes on failure too, and
        // before the handshake, so that the first decrypted bytes reach received.
        offering_ = false;
        if (!answered)
            return false;
        // The certificate and key have to be in place before startServerEncryption(), since the
        // handshake presents them.
        client->setLocalCertificate(pair.certificate());
        client->setPrivateKey(pair.key());
        client->startServerEncryption();
        return QTest::qWaitFor([&] { return client->isEncrypted(); }, kWait);
    }
    void send(const QByteArray& bytes) {
        client->write(bytes);
        client->flush();
    }
    // Asks for the nick and waits for the program's answer as bob.
    bool askNick() {
        send("#N");
        return waitForBytes("#Nbob");
    }
    // Searches everything received on this connection, not just what is new. A test expecting the
    // same bytes a second time must clear received first.
    bool waitForBytes(const QByteArray& bytes) {
        return QTest::qWaitFor([&] { return received.contains(bytes); }, kWait);
    }
    // A client already destroyed counts as closed, which the QPointer shows by turning null.
    bool waitForClose() {
        return QTest::qWaitFor(
            [&] { return !client || client->state() == QAbstractSocket::UnconnectedState; }, kWait);
    }

    // The name under which the program remembers this server's key.
    QString pinName() const {
        return ConnectionSecurity::pinName(QStringLiteral("127.0.0.1"), serverPort());
    }

    QPointer<QSslSocket> client;
    QByteArray received;

protected:
    // The default implementation would queue a plain QTcpSocket, and the cast in waitForClient()
    // would then yield null. The socket is a child of the server, so it lives no longer than the
    // server does.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite | QIODevice::Unbuffered);
        addPendingConnection(socket);
    }

private:
    bool offering_ = false;
};

// A server that greets every connection by itself, for the automatic reconnection: either
// in clear text with the nick request, as a server that no longer encrypts, or with the
// offer of encryption and the given certificate.
class GreetingServer : public QTcpServer {
public:
    explicit GreetingServer(const TestCertificates::Pair* pair) : pair_(pair) {
        listen(QHostAddress::LocalHost, 0);
    }
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                    QIODevice::ReadWrite | QIODevice::Unbuffered);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        if (!pair_) {
            socket->write("#N");
            return;
        }
        socket->write("#Qtls");
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            if (socket->isEncrypted() || socket->mode() != QSslSocket::UnencryptedMode ||
                socket->bytesAvailable() < 5)
                return;
            socket->read(5);
            socket->setLocalCertificate(pair_->certificate());
            socket->setPrivateKey(pair_->key());
            socket->startServerEncryption();
        });
    }

private:
    const TestCertificates::Pair* pair_;
};

// A server whose offers wait 300 ms for their answer and then go on in clear text: after
// "#Qtls" its framing offer, after that (or after "#Qnetstring" alone) the legacy nick
// request. An answer that comes late still counts: "#Qtls" starts the handshake and the
// connection starts over inside it; "#Qnetstring" switches and asks for the nick again as a
// netstring. What the client sends in netstrings is collected.
class LateAnswerServer : public QTcpServer {
public:
    LateAnswerServer(bool tls, const TestCertificates::Pair* pair) : tls_(tls), pair_(pair) {
        listen(QHostAddress::LocalHost, 0);
    }
    QList<QByteArray> framed;
    bool encrypted = false;

protected:
    void incomingConnection(qintptr descriptor) override {
        socket_ = new QSslSocket(this);
        socket_->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite | QIODevice::Unbuffered);
        connect(socket_, &QSslSocket::readyRead, this, [this] { onRead(); });
        connect(socket_, &QSslSocket::encrypted, this, [this] {
            encrypted = true;
            offer(netstring::framingOffer());
        });
        offer(tls_ ? QByteArray("#Qtls") : netstring::framingOffer());
        QTimer::singleShot(300, this, [this] {
            if (state_ == State::Offered && tls_) {
                socket_->write(netstring::framingOffer()); // in clear: the answer is late
                QTimer::singleShot(300, this, [this] {
                    if (state_ == State::Offered)
                        socket_->write("#N");
                });
            } else if (state_ == State::Offered) {
                socket_->write("#N");
            }
        });
    }

private:
    enum class State { Offered, Handshaking, Framing, Framed };
    void offer(const QByteArray& text) {
        socket_->write(text);
        // Offered: the first offer waits for its answer; Framing: the offer inside TLS.
        state_ = encrypted ? State::Framing : State::Offered;
    }
    void onRead() {
        if (state_ == State::Offered && tls_ && !encrypted) {
            if (socket_->bytesAvailable() < 5 || socket_->peek(5) != "#Qtls")
                return;
            socket_->read(5);
            state_ = State::Handshaking;
            socket_->setLocalCertificate(pair_->certificate());
            socket_->setPrivateKey(pair_->key());
            socket_->startServerEncryption();
            return;
        }
        if (state_ == State::Handshaking)
            return;
        buffer_ += socket_->readAll();
        if (state_ == State::Framing || state_ == State::Offered) {
            if (!buffer_.startsWith(netstring::framingOffer()))
                return;
            buffer_.remove(0, netstring::framingOffer().size());
            state_ = State::Framed;
            socket_->write(netstring::encode("#N"));
        }
        netstring::Decoder decoder(1 << 20);
        decoder.feed(buffer_);
        QList<QByteArray> payloads;
        while (decoder.hasPayload())
            payloads << decoder.takePayload();
        framed = payloads;
    }

    const bool tls_;
    const TestCertificates::Pair* pair_;
    QPointer<QSslSocket> socket_;
    State state_ = State::Offered;
    QByteArray buffer_;
};

// The same text form the program stores as a pin and shows in its questions and tooltip, so tests
// can compare it directly.
QString fingerprintOf(const TestCertificates::Pair& pair) {
    return ClientSocket::fingerprintText(pair.fingerprint());
}

QString encryptionText() {
    return control<QLabel>("LabelEncryption")->text();
}

// Opens the program's chat connection to server as bob; true once the server has it.
bool openTo(TlsChatServer& server) {
    // True means only that the TCP connection has arrived. Whether it is encrypted depends on what
    // the test sends first: offerTls() or a plain command.
    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(server.serverPort());
    chatSocket()->open();
    return server.waitForClient();
}

} // namespace

class TestEncryption : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstUseIsPinnedAndShown_data();
    void firstUseIsPinnedAndShown();
    void serverThatStopsEncryptingIsRefused_data();
    void serverThatStopsEncryptingIsRefused();
    void changedKeyIsRefusedUntilAccepted_data();
    void changedKeyIsRefusedUntilAccepted();
    void verifiedRenewalReplacesThePinSilently();
    void netstringsInsideTheEncryption();
    void oneQuestionWhileReconnecting_data();
    void oneQuestionWhileReconnecting();
    void failureMidChatIsAnError();
    void certificateForAnotherNameAsksFirst_data();
    void certificateForAnotherNameAsksFirst();
    void redirectAwayFromEncryptionAsks_data();
    void redirectAwayFromEncryptionAsks();
    void pinHoldsForTheAddressUnderAnotherName();
    void lateAnswersOverASlowPath_data();
    void lateAnswersOverASlowPath();
    void serverThatNeverHandshakesIsNamed();

private:
    TestCertificates certs_;
};

void TestEncryption::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY2(certs_.make(), qPrintable(certs_.error()));
}

// Runs before every test and every data row, ahead of the ProgramFixture each test creates.
void TestEncryption::init() {
    // The test authority is the whole trust store.
    qputenv("SSL_CERT_FILE", certs_.authorityFile.toLocal8Bit());
    // OpenSSL also looks for authorities in a directory; pointing it at a missing one keeps the
    // system's certificates out of the verification.
    qputenv("SSL_CERT_DIR", certs_.folder().toLocal8Bit() + "/no-such-folder");
}

void TestEncryption::firstUseIsPinnedAndShown_data() {
    QTest::addColumn<int>("certificate"); // 0 self-signed, 1 verified, 2 self-signed with markup
    QTest::addColumn<QString>("names");   // what the tip says it is for ("": not said)
    QTest::newRow("self-signed: trusted on first use")
        << 0 << QStringLiteral("localhost, 127.0.0.1");
    QTest::newRow("verified by the store") << 1 << QString();
    QTest::newRow("a name that looks like markup")
        << 2 << QStringLiteral("localhost, 127.0.0.1, <b>x</b>.test");
}

void TestEncryption::firstUseIsPinnedAndShown() {
    QFETCH(int, certificate);
    QFETCH(QString, names);
    const TestCertificates::Pair& pair = certificate == 0   ? certs_.self
                                         : certificate == 1 ? certs_.trusted
                                                            : certs_.markup;
    ProgramFixture program;
    program.start();
    TlsChatServer server;
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(pair));
    QVERIFY(server.askNick());
    QCOMPARE(server.received, QByteArray("#Nbob"));
    QVERIFY(chatSocket()->isEncrypted());
    QVERIFY(program.boxes.isEmpty());

    const QString pinName = server.pinName();
    QCOMPARE(program.storedSetting(pinName), fingerprintOf(pair));
    QVERIFY(control<QWidget>("Panel3")->isVisible());
    QCOMPARE(encryptionText(), QStringLiteral("Соединение зашифровано"));
    // The tip names what the server's certificate says: it is rich text with all of it
    // escaped, never left to Qt's guess, so that nothing in a name is taken for markup.
    const QString tip = control<QLabel>("LabelEncryption")->toolTip();
    QVERIFY2(Qt::mightBeRichText(tip), qPrintable(tip));
    QTextDocument reading;
    reading.setHtml(tip);
    const QString shown = reading.toPlainText();
    QVERIFY2(shown.contains(fingerprintOf(pair)), qPrintable(shown));
    // A key pinned on first use says what its certificate is.
    if (!names.isEmpty())
        QVERIFY2(shown.contains(QStringLiteral("Сертификат самоподписанный, для %1, "
                                               "действителен до %2.")
                                    .arg(names, pair.certificate().expiryDate().toUTC().toString(
                                                    QStringLiteral("dd.MM.yyyy")))),
                 qPrintable(shown));
    QCOMPARE(control<QLabel>("ImageEncryption")->toolTip(), tip);
    QVERIFY(!control<QLabel>("ImageEncryption")->pixmap().isNull());

    server.client->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(!chatSocket()->isOpen(), kWait);
    QVERIFY(!control<QLabel>("LabelEncryption")->isVisible());
}

void TestEncryption::serverThatStopsEncryptingIsRefused_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("refused") << false;
    QTest::newRow("accepted: clear text from now on") << true;
}

void TestEncryption::serverThatStopsEncryptingIsRefused() {
    QFETCH(bool, accept);
    TlsChatServer server;
    const QString pinName = server.pinName();
    ProgramFixture program;
    program.presetSetting(pinName, fingerprintOf(certs_.self));
    program.acceptQuestions = accept;
    program.start();
    QVERIFY(openTo(server));
    // With a pin preset, a first command other than the offer is enough to raise the question.
    server.send("#N");
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Сервер перестал шифровать соединение"));
    QVERIFY(program.boxes[0].text.contains(fingerprintOf(certs_.self)));
    // The connection is dropped whichever way the question is answered; accepting leads to a new
    // connection instead of continuing this one.
    QVERIFY(server.waitForClose());
    // The nick never went out.
    QVERIFY(!server.received.contains("#N"));

    if (!accept) {
        QVERIFY(!chatSocket()->isOpen());
        QCOMPARE(program.storedSetting(pinName), fingerprintOf(certs_.self));
        return;
    }
    // Accepted: the pin is gone and the same server is connected again, in clear text.
    QVERIFY(program.storedSetting(pinName).isNull());
    // The program reconnects by itself; the test does not open the socket again.
    QVERIFY(server.waitForClient());
    QVERIFY(server.askNick());
    QCOMPARE(encryptionText(), QStringLiteral("Соединение не зашифровано"));
}

void TestEncryption::changedKeyIsRefusedUntilAccepted_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("refused") << false;
    QTest::newRow("accepted") << true;
}

void TestEncryption::changedKeyIsRefusedUntilAccepted() {
    QFETCH(bool, accept);
    TlsChatServer server;
    const QString pinName = server.pinName();
    const QString oldPin = fingerprintOf(certs_.self);
    const QString newPin = fingerprintOf(certs_.selfAgain);
    ProgramFixture program;
    program.presetSetting(pinName, oldPin);
    program.acceptQuestions = accept;
    program.start();
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.selfAgain));
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Ключ сервера изменился"));
    QVERIFY(program.boxes[0].text.contains(oldPin));
    QVERIFY(program.boxes[0].text.contains(newPin));
    QVERIFY(server.waitForClose());
    // The handshake succeeded, yet no command followed it: the key is judged before anything is
    // sent.
    QVERIFY(server.received.isEmpty());

    if (!accept) {
        QVERIFY(!chatSocket()->isOpen());
        QCOMPARE(program.storedSetting(pinName), oldPin);
        return;
    }
    QCOMPARE(program.storedSetting(pinName), newPin);
    QVERIFY(server.waitForClient());
    QVERIFY(server.offerTls(certs_.selfAgain));
    QVERIFY(server.askNick());
    // Still the one box from the first connection: the new pin matches, so the reconnect asks
    // nothing.
    QCOMPARE(program.boxes.size(), 1);
    QCOMPARE(encryptionText(), QStringLiteral("Соединение зашифровано"));
}

// A renewed certificate that verifies for the host replaces the remembered key without a
// question.
void TestEncryption::verifiedRenewalReplacesThePinSilently() {
    TlsChatServer server;
    const QString pinName = server.pinName();
    ProgramFixture program;
    program.presetSetting(pinName, fingerprintOf(certs_.trusted));
    program.start();
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.renewed));
    QVERIFY(server.askNick());
    QVERIFY(program.boxes.isEmpty());
    QCOMPARE(program.storedSetting(pinName), fingerprintOf(certs_.renewed));
}

// Inside the encryption the connection starts over: the framing offer is taken there. The
// server's close right behind a burst comes after every netstring of it: all are handled
// before the disconnected handling, which writes them into the history.
void TestEncryption::netstringsInsideTheEncryption() {
    ProgramFixture program;
    program.start();
    TlsChatServer server;
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.trusted));
    server.send(netstring::framingOffer());
    QVERIFY(server.waitForBytes(netstring::framingOffer()));
    server.received.clear();
    server.send(netstring::encode("#N"));
    QVERIFY(server.waitForBytes(netstring::encode("#Nbob")));
    server.send(netstring::encode("#Malice;one") + netstring::encode("#Malice;two"));
    auto* memo = control<RichView>("Memo1");
    QVERIFY(memo);
    QTRY_VERIFY_WITH_TIMEOUT(memo->toPlainText().contains(QStringLiteral("two")), kWait);
    QVERIFY(memo->toPlainText().contains(QStringLiteral("one")));

    server.send(netstring::encode("#Malice;three") + netstring::encode("#Malice;four") +
                netstring::encode("#Malice;five"));
    server.client->close();
    QTRY_COMPARE_WITH_TIMEOUT(control<QLabel>("LabelStatus")->text(), QStringLiteral("Разьединено"),
                              kWait);
    QFile history(program.folder() + QStringLiteral("/History/bob.txt"));
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QString written = QString::fromLatin1(history.readAll());
    for (const QString& text :
         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
          QStringLiteral("four"), QStringLiteral("five")})
        QVERIFY2(written.contains(QStringLiteral("alice")) && written.contains(text),
                 qPrintable(written));
}

void TestEncryption::failureMidChatIsAnError() {
    ProgramFixture program;
    program.start();
    TlsChatServer server;
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.trusted));
    QVERIFY(server.askNick());
    // Bytes past the engine: a record that does not decrypt.
    const QByteArray forged = QByteArray::fromHex("1703030020") + QByteArray(32, 'x');
    QCOMPARE(
        ::write(int(server.client->socketDescriptor()), forged.constData(), size_t(forged.size())),
        ssize_t(forged.size()));
    QTRY_VERIFY_WITH_TIMEOUT(!program.boxes.isEmpty(), kWait);
    QVERIFY2(program.boxes.last().text.contains(QStringLiteral("сбой защищённого соединения")),
             qPrintable(program.boxes.last().text));
    QVERIFY(!chatSocket()->isOpen());
    QVERIFY(!control<QLabel>("LabelEncryption")->isVisible());
    // The connection had been established: its end stays on the panel with the cause.
    QVERIFY(control<QWidget>("Panel3")->isVisible());
    QCOMPARE(control<QLabel>("LabelStatus")->text(),
             QStringLiteral("Разьединено: сбой защищённого соединения (11002)"));
}

void TestEncryption::oneQuestionWhileReconnecting_data() {
    QTest::addColumn<bool>("changedKey");
    QTest::newRow("encryption dropped") << false;
    QTest::newRow("key changed") << true;
}

// With "Держать связь" on, the question about the server stays the only box while it is
// open, however many reconnection ticks pass; "Не подключаться" then pauses the reconnection
// until the user connects by hand, and the status line says so.
void TestEncryption::oneQuestionWhileReconnecting() {
    QFETCH(bool, changedKey);
    GreetingServer server(changedKey ? &certs_.selfAgain : nullptr);
    ProgramFixture program;
    program.presetSetting(
        ConnectionSecurity::pinName(QStringLiteral("127.0.0.1"), server.serverPort()),
        fingerprintOf(certs_.self));
    program.holdBoxes = true;
    program.start();
    auto* timer = control<QTimer>("TimerAutoConnect");
    timer->setInterval(20);
    control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->setChecked(true);
    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(server.serverPort());

    // Six ticks, the 30 seconds of the real interval, with the question open.
    int ticks = 0;
    int mostOpen = 0;
    int connectionsWhileAsked = 0;
    QObject::connect(timer, &QTimer::timeout, &server, [&] {
        mostOpen = std::max(mostOpen, program.openBoxCount());
        if (program.openBoxCount() > 0 && ++ticks == 6) {
            connectionsWhileAsked = server.connections;
            program.acceptOpenBoxes(); // "Не подключаться"
        }
        // A pile of questions is closed at once, so that the test ends.
        if (program.openBoxCount() > 1)
            program.acceptOpenBoxes();
    });
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 6 && program.openBoxCount() == 0, kWait);
    QCOMPARE(mostOpen, 1);
    QCOMPARE(connectionsWhileAsked, 1);
    QCOMPARE(program.boxes.size(), 1);
    QCOMPARE(program.boxes[0].title, changedKey
                                         ? QStringLiteral("Ключ сервера изменился")
                                         : QStringLiteral("Сервер перестал шифровать соединение"));

    // Paused: six more ticks make no attempt; the option stays on.
    const int ticksBefore = ticks;
    QObject::disconnect(timer, nullptr, &server, nullptr);
    QObject::connect(timer, &QTimer::timeout, &server, [&] { ++ticks; });
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksBefore + 6, kWait);
    QCOMPARE(server.connections, 1);
    QCOMPARE(program.boxes.size(), 1);
    QVERIFY(control<QCheckBox>(optionsDialog(), "CheckBoxAutoConnect")->isChecked());
    QVERIFY(control<QWidget>("Panel3")->isVisible());
    const QString status = control<QLabel>("LabelStatus")->text();
    QVERIFY2(status.startsWith(QStringLiteral("Автоматическое переподключение приостановлено")),
             qPrintable(status));
    QVERIFY(status.contains(changedKey ? QStringLiteral("ключ сервера изменился")
                                       : QStringLiteral("перестал шифровать")));

    // A connection by hand asks again.
    program.holdBoxes = false;
    answerConnectDialog(server.serverPort(), QStringLiteral("bob"));
    control<QToolButton>("Button2")->click();
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 2, kWait);
}

void TestEncryption::certificateForAnotherNameAsksFirst_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("refused") << false;
    QTest::newRow("accepted") << true;
}

// A first use pins without asking only a certificate for the server's own name.
void TestEncryption::certificateForAnotherNameAsksFirst() {
    QFETCH(bool, accept);
    ProgramFixture program;
    program.acceptQuestions = accept;
    program.start();
    TlsChatServer server;
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.otherName));
    server.send("#N");
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Сертификат для другого имени"));
    QVERIFY(program.boxes[0].text.contains(QStringLiteral("elsewhere.test")));
    QVERIFY(program.boxes[0].text.contains(fingerprintOf(certs_.otherName)));
    QVERIFY(server.waitForClose());
    QVERIFY(!server.received.contains("#N"));
    if (!accept) {
        QVERIFY(program.storedSetting(server.pinName()).isNull());
        QVERIFY(!chatSocket()->isOpen());
        return;
    }
    QCOMPARE(program.storedSetting(server.pinName()), fingerprintOf(certs_.otherName));
    QVERIFY(server.waitForClient());
    QVERIFY(server.offerTls(certs_.otherName));
    QVERIFY(server.askNick());
    QCOMPARE(program.boxes.size(), 1);
}

void TestEncryption::redirectAwayFromEncryptionAsks_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("refused") << false;
    QTest::newRow("accepted: clear text at the target") << true;
}

// "#R" from an encrypted server to one that speaks clear text (another address of the
// machine, the same port) is a downgrade: asked before the nick goes out.
void TestEncryption::redirectAwayFromEncryptionAsks() {
    QFETCH(bool, accept);
    TlsChatServer server;
    QTcpServer target;
    QVERIFY(target.listen(QHostAddress(QStringLiteral("127.0.0.2")), server.serverPort()));
    QList<QByteArray> toTarget; // per connection
    connect(&target, &QTcpServer::newConnection, &target, [&] {
        QTcpSocket* socket = target.nextPendingConnection();
        const qsizetype index = toTarget.size();
        toTarget.append(QByteArray());
        connect(socket, &QTcpSocket::readyRead, socket,
                [&, socket, index] { toTarget[index] += socket->readAll(); });
        socket->write("#N");
    });
    ProgramFixture program;
    program.acceptQuestions = accept;
    program.start();
    QVERIFY(openTo(server));
    QVERIFY(server.offerTls(certs_.self));
    QVERIFY(server.askNick());
    server.send("#R127.0.0.2");
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Сервер перестал шифровать соединение"));
    QVERIFY(program.boxes[0].text.contains(QStringLiteral("127.0.0.2")));
    if (!accept) {
        QTRY_VERIFY(!chatSocket()->isOpen());
        pump(100);
        QCOMPARE(toTarget, QList<QByteArray>{QByteArray()});
        return;
    }
    // The nick goes out only on the connection made after the answer.
    QTRY_COMPARE_WITH_TIMEOUT(toTarget.size(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(toTarget[1], QByteArray("#Nbob"), kWait);
    QCOMPARE(toTarget[0], QByteArray());
    QCOMPARE(encryptionText(), QStringLiteral("Соединение не зашифровано"));
    QCOMPARE(program.boxes.size(), 1);
}

// "localhost" and "127.0.0.1" of one port are one server: the key pinned for one holds for
// the other, so the same machine under another name cannot speak clear text unasked.
void TestEncryption::pinHoldsForTheAddressUnderAnotherName() {
    GreetingServer clear(nullptr);
    ProgramFixture program;
    program.presetSetting(
        ConnectionSecurity::pinName(QStringLiteral("127.0.0.1"), clear.serverPort()),
        fingerprintOf(certs_.self));
    program.start();
    QByteArray sent;
    connect(&clear, &QTcpServer::newConnection, &clear, [&] {
        for (QTcpSocket* socket : clear.findChildren<QTcpSocket*>())
            connect(
                socket, &QTcpSocket::readyRead, socket, [&, socket] { sent += socket->readAll(); },
                Qt::UniqueConnection);
    });
    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("localhost"));
    chatSocket()->setPort(clear.serverPort());
    chatSocket()->open();
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Сервер перестал шифровать соединение"));
    QVERIFY(program.boxes[0].text.contains(fingerprintOf(certs_.self)));
    QTRY_VERIFY(!chatSocket()->isOpen());
    QVERIFY(!sent.contains("#N"));
}

void TestEncryption::lateAnswersOverASlowPath_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("delay"); // ms each way
    for (const int delay : {100, 250, 450, 700}) {
        QTest::addRow("encrypted, %d ms", delay) << true << delay;
        QTest::addRow("framed, %d ms", delay) << false << delay;
    }
}

// Behind a slow path the answer to an offer reaches the server after it went on in clear
// text: the program skips the clear commands before the first record of the handshake, and
// takes a legacy nick request that comes before the first netstring. Encrypted and framed
// every time.
void TestEncryption::lateAnswersOverASlowPath() {
    QFETCH(bool, tls);
    QFETCH(int, delay);
    LateAnswerServer server(tls, &certs_.self);
    DelayProxy proxy(server.serverPort(), delay);
    QVERIFY(proxy.isListening());
    ProgramFixture program;
    program.start();
    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(proxy.port());
    chatSocket()->open();
    QTRY_VERIFY_WITH_TIMEOUT(server.framed.contains("#Nbob"), kWait);
    QCOMPARE(server.encrypted, tls);
    QCOMPARE(chatSocket()->isEncrypted(), tls);
    QVERIFY(chatSocket()->isOpen());
    QVERIFY2(program.boxes.isEmpty(), qPrintable(program.boxes.value(0).text));
}

// A server that offers encryption and then never finishes the handshake is named as such.
void TestEncryption::serverThatNeverHandshakesIsNamed() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    connect(&silent, &QTcpServer::newConnection, &silent,
            [&] { silent.nextPendingConnection()->write("#Qtls"); });
    ProgramFixture program;
    program.start();
    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("127.0.0.1"));
    chatSocket()->setPort(silent.serverPort());
    chatSocket()->open();
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, ClientSocket::kHandshakeTimeoutMs + kWait);
    QVERIFY2(program.boxes[0].text.startsWith(QStringLiteral("Сервер не ответил на шифрование")),
             qPrintable(program.boxes[0].text));
    QCOMPARE(control<QLabel>("LabelStatus")->text(),
             QStringLiteral("Сервер не ответил на шифрование. Соединение закрыто."));
    QVERIFY(!chatSocket()->isOpen());
}

QTEST_MAIN(TestEncryption)
#include "tst_encryption.moc"
