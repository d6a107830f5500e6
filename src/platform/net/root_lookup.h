#pragma once
// The server certificate check against a table of root certificates, for
// the HTTP client's OpenSSL connections. Parsing every root for every
// connection costs more than a megabyte of heap that the process keeps;
// here a chain's issuer is looked up by the hash of its name, and only a
// root with that hash is parsed, when a chain needs it.
#include <span>

#include "platform/net/trusted_root.h"

namespace zavo::net {

// Whether the OpenSSL 3 that libcurl loaded has every function used here.
// Ask after http_library_ready(): OpenSSL comes with libcurl.
bool tls_library_ready();

// Makes the connection context `ssl_ctx` (an OpenSSL SSL_CTX) find issuers
// in `roots` besides its own store; `roots` must outlive the context. False
// when the process has no OpenSSL 3 to do it with (libcurl loads it).
bool attach_root_lookup(void* ssl_ctx, const std::span<const TrustedRoot>* roots);

}  // namespace zavo::net
