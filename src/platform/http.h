#pragma once
// A small HTTP/1.1 client over libcurl, for the CRM reachability probe and
// the updater. Every request has a deadline; redirects are never followed;
// proxies come from the standard environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy); server certificates are checked
// against the built-in public roots only, never the system's trust store.
//
// Requests block the calling thread: run them on the blocking pool.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo::http {

// The built-in public root certificates (PEM), fixed when the program was built.
std::string_view builtin_roots();

struct ClientOptions {
    // Limit for the whole request: connection, TLS handshake, status and
    // headers together. Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // A PEM file whose certificates are trusted besides the built-in roots;
    // empty for none. Test builds use it for a stub server on loopback.
    std::string extra_ca_path;
};

// The status line of an answer: 503 and "Service Unavailable".
struct Status {
    int code = 0;
    std::string reason;

    bool success() const { return code >= 200 && code <= 299; }
};

class Client {
public:
    // Fails with a readable text when the trust store cannot be built (an
    // extra certificate file that cannot be read).
    static Result<Client> create(ClientOptions options);

    // Sends GET and returns the final status once the headers have arrived;
    // the body is not read. A redirect is returned as it is. Fails with the
    // transfer's error text (no connection, name not resolved, TLS failure,
    // time-out).
    Result<Status> get_status(const std::string& url) const;

private:
    Client(ClientOptions options, std::shared_ptr<const std::string> trust)
        : options_(std::move(options)), trust_(std::move(trust)) {}

    ClientOptions options_;
    std::shared_ptr<const std::string> trust_;  // PEM text of every trusted root
};

}  // namespace zavo::http
