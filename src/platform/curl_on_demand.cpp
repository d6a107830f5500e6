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
#include <dlfcn.h>

#include <cstdarg>

#include "platform/log.h"

namespace zavo::http {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";  // the ABI these headers describe

struct Curl {
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(dlsym(library, name));
    return slot != nullptr;
}

Curl open_curl() {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        log::error(log::kHttpTarget, "cannot load {}: {}", kLibrary, dlerror());
        return {};
    }
    Curl curl;
    if (bind(library, "curl_global_init", curl.global_init) && bind(library, "curl_easy_init", curl.easy_init) &&
        bind(library, "curl_easy_cleanup", curl.easy_cleanup) && bind(library, "curl_easy_setopt", curl.easy_setopt) &&
        bind(library, "curl_easy_perform", curl.easy_perform) &&
        bind(library, "curl_easy_strerror", curl.easy_strerror))
        return curl;
    log::error(log::kHttpTarget, "{} lacks a function: {}", kLibrary, dlerror());
    return {};  // the library stays open: unloading TLS libraries is not safe
}

// Every function is bound or none is, so checking one is enough.
const Curl& curl() {
    static const Curl loaded = open_curl();
    return loaded;
}

}  // namespace
}  // namespace zavo::http

using zavo::http::curl;

extern "C" {

CURLcode curl_global_init(long flags) { return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().easy_init ? curl().easy_init() : nullptr; }

// A handle exists only when the library was bound.
void curl_easy_cleanup(CURL* handle) {
    if (handle) curl().easy_cleanup(handle);
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

const char* curl_easy_strerror(CURLcode code) {
    return curl().easy_strerror ? curl().easy_strerror(code) : "the HTTP library could not be loaded";
}

// The value's type follows from the option's number range, as libcurl itself
// reads it; the name is in parentheses because curl.h may make it a macro.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = curl().easy_setopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = curl().easy_setopt(handle, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
    else
        code = curl().easy_setopt(handle, option, va_arg(args, void*));
    va_end(args);
    return code;
}

}  // extern "C"
