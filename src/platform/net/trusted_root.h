#pragma once
#include <span>
#include <string_view>

namespace zavo::net {

// A root certificate (PEM) and the hash of its subject name, as OpenSSL's
// X509_NAME_hash_ex gives it (what "openssl x509 -subject_hash" prints).
struct TrustedRoot {
    unsigned long subject_hash;
    std::string_view pem;
};

// The built-in public root certificates, fixed when the program was built.
std::span<const TrustedRoot> builtin_roots();

}  // namespace zavo::net
