#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>

// The chat server's certificate and private key for encrypted connections.
struct TlsIdentity {
    QSslCertificate certificate;
    QList<QSslCertificate> chain; // certificates after the first in the file (intermediates)
    QSslKey key;

    bool isNull() const { return certificate.isNull() || key.isNull(); }

    // Reads a PEM certificate file (the server's certificate first, then any intermediates)
    // and a PEM private key (RSA or EC, not encrypted). False with error set when either
    // cannot be read or the key does not belong to the certificate.
    static bool load(const QString& certFile, const QString& keyFile, TlsIdentity* identity,
                     QString* error);

    // The certificate kept in folder (tls-cert.pem, tls-key.pem), made self-signed for
    // hostNames (the first is its common name; each a DNS name or an IP address) when the
    // folder has neither file yet, or when newIdentity asks for a new one. The key file is
    // readable by the server's user only. A kept identity is refused (false, with the reason
    // and what to do) when a file is a symbolic link, when the key can be read by others, or
    // when only one of the two files is there: making a new key silently would make every
    // client that knows the old one see a changed key.
    static bool loadOrMake(const QString& folder, const QStringList& hostNames, bool newIdentity,
                           TlsIdentity* identity, QString* error);

    // The chat port's TLS settings with this identity: TLS 1.2 or newer, and only suites with
    // forward secrecy and authenticated encryption (TLS 1.3's, and ECDHE with AES-GCM or
    // ChaCha20-Poly1305 under TLS 1.2); no plain key exchange, no CBC, no pre-shared keys.
    QSslConfiguration serverConfiguration() const;

    // The same from the files' contents (the names are for the messages).
    static bool fromPem(const QByteArray& certPem, const QByteArray& keyPem,
                        const QString& certFile, const QString& keyFile, TlsIdentity* identity,
                        QString* error);

    static QString certFileName() { return QStringLiteral("tls-cert.pem"); }
    static QString keyFileName() { return QStringLiteral("tls-key.pem"); }
};
