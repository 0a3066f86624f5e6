// The program's windows against the real tolvane-server offering encryption: the program
// takes the offer, joins encrypted and is seen by a clear client in the same room; the same
// address with another key that does not verify is refused before the nick goes out.

#include <QLabel>
#include <QSslSocket>
#include <QTest>

#include <memory>

#include "platform/clientsocket.h"
#include "serverprocess.h"
#include "support/testcertificates.h"
#include "testsupport.h"
#include "ui/main/connection.h"
#include "ui/main/connectionsecurity.h"
#include "ui/main/mainwindow.h"

namespace {
constexpr int kWait = 20000;
}

class TestServerTlsProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programJoinsEncryptedAndPinsTheKey();

private:
    TestCertificates certs_;
};

void TestServerTlsProgram::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY2(certs_.make(), qPrintable(certs_.error()));
    qputenv("SSL_CERT_FILE", certs_.authorityFile.toLocal8Bit());
    qputenv("SSL_CERT_DIR", certs_.folder().toLocal8Bit() + "/no-such-folder");
}

void TestServerTlsProgram::programJoinsEncryptedAndPinsTheKey() {
    ProgramFixture program;
    program.start();
    auto server = std::make_unique<ServerProcess>(
        QStringList{"--tls-cert", certs_.trusted.certFile, "--tls-key", certs_.trusted.keyFile});
    QVERIFY(server->ok());
    const quint16 port = server->chatPort;

    RawClient carol(port);
    QCOMPARE(carol.next(kWait), QByteArray("#N"));
    QVERIFY(carol.sawEncryptionOffer);
    carol.send("#NCarol");
    QCOMPARE(carol.next(), QByteArray("#V"));
    carol.send("#R1.6");
    QVERIFY(carol.nextStarting("#L", kWait).startsWith("#L"));

    mainWindow()->connection().setNick(QStringLiteral("bob"));
    chatSocket()->setHost(QStringLiteral("localhost"));
    chatSocket()->setPort(port);
    chatSocket()->open();
    QVERIFY(!carol.nextStarting("#UCarol;bob;", kWait).isEmpty());
    QVERIFY(chatSocket()->isEncrypted());
    QVERIFY(chatSocket()->peerVerified());
    QCOMPARE(control<QLabel>("LabelEncryption")->text(), QStringLiteral("Соединение зашифровано"));
    const QString pinName = ConnectionSecurity::pinName(QStringLiteral("localhost"), port);
    QCOMPARE(program.storedSetting(pinName),
             ClientSocket::fingerprintText(certs_.trusted.fingerprint()));

    // A message of the encrypted program reaches the clear client.
    mainWindow()->connection().send(QStringLiteral("#Mbob;secret text, привет"));
    QCOMPARE(carol.nextStarting("#M", kWait), w(QStringLiteral("#Mbob;secret text, привет")));

    // The same address, now with a self-signed key: refused, and the user asked.
    mainWindow()->connection().closeSocket();
    server.reset();
    server = std::make_unique<ServerProcess>(QStringList{"--port", QString::number(port),
                                                         "--tls-cert", certs_.self.certFile,
                                                         "--tls-key", certs_.self.keyFile});
    QVERIFY(server->ok());
    chatSocket()->open();
    QTRY_COMPARE_WITH_TIMEOUT(program.boxes.size(), 1, kWait);
    QCOMPARE(program.boxes[0].title, QStringLiteral("Ключ сервера изменился"));
    QVERIFY(!chatSocket()->isOpen());
    RawClient dave(port);
    QCOMPARE(dave.next(kWait), QByteArray("#N"));
    dave.send("#NDave");
    QCOMPARE(dave.next(), QByteArray("#V"));
    dave.send("#R1.6");
    // bob never joined the second room.
    QCOMPARE(dave.nextStarting("#U", kWait), QByteArray("#UDave;"));
}

QTEST_MAIN(TestServerTlsProgram)
#include "tst_server_tlsprogram.moc"
