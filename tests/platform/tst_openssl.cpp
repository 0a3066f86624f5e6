// OpenSSL is loaded by the platform layer at its first use, not when the program starts: the
// test links only the platform layer, as the program does, and looks at what is mapped.
// The encrypted connections themselves are tested with the socket (tst_clientsockettls).
#include <QFile>
#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {
bool mapped(const char* library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}
} // namespace

class tst_OpenSsl : public QObject {
    Q_OBJECT

private slots:
    void loadedAtFirstUse() {
        QVERIFY(!mapped("libssl.so"));
        QVERIFY(!mapped("libcrypto.so"));

        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        QVERIFY(context);
        QVERIFY(mapped("libssl.so"));
        QVERIFY(mapped("libcrypto.so"));
        SSL* ssl = SSL_new(context);
        QVERIFY(ssl);
        SSL_set_connect_state(ssl);
        // No transport yet: the handshake asks for one, as the library's own would.
        QCOMPARE(SSL_do_handshake(ssl), -1);
        SSL_free(ssl);
        SSL_CTX_free(context);

        // The error queue works through the same table, the raising macro included.
        ERR_clear_error();
        ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
        const unsigned long error = ERR_get_error();
        QCOMPARE(ERR_GET_REASON(error), SSL_R_BAD_LENGTH);
        char text[256] = {};
        ERR_error_string_n(error, text, sizeof text);
        QVERIFY2(QByteArray(text).contains("bad length"), text);
        QCOMPARE(ERR_get_error(), 0ul);
    }
};

QTEST_GUILESS_MAIN(tst_OpenSsl)
#include "tst_openssl.moc"
