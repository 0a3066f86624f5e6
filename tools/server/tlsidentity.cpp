/*
 * Loads, checks or creates the certificate and private key a server presents over TLS, and turns
 * them into a Qt TLS configuration. Every route ends in fromPem(), which fills the identity only
 * after the certificate parses, the key parses and the two belong together. loadOrMake() first
 * judges the two state files by their lstat modes, then either reads them or has OpenSSL make a
 * new pair, which is written to disk before it is parsed back. Failures return false with a
 * message in *error, so error must point to a string.
 */
#include "tlsidentity.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "statefile.h"

namespace {

// Takes the oldest entry of this thread's OpenSSL error queue, which is usually the root cause,
// and drops the rest so that a later failure does not report them.
QString openSslReason() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("unknown OpenSSL failure");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

bool readFile(const QString& path, QByteArray* bytes, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

QString systemError(const QString& path, int err) {
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

// A file of the state folder, read without following a symbolic link.
bool readStateFile(const QString& path, QByteArray* bytes, QString* error) {
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. That also
    // covers a link put there after loadOrMake() looked at the mode.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        *error = err == ELOOP ? QStringLiteral("%1 is a symbolic link: files of the state folder "
                                               "are never followed")
                                    .arg(path)
                              : systemError(path, err);
        return false;
    }
    QFile file;
    // With AutoCloseHandle the QFile closes fd when it goes out of scope; only a failed open
    // leaves that to the code below.
    const bool ok = file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (!ok) {
        ::close(fd);
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// What lstat says of path: 0 when it is missing, otherwise its mode.
mode_t modeOf(const QString& path) {
    // lstat describes a link itself, not its target, which the S_ISLNK test in loadOrMake()
    // depends on. The mode includes the file type bits, so an existing file with permissions 000
    // still gives a value other than 0.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// Writes bytes to path, created (or replaced) with the given mode whatever the umask.
bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    // The old file was unlinked, and O_EXCL demands that this open creates a new one: if something
    // appears at the path in between, the call fails instead of writing into it.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The umask can strip bits from the mode given to open: 0644 under umask 077 creates 0600.
    // fchmod then sets the exact mode, before any byte is written.
    const bool ok = fd >= 0 && ::fchmod(fd, mode) == 0 && statefile::writeAndSync(fd, bytes);
    // Kept now because close() may overwrite errno before the message is built.
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
    return ok;
}

// The pointer leads into the BIO's own memory; QByteArray copies the bytes, so the result outlives
// the BIO.
QByteArray takeBio(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// How long a made certificate is valid: the longest that clients which check it accept.
constexpr long kValidDays = 825;

// A new EC P-256 key and a self-signed certificate for the names, valid kValidDays, as PEM.
bool makeSelfSigned(const QStringList& hostNames, QByteArray* certPem, QByteArray* keyPem,
                    QString* error) {
    // Entries left by earlier OpenSSL calls would otherwise be reported by fail() as the reason
    // here.
    ERR_clear_error();
    const auto fail = [&] {
        *error = QStringLiteral("cannot make a certificate: %1").arg(openSslReason());
        return false;
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return fail();

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return fail();
    // With the top bit clear the encoded integer needs no leading zero byte, so it stays within 16
    // bytes: a first byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f; // a positive number
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serialNumber(
        BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    if (!serialNumber || !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())))
        return fail();
    X509_set_version(cert.get(), X509_VERSION_3);
    // Starting an hour in the past lets clients whose clocks run slightly behind accept a
    // certificate made just now. The end is counted from now: 825 * 24 * 3600 = 71,280,000
    // seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key.get()) != 1)
        return fail();

    const QByteArray commonName = hostNames.value(0, QStringLiteral("localhost")).toUtf8();
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.constData()),
                                   int(commonName.size()), -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return fail();

    QStringList alternatives;
    for (const QString& host : hostNames) {
        const QString entry = QHostAddress(host).isNull() ? QStringLiteral("DNS:") + host
                                                          : QStringLiteral("IP:") + host;
        if (!alternatives.contains(entry))
            alternatives << entry;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    const QByteArray sans = alternatives.join(QLatin1Char(',')).toUtf8();
    // The array holds a raw pointer into sans, which must therefore live until the loop is done.
    const std::pair<int, const char*> extensions[] = {
        {NID_subject_alt_name, sans.constData()},
        {NID_basic_constraints, "critical,CA:FALSE"},
        // An EC key signs the handshake; it never enciphers a key.
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, "serverAuth"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        if (!ext)
            return fail();
        // X509_add_ext stores a copy, so ext is freed here whether or not the call succeeded,
        // ahead of the check.
        const int added = X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
        if (added != 1)
            return fail();
    }
    // The signature covers all fields and extensions, so nothing in the certificate may change
    // after this.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return fail();

    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
    // The null cipher writes the key unencrypted, as fromPem() needs: it has no passphrase to
    // give.
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return fail();
    *certPem = takeBio(certBio.get());
    *keyPem = takeBio(keyBio.get());
    return true;
}

// Compares the key with the first certificate in certPem only, the same one fromPem() stores as
// the server's own. Input that does not parse counts as no match.
bool keyMatches(const QByteArray& certPem, const QByteArray& keyPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(certPem.constData(), int(certPem.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())), BIO_free);
    if (!certBio || !keyBio)
        return false;
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    const bool matches = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    // Failed parsing leaves entries in the error queue, which must not surface in a later message.
    ERR_clear_error();
    return matches;
}

} // namespace

// For files named by the caller: unlike the state folder's files in loadOrMake(), links are
// followed and the key's mode is not looked at.
bool TlsIdentity::load(const QString& certFile, const QString& keyFile, TlsIdentity* identity,
                       QString* error) {
    QByteArray certPem;
    QByteArray keyPem;
    if (!readFile(certFile, &certPem, error) || !readFile(keyFile, &keyPem, error))
        return false;
    return fromPem(certPem, keyPem, certFile, keyFile, identity, error);
}

bool TlsIdentity::fromPem(const QByteArray& certPem, const QByteArray& keyPem,
                          const QString& certFile, const QString& keyFile, TlsIdentity* identity,
                          QString* error) {
    const QList<QSslCertificate> certs = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (certs.isEmpty()) {
        *error = QStringLiteral("%1: no PEM certificate").arg(certFile);
        return false;
    }
    QSslKey key;
    // QSslKey must be told the algorithm and is null when the key is of another kind, so each is
    // tried until one parses.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("%1: no PEM private key (RSA or EC, not encrypted)").arg(keyFile);
        return false;
    }
    // The key must be the certificate's: the handshake would fail with every client.
    if (!keyMatches(certPem, keyPem)) {
        *error = QStringLiteral("%1 is not the key of %2").arg(keyFile, certFile);
        return false;
    }
    identity->certificate = certs.first();
    identity->chain = certs.mid(1);
    identity->key = key;
    return true;
}

bool TlsIdentity::loadOrMake(const QString& folder, const QStringList& hostNames, bool newIdentity,
                             TlsIdentity* identity, QString* error) {
    const QDir dir(folder);
    const QString certFile = dir.filePath(certFileName());
    const QString keyFile = dir.filePath(keyFileName());
    const mode_t certMode = modeOf(certFile);
    const mode_t keyMode = modeOf(keyFile);
    // Checked ahead of newIdentity, so a link is refused even when both files are about to be
    // replaced.
    for (const auto& [path, mode] : {std::pair{certFile, certMode}, std::pair{keyFile, keyMode}})
        if (S_ISLNK(mode)) {
            *error = QStringLiteral("%1 is a symbolic link: files of the state folder are never "
                                    "followed")
                         .arg(path);
            return false;
        }
    const QString orNew = QStringLiteral(
        "; or start once with --new-identity to make a new key (every client that knows the "
        "old one will then ask its user)");
    // True when exactly one file exists. With newIdentity the leftover does not matter, since both
    // are written again.
    if (!newIdentity && (certMode != 0) != (keyMode != 0)) {
        *error =
            QStringLiteral("%1 is missing while %2 is there: restore it%3")
                .arg(certMode == 0 ? certFile : keyFile, certMode == 0 ? keyFile : certFile, orNew);
        return false;
    }
    // 077 covers all group and other bits: 0640 & 077 is 040 and is refused, 0600 & 077 is 0 and
    // passes. The message shows the mode as four octal digits, such as 0640.
    if (!newIdentity && keyMode != 0 && (keyMode & 077) != 0) {
        *error = QStringLiteral("%1 can be read by other users (mode %2): the key may be known; "
                                "make it readable by the server's user only (chmod 600)%3")
                     .arg(keyFile)
                     .arg(keyMode & 0777, 4, 8, QLatin1Char('0'))
                     .arg(orNew);
        return false;
    }
    if (!newIdentity && certMode != 0 && keyMode != 0) {
        QByteArray certPem;
        QByteArray keyPem;
        if (!readStateFile(certFile, &certPem, error) || !readStateFile(keyFile, &keyPem, error))
            return false;
        return fromPem(certPem, keyPem, certFile, keyFile, identity, error);
    }

    // Reached only when neither file was found or a new identity was asked for.
    QByteArray certPem;
    QByteArray keyPem;
    if (!makeSelfSigned(hostNames, &certPem, &keyPem, error))
        return false;
    // The key first: a certificate without its key is never left behind as if complete.
    if (!writeFile(keyFile, keyPem, 0600, error) || !writeFile(certFile, certPem, 0644, error))
        return false;
    // The new pair goes through the same checks as a kept one, using the bytes just written.
    return fromPem(certPem, keyPem, certFile, keyFile, identity, error);
}

QSslConfiguration TlsIdentity::serverConfiguration() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setLocalCertificateChain(QList<QSslCertificate>{certificate} + chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    // Clients are not asked for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool tls13 = name.startsWith(QLatin1String("TLS_"));
        const bool aead =
            name.contains(QLatin1String("-GCM-")) || name.contains(QLatin1String("CHACHA20"));
        // The name decides. "ECDHE-RSA-AES256-GCM-SHA384" stays, while "ECDHE-RSA-AES128-SHA256"
        // goes, being neither GCM nor ChaCha20. The PSK test is needed on its own, because
        // "ECDHE-PSK-CHACHA20-POLY1305" would pass the rest. Suites keep the order in which Qt
        // lists them.
        if (!name.contains(QLatin1String("PSK")) &&
            (tls13 || (name.startsWith(QLatin1String("ECDHE-")) && aead)))
            ciphers << cipher;
    }
    tls.setCiphers(ciphers);
    return tls;
}
