#include "platform/net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include "platform/net/root_lookup.h"
#include "platform/os/atomic_file.h"
#include "platform/os/descriptors.h"

namespace zavo::net {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr int kPollMs = 1000;  // a stop wakes the wait sooner
// Far beyond any bundle of certificates.
constexpr std::size_t kMaxPemBytes = std::size_t{4} << 20;

Result<std::string> read_pem_file(const std::string& path) {
    auto pem = os::read_file(path, kMaxPemBytes);
    if (!pem) return fail(fmt::format("cannot read certificates from {}: {}", path, pem.error()));
    return pem;
}

// What the header callback learns about the answer.
struct Answer {
    HttpStatus status;
    bool headers_done = false;
};

// "HTTP/1.1 503 Service Unavailable" -> 503, "Service Unavailable".
bool parse_status_line(std::string_view line, HttpStatus& status) {
    if (!line.starts_with("HTTP/")) return false;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return false;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return false;
        code = code * 10 + (line[i] - '0');
    }
    std::string_view reason = line.substr(space + 4);
    if (!reason.empty() && reason.front() == ' ') reason.remove_prefix(1);
    status = HttpStatus{code, std::string(reason)};
    return true;
}

// Called once per header line. The blank line after the final (non-1xx)
// status ends the transfer: the body is never read, so a slow body cannot
// run into the deadline.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        if (answer->status.code >= 200) {
            answer->headers_done = true;
            return 0;  // stop here; curl reports a write error that we expect
        }
        return size * count;  // end of an interim 1xx answer
    }
    parse_status_line(line, answer->status);
    return size * count;
}

size_t drop_body(char*, size_t size, size_t count, void*) { return size * count; }

// Connections are opened close-on-exec, so that no child process keeps them.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl 7.88 makes its wake-up and resolver socket pairs without
// close-on-exec, inside curl_multi_init and curl_multi_perform. Marking what
// each call opened leaves a child started meanwhile only the call's own
// moment to inherit them.
template <class F>
auto marking_new_descriptors(F call) {
    const std::vector<int> before = os::open_descriptors();
    auto result = call();
    os::close_on_exec_since(before);
    return result;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// One easy handle on its own multi handle: the multi handle's wait can be
// woken from another thread, which is how a stop ends a transfer at once.
class Transfer {
public:
    Transfer(CURL* easy, CURLM* multi) : easy_(easy), multi_(multi) { curl_multi_add_handle(multi_, easy_); }
    ~Transfer() { curl_multi_remove_handle(multi_, easy_); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The transfer's own result, or the error text of the multi handle, of a
    // stop or of `overdue`.
    Result<CURLcode> run(const TransferGroup& group,
                         const std::function<std::optional<std::string>()>& overdue = nullptr) {
        for (;;) {
            int running = 0;
            CURLMcode code = marking_new_descriptors([&] { return curl_multi_perform(multi_, &running); });
            if (code != CURLM_OK) return fail(std::string(curl_multi_strerror(code)));
            if (running == 0) return result();
            if (group.stopped()) return fail(std::string(kStoppedText));
            if (overdue)
                if (auto late = overdue()) return fail(std::move(*late));
            code = curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
            if (code != CURLM_OK) return fail(std::string(curl_multi_strerror(code)));
        }
    }

private:
    CURLcode result() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) return message->data.result;
        return CURLE_OK;
    }

    CURL* easy_;
    CURLM* multi_;
};

// Called by libcurl with each connection's OpenSSL context.
CURLcode attach_roots(CURL*, void* ssl_ctx, void* roots) {
    return attach_root_lookup(ssl_ctx, static_cast<const std::span<const TrustedRoot>*>(roots)) ? CURLE_OK
                                                                                                : CURLE_SSL_CERTPROBLEM;
}

// Where a transfer's server certificate may lead: the roots, and the extra
// certificates (PEM, empty for none).
struct Trust {
    const std::span<const TrustedRoot>* roots;
    const std::string* extra;
};

void configure(CURL* h, const std::string& url, std::chrono::milliseconds timeout, Trust trust, Answer* answer,
               char* error_text) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    // Only our roots: no bundle file, no certificate directory of the system.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    if (!trust.extra->empty()) {
        curl_blob extra{const_cast<char*>(trust.extra->data()), trust.extra->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &extra);  // copies the blob's description
    }
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, attach_roots);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust.roots);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's own CONNECT answer is not the server's status.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, drop_body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket);
}

// What a streaming GET learns as its answer arrives.
struct Streaming {
    const HttpRequest* request = nullptr;
    int redirects_left = 0;
    HttpStatus status;
    HttpHeaders headers;
    bool head_seen = false;
    bool stopped_by_caller = false;  // on_head or on_block said stop
};

// "Name: value" -> the pair, spaces around the value trimmed.
void add_header_field(std::string_view line, HttpHeaders& headers) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

bool followed_redirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

size_t on_stream_header(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Streaming*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (stream->head_seen) return size * count;  // trailers
    if (line.empty()) {
        if (stream->status.code < 200) return size * count;  // end of an interim 1xx answer
        // A redirect that curl follows is not the answer: the next one is.
        if (followed_redirect(stream->status.code) && stream->redirects_left > 0 &&
            find_header(stream->headers, "Location")) {
            --stream->redirects_left;
            stream->status = {};
            stream->headers.clear();
            return size * count;
        }
        stream->head_seen = true;
        if (stream->request->on_head && !stream->request->on_head(stream->status, stream->headers)) {
            stream->stopped_by_caller = true;
            return 0;  // curl reports a write error that we expect
        }
        return size * count;
    }
    if (parse_status_line(line, stream->status))
        stream->headers.clear();  // a new answer (after 1xx) starts its own fields
    else
        add_header_field(line, stream->headers);
    return size * count;
}

size_t on_stream_body(char* data, size_t size, size_t count, void* user) {
    auto* stream = static_cast<Streaming*>(user);
    if (stream->request->on_block && !stream->request->on_block(std::string_view(data, size * count))) {
        stream->stopped_by_caller = true;
        return 0;
    }
    return size * count;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void configure_stream(CURL* h, const HttpClientOptions& options, Streaming* stream, curl_slist* fields) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_stream_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, stream);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, stream);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields);
    if (!stream->request->user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, stream->request->user_agent.c_str());
    if (options.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
    if (stream->request->max_redirects > 0) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(stream->request->max_redirects));
        // Never from https down to plain http (nor anywhere else).
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    if (stream->request->body_until_close) curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (options.low_speed_time.count() > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(options.low_speed_bytes, 1L));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(options.low_speed_time.count()));
    }
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
    auto same = [name](const std::string& field) {
        return std::equal(field.begin(), field.end(), name.begin(), name.end(), [](char a, char b) {
            auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
            return lower(a) == lower(b);
        });
    };
    for (const auto& [field, value] : headers)
        if (same(field)) return &value;
    return nullptr;
}

const std::shared_ptr<TransferGroup>& TransferGroup::process() {
    static const auto* group = new std::shared_ptr<TransferGroup>(std::make_shared<TransferGroup>());
    return *group;
}

void TransferGroup::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (void* multi : in_progress_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

bool TransferGroup::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool TransferGroup::enter(void* multi) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    in_progress_.push_back(multi);
    return true;
}

void TransferGroup::leave(void* multi) {
    std::lock_guard lock(mutex_);
    std::erase(in_progress_, multi);
}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    init_curl_once();
    std::string extra;
    if (!options.extra_ca_path.empty()) {
        auto pem = read_pem_file(options.extra_ca_path);
        if (!pem) return fail(pem.error());
        extra = std::move(pem.value());
    }
    return HttpClient(std::move(options), std::make_shared<const std::string>(std::move(extra)));
}

Result<HttpStatus> HttpClient::get_status(const std::string& url) const {
    TransferGroup& group = *options_.group;
    if (group.stopped()) return fail(std::string(kStoppedText));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(marking_new_descriptors([] { return curl_multi_init(); }));
    if (!easy || !multi) return fail("cannot start an HTTP transfer");
    char error_text[CURL_ERROR_SIZE] = {};
    Answer answer;
    configure(easy.get(), url, options_.timeout, Trust{&options_.roots, extra_trust_.get()}, &answer, error_text);

    if (!group.enter(multi.get())) return fail(std::string(kStoppedText));
    Result<CURLcode> code = Transfer(easy.get(), multi.get()).run(group);
    group.leave(multi.get());

    if (!code) return fail(code.error());
    if (answer.headers_done) return answer.status;
    if (code.value() == CURLE_OK) {
        // The answer ended without a blank line after its headers.
        if (answer.status.code >= 200) return answer.status;
        return fail("the server sent no status line");
    }
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code.value())));
}

Result<HttpStatus> HttpClient::get(const HttpRequest& request) const {
    TransferGroup& group = *options_.group;
    if (group.stopped()) return fail(std::string(kStoppedText));
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(marking_new_descriptors([] { return curl_multi_init(); }));
    if (!easy || !multi) return fail("cannot start an HTTP transfer");
    std::unique_ptr<curl_slist, SlistDeleter> fields;
    HttpHeaders fields_sent = request.headers;
    if (request.body_until_close) fields_sent.emplace_back("Connection", "close");
    for (const auto& [name, value] : fields_sent) {
        curl_slist* longer = curl_slist_append(fields.get(), (name + ": " + value).c_str());
        if (!longer) return fail("cannot start an HTTP transfer");
        (void)fields.release();
        fields.reset(longer);
    }
    char error_text[CURL_ERROR_SIZE] = {};
    Answer unused;
    Streaming stream{&request, request.max_redirects, {}, {}, false, false};
    configure(easy.get(), request.url, options_.timeout, Trust{&options_.roots, extra_trust_.get()}, &unused,
              error_text);
    configure_stream(easy.get(), options_, &stream, fields.get());

    if (!group.enter(multi.get())) return fail(std::string(kStoppedText));
    Result<CURLcode> code = Transfer(easy.get(), multi.get()).run(group, request.overdue);
    group.leave(multi.get());

    if (!code) return fail(code.error());
    if (stream.stopped_by_caller || code.value() == CURLE_OK) {
        if (stream.status.code >= 200) return stream.status;
        return fail("the server sent no status line");
    }
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code.value())));
}

}  // namespace zavo::net
