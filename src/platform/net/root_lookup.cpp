#include "platform/net/root_lookup.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>

#include "platform/shared_library.h"

namespace zavo::net {
namespace {

// OpenSSL is not linked: libcurl brings it in when it is first used, and
// only then can a connection need it. Its functions are bound from the
// libraries libcurl loaded.
// clang-format off
#define ZAVO_LIBSSL_FUNCTIONS(X)    \
    X(SSL_CTX_get_cert_store)
#define ZAVO_LIBCRYPTO_FUNCTIONS(X) \
    X(X509_STORE_set_get_issuer)    \
    X(X509_STORE_set_ex_data)       \
    X(X509_STORE_get_ex_data)       \
    X(CRYPTO_get_ex_new_index)      \
    X(X509_STORE_CTX_get1_issuer)   \
    X(X509_STORE_CTX_get0_store)    \
    X(X509_STORE_add_cert)          \
    X(X509_get_issuer_name)         \
    X(X509_NAME_hash_ex)            \
    X(X509_check_issued)            \
    X(X509_free)                    \
    X(BIO_new_mem_buf)              \
    X(BIO_free)                     \
    X(PEM_read_bio_X509)            \
    X(ERR_set_mark)                 \
    X(ERR_pop_to_mark)
// clang-format on

struct OpenSsl {
    ZAVO_LIBSSL_FUNCTIONS(ZAVO_LIBRARY_SLOT)
    ZAVO_LIBCRYPTO_FUNCTIONS(ZAVO_LIBRARY_SLOT)
    int roots_index = -1;  // where a store keeps its table of roots
};

OpenSsl open_openssl() {
    void* libssl = platform::loaded_library("libssl.so.3");
    void* libcrypto = platform::loaded_library("libcrypto.so.3");
    if (!libssl || !libcrypto) return {};
    OpenSsl f;
    const bool bound = [&f, lib = platform::BoundLibrary(libssl, "libssl.so.3")] {
        return true ZAVO_LIBSSL_FUNCTIONS(ZAVO_LIBRARY_BIND);
    }() && [&f, lib = platform::BoundLibrary(libcrypto, "libcrypto.so.3")] {
        return true ZAVO_LIBCRYPTO_FUNCTIONS(ZAVO_LIBRARY_BIND);
    }();
    if (!bound) return {};
    f.roots_index = f.CRYPTO_get_ex_new_index(CRYPTO_EX_INDEX_X509_STORE, 0, nullptr, nullptr, nullptr, nullptr);
    if (f.roots_index < 0) return {};
    return f;
}

const OpenSsl& openssl() {
    static const OpenSsl bound = open_openssl();
    return bound;
}

X509* parse_root(const OpenSsl& ssl, std::string_view pem) {
    if (pem.size() > INT_MAX) return nullptr;
    BIO* input = ssl.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!input) return nullptr;
    // A root that does not parse is skipped: its errors must not stand
    // for the connection's own.
    ssl.ERR_set_mark();
    X509* root = ssl.PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
    ssl.ERR_pop_to_mark();
    ssl.BIO_free(input);
    return root;
}

// The store's way to find the issuer of `cert` while it builds a chain: the
// store's own certificates first (an extra authority, a root read for an
// earlier chain), then the table's roots whose subject hash is the hash of
// the certificate's issuer name. A root that issued it joins the store.
// Returns 1 with a reference to the issuer, 0 for none, -1 on an error.
int find_issuer(X509** issuer, X509_STORE_CTX* context, X509* cert) {
    const OpenSsl& ssl = openssl();
    const int in_store = ssl.X509_STORE_CTX_get1_issuer(issuer, context, cert);
    if (in_store != 0) return in_store;

    X509_STORE* store = ssl.X509_STORE_CTX_get0_store(context);
    const auto* roots =
        static_cast<const std::span<const TrustedRoot>*>(ssl.X509_STORE_get_ex_data(store, ssl.roots_index));
    if (!roots) return 0;
    int hashed = 0;
    const unsigned long hash = ssl.X509_NAME_hash_ex(ssl.X509_get_issuer_name(cert), nullptr, nullptr, &hashed);
    if (!hashed) return -1;
    for (const TrustedRoot& root : *roots) {
        if (root.subject_hash != hash) continue;
        X509* candidate = parse_root(ssl, root.pem);
        if (!candidate) continue;
        // Same hash is not yet the same name, nor the key that signed.
        if (ssl.X509_check_issued(candidate, cert) == X509_V_OK) {
            ssl.X509_STORE_add_cert(store, candidate);  // takes a reference of its own
            *issuer = candidate;
            return 1;
        }
        ssl.X509_free(candidate);
    }
    return 0;
}

}  // namespace

bool tls_library_ready() { return openssl().roots_index >= 0; }

bool attach_root_lookup(void* ssl_ctx, const std::span<const TrustedRoot>* roots) {
    const OpenSsl& ssl = openssl();
    if (!ssl.SSL_CTX_get_cert_store || !ssl_ctx) return false;
    X509_STORE* store = ssl.SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return false;
    if (!ssl.X509_STORE_set_ex_data(store, ssl.roots_index, const_cast<std::span<const TrustedRoot>*>(roots)))
        return false;
    ssl.X509_STORE_set_get_issuer(store, find_issuer);
    return true;
}

}  // namespace zavo::net
