#include "platform/http.h"
#include "platform/os_error.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace zavo::http {
namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> read_pem_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        int error = errno;
        return fail(
            fmt::format("cannot read certificates from {}: {} (os error {})", path, platform::os_error_message(error), error));
    }
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// What the header callback learns about the answer.
struct Answer {
    Status status;
    bool headers_done = false;
};

// "HTTP/1.1 503 Service Unavailable" -> 503, "Service Unavailable".
bool parse_status_line(std::string_view line, Status& status) {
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
    status = Status{code, std::string(reason)};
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

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

Result<Client> Client::create(ClientOptions options) {
    init_curl_once();
    std::string trust(builtin_roots());
    if (!options.extra_ca_path.empty()) {
        auto extra = read_pem_file(options.extra_ca_path);
        if (!extra) return fail(extra.error());
        trust += '\n';
        trust += extra.value();
    }
    return Client(std::move(options), std::make_shared<const std::string>(std::move(trust)));
}

Result<Status> Client::get_status(const std::string& url) const {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail("cannot start an HTTP transfer");
    CURL* h = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    Answer answer;
    curl_blob roots{const_cast<char*>(trust_->data()), trust_->size(), CURL_BLOB_NOCOPY};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (options_.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(options_.timeout.count()));
    // Only our roots: no bundle file, no certificate directory of the system.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // A proxy's own CONNECT answer is not the server's status.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, drop_body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode code = curl_easy_perform(h);
    if (answer.headers_done) return answer.status;
    if (code == CURLE_OK) {
        // The answer ended without a blank line after its headers.
        if (answer.status.code >= 200) return answer.status;
        return fail("the server sent no status line");
    }
    return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
}

}  // namespace zavo::http
