#pragma once

// A raw chat client that takes every offer the way the program does on a slow path:
// it answers "#Qtls", starts its TLS handshake at once (OpenSSL over memory buffers, any
// certificate taken), and skips the server's clear-text commands that arrive before the
// first TLS record (those start with "#", a record with the byte 0x16). Inside, it answers
// the framing offer and takes a legacy "#N" that comes before the first netstring as the
// nick request, so it joins whether each answer reached the server in time or late. Against
// a server without encryption it takes the framing offer in clear text the same way.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

#include "core/netstring.h"

class OfferTakingClient : public QObject {
public:
    explicit OfferTakingClient(quint16 port, const QString& fromAddress = {}) {
        ctx_.reset(SSL_CTX_new(TLS_client_method()));
        SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
        connect(&socket, &QTcpSocket::readyRead, this, [this] { onRead(socket.readAll()); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { failed = !encrypted; });
        if (!fromAddress.isEmpty())
            socket.bind(QHostAddress(fromAddress));
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // Offers only these TLS 1.2 suites (OpenSSL's names), to see which the server takes.
    void offerOnly(const QByteArray& suites) {
        SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx_.get(), suites.constData());
    }
    bool waitForHandshake(int timeout) {
        return QTest::qWaitFor([&] { return encrypted || failed; }, timeout) && encrypted;
    }
    // Joins with nick once asked: "#N" from the server (legacy before the first netstring,
    // or framed), then the version.
    void joinAs(const QByteArray& nick) { nick_ = nick; }
    bool waitForJoin(int timeout) {
        return QTest::qWaitFor([&] { return joined || failed; }, timeout) && joined;
    }
    // One command inside the encryption, in the framing in use.
    void send(const QByteArray& command) {
        sendInside(framed ? netstring::encode(command) : command);
    }

    QTcpSocket socket;
    bool encrypted = false;     // the handshake is done
    bool framed = false;        // the framing offer was taken inside
    bool joined = false;        // the roster came after the nick and the version
    bool failed = false;        // the handshake failed
    QByteArray suite;           // the suite the server chose
    QByteArray skippedClear;    // clear text dropped before the first TLS record
    QList<QByteArray> commands; // inside, one command each

private:
    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
        void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    };

    void onRead(QByteArray bytes) {
        if (plain_) {
            onInside(bytes);
            return;
        }
        if (!ssl_) {
            clear_ += bytes;
            if (clear_.startsWith(netstring::framingOffer())) {
                plain_ = true;
                bytes = clear_;
                clear_.clear();
                onInside(bytes);
                return;
            }
            if (!clear_.startsWith("#Qtls"))
                return;
            // The answer, and the handshake right behind it, in one write as the program does.
            startTls();
            bytes = clear_.mid(5);
            clear_.clear();
        }
        if (!sawRecord_) {
            const qsizetype record = bytes.indexOf('\x16');
            skippedClear += bytes.left(record < 0 ? bytes.size() : record);
            if (record < 0)
                return;
            bytes.remove(0, record);
            sawRecord_ = true;
        }
        BIO_write(SSL_get_rbio(ssl_.get()), bytes.constData(), int(bytes.size()));
        pumpTls();
    }

    void startTls() {
        ssl_.reset(SSL_new(ctx_.get()));
        SSL_set_bio(ssl_.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
        SSL_set_connect_state(ssl_.get());
        socket.write("#Qtls");
        pumpTls();
    }

    void pumpTls() {
        if (!encrypted && !failed) {
            const int r = SSL_do_handshake(ssl_.get());
            if (r == 1) {
                encrypted = true;
                suite = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_.get()));
            } else if (const int e = SSL_get_error(ssl_.get(), r);
                       e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                failed = true;
                ERR_clear_error();
            }
        }
        if (encrypted) {
            char buffer[16384];
            int n = 0;
            while ((n = SSL_read(ssl_.get(), buffer, sizeof buffer)) > 0)
                onInside(QByteArray(buffer, n));
        }
        flushTls();
    }

    void flushTls() {
        BIO* out = SSL_get_wbio(ssl_.get());
        char buffer[16384];
        int n = 0;
        while ((n = BIO_read(out, buffer, sizeof buffer)) > 0)
            socket.write(buffer, n);
    }

    void sendInside(const QByteArray& bytes) {
        if (plain_) {
            socket.write(bytes);
            return;
        }
        SSL_write(ssl_.get(), bytes.constData(), int(bytes.size()));
        flushTls();
    }

    void onInside(QByteArray bytes) {
        if (!framed && !heardInside_ && bytes.startsWith(netstring::framingOffer())) {
            heardInside_ = true;
            bytes.remove(0, netstring::framingOffer().size());
            sendInside(netstring::framingOffer());
            framed = true;
            if (bytes.isEmpty())
                return;
        }
        heardInside_ = true;
        if (framed) {
            // A legacy "#N" sent before the server saw the answer comes before any netstring.
            while (!sawNetstring_ && bytes.startsWith("#N")) {
                commands << QByteArray("#N");
                bytes.remove(0, 2);
            }
            if (!bytes.isEmpty())
                sawNetstring_ = true;
            decoder_.feed(bytes);
            while (decoder_.hasPayload())
                commands << decoder_.takePayload();
        } else {
            commands << bytes;
        }
        for (; handled_ < commands.size(); ++handled_) {
            const QByteArray& c = commands[handled_];
            if (c == "#N" && !askedNick_ && !nick_.isEmpty()) {
                askedNick_ = true;
                send("#N" + nick_);
            } else if (c == "#V") {
                send("#R1.6");
            } else if (c.startsWith("#U") && askedNick_) {
                joined = true;
            }
        }
    }

    std::unique_ptr<SSL_CTX, SslFree> ctx_;
    std::unique_ptr<SSL, SslFree> ssl_;
    QByteArray clear_;
    bool plain_ = false; // no encryption offered
    bool sawRecord_ = false;
    bool heardInside_ = false;
    bool sawNetstring_ = false;
    bool askedNick_ = false;
    qsizetype handled_ = 0;
    QByteArray nick_;
    netstring::Decoder decoder_{1 << 20};
};
