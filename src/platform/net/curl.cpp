// libcurl, opened on first use.
//
// The HTTP client is first needed after the start page has loaded (the CRM
// probe, then the updater a minute later), but linking libcurl puts it and
// what it pulls in (OpenSSL, LDAP, SASL, SSH, RTMP, GnuTLS: about fifteen
// libraries, ten thousand relocations) on the path to the first page. So the
// program does not link it: this file defines the curl functions the client
// calls, and the first call opens libcurl.so.4 and binds them. A function the
// client starts to use must be added here, or the program does not link.
//
// These definitions stay inside the executable (an executable exports no
// symbol that no linked library asks for), so libcurl's own calls never land
// here.
#include <curl/curl.h>

#include <cstdarg>
#include <type_traits>

#include "platform/net/http.h"
#include "platform/shared_library.h"

namespace zavo::net {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";  // the ABI these headers describe

// The functions the client calls, with their types as curl.h declares
// them. curl_easy_setopt is variadic and bound separately.
#define ZAVO_CURL_FUNCTIONS(X)                                                                                         \
    X(global_init, CURLcode, (long flags), (flags))                                                                    \
    X(easy_init, CURL*, (), ())                                                                                        \
    X(easy_perform, CURLcode, (CURL * handle), (handle))                                                               \
    X(multi_init, CURLM*, (), ())                                                                                      \
    X(multi_cleanup, CURLMcode, (CURLM * multi), (multi))                                                              \
    X(multi_add_handle, CURLMcode, (CURLM * multi, CURL * handle), (multi, handle))                                    \
    X(multi_remove_handle, CURLMcode, (CURLM * multi, CURL * handle), (multi, handle))                                 \
    X(multi_perform, CURLMcode, (CURLM * multi, int* running), (multi, running))                                       \
    X(multi_poll, CURLMcode, (CURLM * multi, struct curl_waitfd * extra, unsigned int count, int timeout, int* ready), \
      (multi, extra, count, timeout, ready))                                                                           \
    X(multi_wakeup, CURLMcode, (CURLM * multi), (multi))                                                               \
    X(multi_info_read, CURLMsg*, (CURLM * multi, int* left), (multi, left))                                            \
    X(slist_append, struct curl_slist*, (struct curl_slist * list, const char* text), (list, text))

struct Curl {
// A type and a parameter list cannot be put in parentheses.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define ZAVO_CURL_SLOT(name, result, parameters, arguments) result(*name) parameters = nullptr;
    ZAVO_CURL_FUNCTIONS(ZAVO_CURL_SLOT)
#undef ZAVO_CURL_SLOT
    void (*easy_cleanup)(CURL*) = nullptr;
    void (*slist_free_all)(struct curl_slist*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    const char* (*multi_strerror)(CURLMcode) = nullptr;
};

// Runs once, inside the guarded initialisation of curl() below. The library
// stays open even when a function is missing: unloading TLS libraries is
// not safe.
Curl open_curl() {
    void* handle = platform::open_library(kLibrary);
    if (!handle) return {};
    const platform::BoundLibrary library(handle, kLibrary);
    Curl curl;
    bool bound = library.bind("curl_easy_cleanup", curl.easy_cleanup) &&
                 library.bind("curl_slist_free_all", curl.slist_free_all) &&
                 library.bind("curl_easy_setopt", curl.easy_setopt) &&
                 library.bind("curl_easy_strerror", curl.easy_strerror) &&
                 library.bind("curl_multi_strerror", curl.multi_strerror);
#define ZAVO_CURL_BIND(name, result, parameters, arguments) bound = bound && library.bind("curl_" #name, curl.name);
    ZAVO_CURL_FUNCTIONS(ZAVO_CURL_BIND)
#undef ZAVO_CURL_BIND
    return bound ? curl : Curl{};
}

// Every function is bound or none is, so checking one is enough.
const Curl& curl() {
    static const Curl loaded = open_curl();
    return loaded;
}

// Without the library every call fails as libcurl fails when out of memory
// or uninitialised: no handle, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR.
template <class R>
R unavailable() {
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, CURLcode>)
        return CURLE_FAILED_INIT;
    else
        return CURLM_INTERNAL_ERROR;
}

}  // namespace

bool http_library_ready() { return curl().easy_init != nullptr; }

}  // namespace zavo::net

using zavo::net::curl;
using zavo::net::unavailable;

extern "C" {

#define ZAVO_CURL_FORWARD(name, result, parameters, arguments) \
    result curl_##name parameters { return curl().name ? curl().name arguments : unavailable<result>(); }
ZAVO_CURL_FUNCTIONS(ZAVO_CURL_FORWARD)
#undef ZAVO_CURL_FORWARD

// A handle exists only when the library was bound.
void curl_easy_cleanup(CURL* handle) {
    if (handle) curl().easy_cleanup(handle);
}

// A list exists only when the library was bound.
void curl_slist_free_all(struct curl_slist* list) {
    if (list) curl().slist_free_all(list);
}

const char* curl_easy_strerror(CURLcode code) {
    return curl().easy_strerror ? curl().easy_strerror(code) : "the HTTP library could not be loaded";
}

const char* curl_multi_strerror(CURLMcode code) {
    return curl().multi_strerror ? curl().multi_strerror(code) : "the HTTP library could not be loaded";
}

// The value's type follows from the option's number range, as libcurl itself
// reads it; the name is in parentheses because curl.h may make it a macro.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    CURLcode code;
    const bool pointer =
        (option >= CURLOPTTYPE_OBJECTPOINT && option < CURLOPTTYPE_FUNCTIONPOINT) || option >= CURLOPTTYPE_BLOB;
    // long and curl_off_t are one type on 64-bit Linux, but not everywhere.
    // NOLINTBEGIN(bugprone-branch-clone)
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = curl().easy_setopt(handle, option, va_arg(args, long));
    else if (pointer)
        code = curl().easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
    else
        code = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    // NOLINTEND(bugprone-branch-clone)
    va_end(args);
    return code;
}

}  // extern "C"
