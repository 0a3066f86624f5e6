// OpenSSL for the chat socket, loaded when the first connection is encrypted instead of when
// the program starts. Merely loading libcrypto costs about 1.5 MiB of resident memory (its
// relocations and symbol tables) and some start-up time, and most sessions never encrypt.
//
// The program is not linked with libssl or libcrypto: each OpenSSL function the socket
// calls is defined here with the signature of its header, and calls the library's own,
// found with dlopen/dlsym on the first call of any of them. Where a process has linked
// OpenSSL itself (a test), these definitions stand in front of the library's; they still
// reach the library's own functions, since a lookup through the library's handle searches
// that library and its dependencies only. When the libraries cannot be loaded every
// function fails the way OpenSSL reports a failure (no context, no object, an error code),
// so the socket reports that encryption failed.
//
// A new OpenSSL call in the socket needs its line below: without it the program does not
// link.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <cstdarg>

namespace {

struct Libraries {
    void* crypto = nullptr;
    void* ssl = nullptr;
};

// Loaded once, by whichever thread comes first.
const Libraries& libraries() {
    static const Libraries loaded = [] {
        Libraries l;
        l.crypto = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        l.ssl = l.crypto ? dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
        return l;
    }();
    return loaded;
}

template <typename Function> Function resolve(const char* name) {
    const Libraries& l = libraries();
    void* found = l.ssl ? dlsym(l.ssl, name) : nullptr;
    if (!found && l.crypto)
        found = dlsym(l.crypto, name);
    return reinterpret_cast<Function>(found); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

} // namespace

// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
#define LAZY(ret, name, params, args, failed)                                                      \
    extern "C" ret name params {                                                                   \
        static const auto real = resolve<decltype(&name)>(#name);                                  \
        return real ? real args : (failed);                                                        \
    }
#define LAZY_VOID(name, params, args)                                                              \
    extern "C" void name params {                                                                  \
        static const auto real = resolve<decltype(&name)>(#name);                                  \
        if (real)                                                                                  \
            real args;                                                                             \
    }
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

LAZY(const unsigned char*, ASN1_STRING_get0_data, (const ASN1_STRING* x), (x), nullptr)
LAZY(int, ASN1_STRING_length, (const ASN1_STRING* x), (x), 0)
LAZY(int, ASN1_TIME_to_tm, (const ASN1_TIME* s, struct tm* tm), (s, tm), 0)
LAZY(int, BIO_free, (BIO * a), (a), 0)
LAZY(BIO*, BIO_new, (const BIO_METHOD* type), (type), nullptr)
LAZY(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen), 0)
LAZY(const BIO_METHOD*, BIO_s_mem, (), (), nullptr)
LAZY(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen), 0)
LAZY_VOID(ERR_clear_error, (), ())
LAZY_VOID(ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
LAZY(unsigned long, ERR_get_error, (), (), 0)
LAZY_VOID(ERR_new, (), ())
LAZY_VOID(ERR_set_debug, (const char* file, int line, const char* func), (file, line, func))
LAZY(const EVP_MD*, EVP_sha256, (), (), nullptr)
LAZY_VOID(GENERAL_NAMES_free, (GENERAL_NAMES * a), (a))
LAZY(int, OPENSSL_sk_num, (const OPENSSL_STACK* a0), (a0), 0)
LAZY(void*, OPENSSL_sk_value, (const OPENSSL_STACK* a0, int a1), (a0, a1), nullptr)
LAZY(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg), 0)
LAZY_VOID(SSL_CTX_free, (SSL_CTX * a0), (a0))
LAZY(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth), nullptr)
LAZY(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx), 0)
LAZY_VOID(SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
          (ctx, mode, callback))
LAZY(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg), 0)
LAZY(int, SSL_do_handshake, (SSL * s), (s), 0)
LAZY_VOID(SSL_free, (SSL * ssl), (ssl))
LAZY(X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl), nullptr)
LAZY(X509*, SSL_get1_peer_certificate, (const SSL* s), (s), nullptr)
LAZY(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code), 0)
LAZY(long, SSL_get_verify_result, (const SSL* ssl), (ssl), X509_V_ERR_UNSPECIFIED)
LAZY(SSL*, SSL_new, (SSL_CTX * ctx), (ctx), nullptr)
LAZY(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num), 0)
LAZY_VOID(SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
LAZY_VOID(SSL_set_connect_state, (SSL * s), (s))
LAZY(int, SSL_shutdown, (SSL * s), (s), 0)
LAZY(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num), 0)
LAZY(const SSL_METHOD*, TLS_client_method, (), (), nullptr)
LAZY(int, X509_NAME_get_text_by_NID, (const X509_NAME* name, int nid, char* buf, int len),
     (name, nid, buf, len), 0)
LAZY(int, X509_VERIFY_PARAM_set1_host,
     (X509_VERIFY_PARAM * param, const char* name, size_t namelen), (param, name, namelen), 0)
LAZY(int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc),
     (param, ipasc), 0)
LAZY_VOID(X509_VERIFY_PARAM_set_hostflags, (X509_VERIFY_PARAM * param, unsigned int flags),
          (param, flags))
LAZY(int, X509_check_host,
     (X509 * x, const char* chk, size_t chklen, unsigned int flags, char** peername),
     (x, chk, chklen, flags, peername), 0)
LAZY(int, X509_check_ip_asc, (X509 * x, const char* ipasc, unsigned int flags), (x, ipasc, flags),
     0)
LAZY(int, X509_check_issued, (X509 * issuer, X509* subject), (issuer, subject),
     X509_V_ERR_UNSPECIFIED)
LAZY(int, X509_digest, (const X509* data, const EVP_MD* type, unsigned char* md, unsigned int* len),
     (data, type, md, len), 0)
LAZY_VOID(X509_free, (X509 * a), (a))
LAZY(const ASN1_TIME*, X509_get0_notAfter, (const X509* x), (x), nullptr)
LAZY(void*, X509_get_ext_d2i, (const X509* x, int nid, int* crit, int* idx), (x, nid, crit, idx),
     nullptr)
LAZY(X509_NAME*, X509_get_subject_name, (const X509* a), (a), nullptr)
LAZY(const char*, X509_verify_cert_error_string, (long n), (n), "")

// ERR_raise's last step takes a format and its arguments; the library's form with a va_list
// carries them on.
extern "C" void ERR_set_error(int lib, int reason, const char* fmt, ...) {
    static const auto real = resolve<void (*)(int, int, const char*, va_list)>("ERR_vset_error");
    if (!real)
        return;
    va_list args;
    va_start(args, fmt);
    real(lib, reason, fmt, args);
    va_end(args);
}
