#pragma once

#include <QSslCertificate>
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
    // hostNames (the first is its common name) when the folder has none yet. The key file is
    // readable by the server's user only.
    static bool loadOrMake(const QString& folder, const QStringList& hostNames,
                           TlsIdentity* identity, QString* error);

    static QString certFileName() { return QStringLiteral("tls-cert.pem"); }
    static QString keyFileName() { return QStringLiteral("tls-key.pem"); }
};
