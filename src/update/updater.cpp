/*
 * Implements the updater's blocking HTTP work. Updater::check fetches the release manifest into a
 * size-bounded buffer, bounds how deeply it nests, parses it, and returns an UpdateRecord only
 * when the release is newer than the running version. Updater::download fetches the package the
 * same way and reports each block it keeps. Both build their request with body_request, whose
 * on_block fills a local Body, and guard it with overdue_after, which reads a deadline and a
 * message by reference, so those locals must live until client_.get returns.
 */
#include "update/updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/codec/signature.h"
#include "platform/log.h"
#include "update/install_path.h"
#include "update/printable.h"
#include "update/release.h"
#include "update/version.h"

namespace zavo::update {
namespace {

// Standard reason phrases (RFC 9110); the server's own words only for others.
std::string_view standard_reason(int code) {
    // Codes not listed fall to the empty text, which download_status_text then replaces with the
    // server's own reason phrase.
    switch (code) {
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 410:
            return "Gone";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

// The body, bounded; the error is the client's or the size text.
struct Body {
    // Bytes kept so far; it never grows past the limit given to body_request, because a block that
    // would cross the limit is refused whole.
    std::string bytes;
    // Set when a block would pass the limit, or, for the package, when the announced size already
    // exceeds it; callers test it after the request to tell a size failure from the other kinds.
    bool too_large = false;
};

// Builds a GET that stores the body into `body` through on_block, which captures `body` by
// reference, so `body` must outlive the request. The extra headers come first, and an Accept
// header is added only when they carry none.
net::HttpRequest body_request(const std::string& url, std::string_view accept, const net::HttpHeaders& extra,
                              const std::string& agent, std::size_t limit, Body& body) {
    net::HttpRequest request{url, extra, agent, nullptr, nullptr};
    // Download hosts often redirect; never to plain http.
    request.max_redirects = net::kMaxRedirects;
    if (!net::find_header(extra, "Accept")) request.headers.emplace_back("Accept", std::string(accept));
    request.on_block = [&body, limit](std::string_view block) {
        // Returning false stops the transfer, and the assignment inside the same expression
        // records the size failure. Example: with a limit of 1048576 and 1048000 bytes stored, a
        // 1000-byte block would make 1049000 and is dropped.
        if (body.bytes.size() + block.size() > limit) return !(body.too_large = true);
        body.bytes.append(block);
        return true;
    };
    return request;
}

using Clock = std::chrono::steady_clock;

// A request's whole deadline: `text` once `deadline` (which on_head may
// move) has passed.
std::function<std::optional<std::string>()> overdue_after(const Clock::time_point& deadline, const std::string& text) {
    // Both are captured by reference, so a later change to the deadline or the text, as download's
    // on_head makes, is seen at the next check.
    return [&deadline, &text]() -> std::optional<std::string> {
        if (Clock::now() < deadline) return std::nullopt;
        return text;
    };
}

Result<std::optional<UpdateRecord>> record_from(std::shared_ptr<const nlohmann::json> document,
                                                const UpdaterSettings& settings) {
    // A manifest that cannot be read as a release is logged, and its error is returned unchanged.
    auto release = read_release(*document);
    if (!release) {
        log::error(kLogTarget, "failed to deserialize update response: {}", printable(release.error()));
        return fail(release.error());
    }
    // The platform is chosen whatever the version, so a manifest without
    // this build's entry is reported even when it offers nothing newer.
    auto entry = ZAVO_TRY(choose_platform(*release, settings.platform_keys));
    // An unreadable running version leaves `running` empty, so any release that has a platform
    // entry is offered as an update.
    auto running = parse_version(strip_v(settings.running_version));
    // Equal versions are not offered. Version's ordering includes build metadata, so 1.2.0+b
    // counts as newer than a running 1.2.0+a.
    if (running && release->version <= *running) return std::optional<UpdateRecord>();
    // Fields in UpdateRecord's order: the manifest's version as normalised text, the running
    // version as configured, date, notes, URL, signature, the shared document, no extra headers,
    // then the key and the signed-version rule from the settings.
    UpdateRecord record{release->version.text(), settings.running_version,       release->pub_date,   release->notes,
                        std::move(entry.url),    std::move(entry.signature),     std::move(document), {},
                        settings.pubkey,         settings.require_signed_version};
    return std::optional<UpdateRecord>(std::move(record));
}

}  // namespace

// The installed folder is resolved before the HTTP client is made, so a missing install path is
// reported even if creating the client would also fail.
Result<Updater> Updater::create(UpdaterSettings settings) {
    auto installed = installed_folder(settings.executable);
    if (!installed) return fail(std::string(kNoInstallPathText));
    auto client = ZAVO_TRY(net::HttpClient::create(settings.http));
    return Updater(std::move(settings), std::move(client), std::move(*installed));
}

Result<std::optional<UpdateRecord>> Updater::check() const {
    Body body;
    auto request = body_request(settings_.endpoint, "application/json", {}, settings_.user_agent,
                                settings_.max_manifest_bytes, body);
    // 204 and failures are decided on the status: their body is not read.
    request.on_head = [](const net::HttpStatus& status, const net::HttpHeaders&) {
        // Refusing the head skips reading the body; the status is still returned and judged below.
        return status.success() && status.code != 204;
    };
    // The deadline is set before the request starts, so it covers connecting, redirects and the
    // whole body.
    const Clock::time_point deadline = Clock::now() + settings_.manifest_deadline;
    const std::string late = fmt::format("The update server did not send the release manifest within {} seconds",
                                         settings_.manifest_deadline.count());
    request.overdue = overdue_after(deadline, late);
    auto status = client_.get(request);
    // Errors from the client itself are logged and then returned as they are.
    if (!status) {
        log::error(kLogTarget, "failed to check for updates: {}", printable(status.error()));
        return fail(status.error());
    }
    if (!status->success()) {
        log::error(kLogTarget, "update endpoint did not respond with a successful status code");
        return fail(std::string(kNoReleaseText));
    }
    // 204 counts as up to date, not as an error.
    if (status->code == 204) return std::optional<UpdateRecord>();
    // The stored bytes stop at the limit, so an oversized body is reported by its size rather than
    // handed to the parser.
    if (body.too_large)
        return fail(fmt::format("error decoding response body: larger than {} bytes", settings_.max_manifest_bytes));
    // The parsed document is copied and destroyed by recursion: its depth
    // is bounded before it is parsed.
    if (!json_depth_within(body.bytes, settings_.max_manifest_depth))
        return fail(
            fmt::format("error decoding response body: nested deeper than {} levels", settings_.max_manifest_depth));
    // Parsed without exceptions: malformed text yields a discarded value, which is tested on the
    // next line.
    auto document = nlohmann::json::parse(body.bytes, nullptr, false);
    if (document.is_discarded()) return fail("error decoding response body: the body is not valid JSON");
    // The document is shared, so every copy of the record points at the same parsed manifest.
    return record_from(std::make_shared<const nlohmann::json>(std::move(document)), settings_);
}

Result<std::string> Updater::download(const UpdateRecord& record, const BlockSeen& seen) const {
    Body body;
    auto request = body_request(record.download_url, "application/octet-stream", record.headers, settings_.user_agent,
                                settings_.max_package_bytes, body);
    // The announced size only measures progress: a text that is no number
    // counts as not announced instead of failing the download.
    request.body_until_close = true;
    // Filled by on_head from Content-Length, then read by the block wrapper and by the short-body
    // check.
    std::optional<std::uint64_t> announced;
    const Clock::time_point start = Clock::now();
    Clock::time_point deadline = start + package_deadline(settings_, std::nullopt);
    std::string late;
    // Recomputes both the deadline and its message from the fixed start. A size learned at the
    // head therefore resizes the whole allowance rather than adding to time already spent.
    auto set_deadline = [&](std::optional<std::uint64_t> size) {
        const std::chrono::seconds allowed = package_deadline(settings_, size);
        deadline = start + allowed;
        late = fmt::format("The update server did not send the package within {} seconds", allowed.count());
    };
    // Fills in the message for the unannounced case; the line above set only the deadline.
    set_deadline(std::nullopt);
    // Returning false stops before the body. An oversize announcement also sets too_large, so the
    // caller reports the size rather than the status.
    request.on_head = [&](const net::HttpStatus& status, const net::HttpHeaders& headers) {
        announced = announced_size(net::find_header(headers, "Content-Length"));
        set_deadline(announced);
        // A package announced larger than it may be is not read at all.
        if (announced && *announced > settings_.max_package_bytes) body.too_large = true;
        return status.success() && !body.too_large;
    };
    // Bound after the first set_deadline call and by reference, because on_head later rewrites
    // both deadline and late.
    request.overdue = overdue_after(deadline, late);
    // The storing callback is wrapped rather than replaced, so the size limit still applies and
    // `seen` hears only about blocks that were kept.
    auto store = std::move(request.on_block);
    request.on_block = [&](std::string_view block) {
        if (!store(block)) return false;
        seen(block.size(), announced);
        return true;
    };
    auto status = ZAVO_TRY(client_.get(request));
    // The status is checked first. A head refused for an oversize announcement still has a
    // successful status, so it falls through to the size error.
    if (!status.success()) return fail(download_status_text(status));
    if (body.too_large) return fail(fmt::format("the package is larger than {} bytes", settings_.max_package_bytes));
    // The connection's end marks the body's end: one that ended early is cut.
    if (announced && body.bytes.size() < *announced)
        return fail(fmt::format("the package ended after {} of {} announced bytes", body.bytes.size(), *announced));
    return std::move(body.bytes);
}

std::chrono::seconds package_deadline(const UpdaterSettings& settings, std::optional<std::uint64_t> announced) {
    if (!announced) return settings.package_deadline_unannounced;
    // A zero rate is treated as one byte a second, so the division below never divides by zero.
    const std::uint64_t rate = std::max<std::uint64_t>(settings.package_min_rate, 1);
    // The whole-second quotient plus one, capped to 32 bits so the cast cannot overflow. With the
    // defaults, 10485760 bytes at 16384 a second gives 641 s; 1048576 bytes gives 65 s, raised to
    // the 300 s floor; an absurd size is cut to 7200 s.
    const auto for_size = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
        std::min<std::uint64_t>(*announced / rate + 1, std::numeric_limits<std::uint32_t>::max())));
    // A size announced beyond reason buys no more time than no size at all.
    return std::max(settings.package_deadline_floor, std::min(for_size, settings.package_deadline_unannounced));
}

std::optional<std::uint64_t> announced_size(const std::string* content_length) {
    if (!content_length) return std::nullopt;
    std::string_view text(*content_length);
    // One leading plus is accepted; a lone "+" is then empty and counts as not announced.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value * 10 + digit could pass 2^64 - 1; a length that large counts as not
        // announced.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Zero counts as not announced, so neither the progress reports nor the short-body check see a
    // size.
    if (value == 0) return std::nullopt;
    return value;
}

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            // An escape skips the next character, so an escaped quote does not end the string and
            // brackets inside strings are never counted.
            if (c == '\\')
                ++at;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Fails as soon as the depth passes the bound. With a bound of 1, "[[1]]" fails at the
            // second bracket.
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers at depth 0 are ignored, so the depth never goes negative.
            --depth;
        }
    }
    return true;
}

std::string download_status_text(const net::HttpStatus& status) {
    std::string reason(standard_reason(status.code));
    if (reason.empty()) reason = status.reason;
    // For example, 404 gives "`Download request failed with status: 404 Not Found`", and an
    // unlisted code with an empty server reason ends right after the number, with no trailing
    // space.
    return fmt::format("`Download request failed with status: {}{}{}`", status.code, reason.empty() ? "" : " ", reason);
}

}  // namespace zavo::update
