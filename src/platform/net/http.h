#pragma once
// A small HTTP/1.1 client over libcurl, for the CRM reachability probe and
// the updater. Every request has a deadline; redirects are followed only
// where a request asks for it, and then only to https;
// proxies come from the standard environment variables (http_proxy,
// https_proxy, all_proxy, no_proxy); server certificates are checked
// against the built-in public roots only, never the system's trust store.
//
// Requests block the calling thread: run them on the blocking pool.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/trusted_root.h"
#include "platform/result.h"

namespace zavo::net {

// The error text of a transfer ended by TransferGroup::stop().
inline constexpr std::string_view kStoppedText = "The application is shutting down";

// Transfers that end together. Every client belongs to one group, by default
// the process's own: the exit path stops it, so that no transfer holds up the
// end of the process. Stopping cannot be undone.
class TransferGroup {
public:
    // The group of every client created without a group of its own.
    static const std::shared_ptr<TransferGroup>& process();

    // Ends the group's transfers in progress at once (they fail with
    // kStoppedText) and makes later ones fail before they start. Thread-safe.
    void stop();
    bool stopped() const;

private:
    friend class HttpClient;
    // A transfer waiting on `multi` (a curl multi handle) joins the group;
    // false when the group has already stopped.
    bool enter(void* multi);
    void leave(void* multi);

    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::vector<void*> in_progress_;
};

struct HttpClientOptions {
    // Limit for the whole request: connection, TLS handshake, status and
    // headers together. Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // The roots a server's chain must end in. Only the one that a chain
    // names is read, when a connection needs it; the table must outlive
    // the client.
    std::span<const TrustedRoot> roots = builtin_roots();
    // A PEM file whose certificates are trusted besides the roots;
    // empty for none. Test builds use it for a stub server on loopback.
    std::string extra_ca_path;
    // The group whose stop ends this client's transfers; empty for the
    // process's own.
    std::shared_ptr<TransferGroup> group;
    // Limit for opening the connection (TCP and TLS); zero means none.
    std::chrono::milliseconds connect_timeout{0};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time`
    // ends with the client's error text; a zero time means no such limit.
    // Without it a server that stops sending mid-body holds the request for ever.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{0};
};

// The status line of an answer: 503 and "Service Unavailable".
struct HttpStatus {
    int code = 0;
    std::string reason;

    bool success() const { return code >= 200 && code <= 299; }
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A GET whose answer is handed over as it arrives.
struct HttpRequest {
    std::string url;
    HttpHeaders headers;  // sent as they are ("Accept", ...)
    std::string user_agent;
    // Sees the final status and its header fields (names as sent); false
    // ends the transfer there without reading the body.
    std::function<bool(const HttpStatus&, const HttpHeaders&)> on_head;
    // Sees each block of the body in order; false ends the transfer there
    // (too much, say), and get() then returns the status as if it had ended.
    std::function<bool(std::string_view)> on_block;
    // Redirects followed, to https addresses only; 0 returns a redirect as
    // the final status. More than this many fail the request.
    int max_redirects = 0;
    // The body ends when the server closes the connection (asked for with
    // "Connection: close"), whatever "Content-Length" says: a value that is
    // not a number does not fail the request. on_head still sees the field.
    bool body_until_close = false;
    // Asked between the client's waits (at least once a second) for as long
    // as the transfer runs, body included: a text ends the transfer, which
    // fails with it. For a deadline of the whole transfer, which on_head may
    // move once the size is known.
    std::function<std::optional<std::string>()> overdue;
};

// Whether libcurl opens with every function the client calls; the first
// call (this or any request) opens it for the rest of the process.
bool http_library_ready();

// The redirects a download follows at most.
inline constexpr int kMaxRedirects = 10;

// The value of the first header field named `name` (ASCII case-insensitive).
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

class HttpClient {
public:
    // Fails with a readable text when the trust store cannot be built (an
    // extra certificate file that cannot be read).
    static Result<HttpClient> create(HttpClientOptions options);

    // Sends GET and returns the final status once the headers have arrived;
    // the body is not read. A redirect is returned as it is. Fails with the
    // transfer's error text (no connection, name not resolved, TLS failure,
    // time-out, the group stopped).
    Result<HttpStatus> get_status(const std::string& url) const;

    // Sends GET with the request's header fields and hands the answer to
    // its callbacks. Returns the final status once the body has ended (or
    // on_head stopped it). Fails with the transfer's error text.
    Result<HttpStatus> get(const HttpRequest& request) const;

private:
    HttpClient(HttpClientOptions options, std::shared_ptr<const std::string> extra_trust)
        : options_(std::move(options)), extra_trust_(std::move(extra_trust)) {
        if (!options_.group) options_.group = TransferGroup::process();
    }

    HttpClientOptions options_;
    std::shared_ptr<const std::string> extra_trust_;  // PEM text of the extra certificates, or empty
};

}  // namespace zavo::net
