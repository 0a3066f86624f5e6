#pragma once

// Certificates for tests of encrypted connections, made at test time with the openssl command
// line in a temporary folder: a private test authority (to be placed in the trust store with
// SSL_CERT_FILE), two server certificates it signed for localhost and 127.0.0.1 (different
// keys), one it signed for another name, two self-signed ones for localhost and 127.0.0.1
// (different keys), and one self-signed that also names a host in markup.
#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

class TestCertificates {
public:
    struct Pair {
        QString certFile;
        QString keyFile;
        QSslCertificate certificate() const {
            const QList<QSslCertificate> list = QSslCertificate::fromPath(certFile);
            return list.isEmpty() ? QSslCertificate() : list.first();
        }
        QSslKey key() const {
            QFile file(keyFile);
            if (!file.open(QIODevice::ReadOnly))
                return {};
            return QSslKey(file.readAll(), QSsl::Ec);
        }
        // The SHA-256 digest of the certificate's DER bytes.
        QByteArray fingerprint() const { return certificate().digest(QCryptographicHash::Sha256); }
    };

    // Makes every file; false (with error() saying why) when openssl fails.
    bool make() {
        if (!dir_.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString sans = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        if (!run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "30",
                  "-subj", "/CN=Tolvane Test Authority", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"}))
            return false;
        if (!signedPair(QStringLiteral("server"), sans, trusted) ||
            !signedPair(QStringLiteral("renewed"), sans, renewed) ||
            !signedPair(QStringLiteral("complete"),
                        sans + QStringLiteral("\ncrlDistributionPoints=URI:http://localhost/ca.crl"
                                              "\nkeyUsage=critical,digitalSignature"
                                              "\nextendedKeyUsage=serverAuth"),
                        complete) ||
            !signedPair(QStringLiteral("other"),
                        QStringLiteral("subjectAltName=DNS:elsewhere.test"), otherName) ||
            !selfSigned(QStringLiteral("self"), sans, self) ||
            !selfSigned(QStringLiteral("self2"), sans, selfAgain) ||
            !selfSigned(QStringLiteral("markup"), sans + QStringLiteral(",DNS:<b>x</b>.test"),
                        markup))
            return false;
        authorityFile = path("ca.pem");
        // An empty store: nothing verifies against it.
        QFile empty(path("empty.pem"));
        if (!empty.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write empty.pem"));
        emptyStoreFile = empty.fileName();
        return true;
    }

    QString error() const { return error_; }
    QString folder() const { return dir_.path(); }

    QString authorityFile;
    QString emptyStoreFile;
    Pair trusted; // signed by the authority for localhost and 127.0.0.1
    Pair renewed; // the same, another key
    // The same, with what a scanner looks for in a server's certificate: the address of its
    // revocation list and the usage of a server's key.
    Pair complete;
    Pair otherName; // signed by the authority for elsewhere.test only
    Pair self;      // self-signed for localhost and 127.0.0.1
    Pair selfAgain; // the same, another key
    Pair markup;    // self-signed for localhost, 127.0.0.1 and a name that looks like markup

private:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
    QString path(const QString& name) const { return dir_.filePath(name); }

    bool fail(const QString& why) {
        error_ = why;
        return false;
    }

    bool run(const QStringList& args) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), args);
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0)
            return fail(
                QStringLiteral("openssl %1: %2")
                    .arg(args.join(QLatin1Char(' ')), QString::fromLocal8Bit(openssl.readAll())));
        return true;
    }

    bool signedPair(const QString& name, const QString& extension, Pair& pair) {
        pair.certFile = path(name + QStringLiteral(".pem"));
        pair.keyFile = path(name + QStringLiteral(".key"));
        const QString extFile = path(name + QStringLiteral(".ext"));
        QFile ext(extFile);
        if (!ext.open(QIODevice::WriteOnly) || ext.write(extension.toLatin1() + "\n") < 0)
            return fail(QStringLiteral("cannot write %1").arg(extFile));
        ext.close();
        return run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", pair.keyFile, "-out", path(name + QStringLiteral(".csr")), "-subj",
                    "/CN=" + name}) &&
               run({"x509", "-req", "-in", path(name + QStringLiteral(".csr")), "-CA",
                    path("ca.pem"), "-CAkey", path("ca.key"), "-CAcreateserial", "-days", "30",
                    "-extfile", extFile, "-out", pair.certFile});
    }

    bool selfSigned(const QString& name, const QString& extension, Pair& pair) {
        pair.certFile = path(name + QStringLiteral(".pem"));
        pair.keyFile = path(name + QStringLiteral(".key"));
        return run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", pair.keyFile, "-out", pair.certFile, "-days", "30",
                    "-subj", "/CN=localhost", "-addext", extension});
    }

    QTemporaryDir dir_;
    QString error_;
};
