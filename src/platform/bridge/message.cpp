#include "platform/bridge/message.h"

#include <optional>

namespace zavo::bridge {
namespace {

constexpr std::string_view kIdHead = "{\"id\":";
constexpr std::string_view kCmdHead = ",\"cmd\":";
constexpr std::string_view kArgsHead = ",\"args\":";
// Call numbers stay within the integers a page can count exactly (2^53).
constexpr std::size_t kMaxIdDigits = 15;
constexpr std::size_t kMaxTokenDigits = 19;
constexpr std::string_view kWhiteSpace = " \t\n\r";

Error invalid() { return fail(std::string(kInvalidMessage)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number of 1 to `max_digits` digits at the start of `text`
// (advancing `at` past it).
std::optional<std::uint64_t> read_number(std::string_view text, std::size_t& at, std::size_t max_digits) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < text.size() && is_digit(text[at]) && at - start < max_digits)
        value = value * 10 + std::uint64_t(text[at++] - '0');
    if (at == start || (at < text.size() && is_digit(text[at]))) return std::nullopt;
    return value;
}

// The position of the quote that closes the string opening at `at`, or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (++at;; at += 2) {
        at = text.find_first_of("\"\\", at);
        if (at == std::string_view::npos || text[at] == '"') return at;
    }
}

// The end of the JSON value at the start of `text`, found by its brackets
// and strings alone (its syntax is left to the parser, which never nests
// deeper than the brackets counted here). Fails as soon as the brackets nest
// deeper than the bound, so no depth of input costs more than that.
Result<std::size_t> value_end(std::string_view text) {
    int depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        switch (text[at]) {
            case '"':
                at = string_end(text, at);
                if (at == std::string_view::npos) return invalid();
                if (depth == 0) return at + 1;
                break;
            case '[':
            case '{':
                if (++depth > kMaxArgsDepth) return fail(std::string(kTooDeep));
                break;
            case ']':
            case '}':
                if (depth == 0) return at;
                if (--depth == 0) return at + 1;
                break;
            case '\0':
                // No JSON text holds one outside a string (and the parser
                // would take it for the end of the input).
                return invalid();
            case ',':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                if (depth == 0) return at;
                break;
            default:
                break;
        }
    }
    if (depth != 0) return invalid();
    return text.size();
}

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && kWhiteSpace.find(text[at]) != std::string_view::npos) ++at;
    return at;
}

// The array at `at` (advanced past its "]") as bytes, when every element is
// an integer 0 to 255 in its plain JSON form (no sign, leading zero,
// fraction or exponent); nullopt otherwise. One pass, no allocation per
// element: this reads up to 5,760,000 of them.
std::optional<std::vector<std::uint8_t>> byte_array(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    const char* p = text.data() + at + 1;
    const char* const end = text.data() + text.size();
    auto digit = [&](const char* q) { return q < end && *q >= '0' && *q <= '9'; };
    auto skip = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    };
    std::vector<std::uint8_t> bytes(std::size_t(end - p) / 2 + 1);
    std::size_t count = 0;
    skip();
    if (p < end && *p == ']') {
        at = std::size_t(p + 1 - text.data());
        return std::vector<std::uint8_t>();
    }
    for (;;) {
        if (!digit(p)) return std::nullopt;
        unsigned value = unsigned(*p++ - '0');
        if (value != 0) {
            for (int more = 0; more < 2 && digit(p); ++more) value = value * 10 + unsigned(*p++ - '0');
        }
        if (digit(p) || value > 255) return std::nullopt;
        bytes[count++] = std::uint8_t(value);
        skip();
        if (p >= end) return std::nullopt;
        if (*p == ']') break;
        if (*p++ != ',') return std::nullopt;
        skip();
    }
    bytes.resize(count);
    at = std::size_t(p + 1 - text.data());
    return bytes;
}

// The object's other members, written back as one object text, and the
// bytes; nullopt when the text does not split so (read_args then says why).
struct SplitArgs {
    std::string rest;
    std::vector<std::uint8_t> bytes;
};
std::optional<SplitArgs> split_bytes(std::string_view text, std::string_view quoted_key) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    SplitArgs split{"{", {}};
    bool found = false;
    at = skip_space(text, at + 1);
    if (at < text.size() && text[at] == '}') return std::nullopt;
    for (;;) {
        if (at >= text.size() || text[at] != '"') return std::nullopt;
        const std::size_t key_end = string_end(text, at);
        if (key_end == std::string_view::npos) return std::nullopt;
        const std::string_view key = text.substr(at, key_end + 1 - at);
        if (key.find('\\') != std::string_view::npos) return std::nullopt;
        const std::size_t colon = skip_space(text, key_end + 1);
        if (colon >= text.size() || text[colon] != ':') return std::nullopt;
        const std::size_t value_at = skip_space(text, colon + 1);
        if (key == quoted_key) {
            if (found) return std::nullopt;
            found = true;
            at = value_at;
            auto bytes = byte_array(text, at);
            if (!bytes) return std::nullopt;
            split.bytes = std::move(*bytes);
        } else {
            auto length = value_end(text.substr(value_at));
            if (!length) return std::nullopt;
            if (split.rest.size() > 1) split.rest += ',';
            split.rest.append(text.substr(at, value_at + length.value() - at));
            at = value_at + length.value();
        }
        at = skip_space(text, at);
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '}') break;
        if (text[at] != ',') return std::nullopt;
        at = skip_space(text, at + 1);
    }
    if (!found || skip_space(text, at + 1) != text.size()) return std::nullopt;
    split.rest += '}';
    return split;
}

}  // namespace

Result<Envelope> read_envelope(std::string_view message) {
    if (message.size() > kMaxMessageBytes) return fail(std::string(kTooLarge));
    std::size_t at = 0;
    auto document = read_number(message, at, kMaxTokenDigits);
    if (!document || at >= message.size() || message[at] != '\n') return invalid();
    const std::size_t url_end = message.find('\n', ++at);
    if (url_end == std::string_view::npos) return invalid();
    return Envelope{*document, message.substr(at, url_end - at), message.substr(url_end + 1)};
}

nlohmann::json message_id(std::string_view message) {
    const std::size_t url_start = message.find('\n');
    const std::size_t url_end = url_start == std::string_view::npos ? url_start : message.find('\n', url_start + 1);
    if (url_end == std::string_view::npos) return nullptr;
    std::string_view request = message.substr(url_end + 1);
    if (!request.starts_with(kIdHead)) return nullptr;
    std::size_t at = kIdHead.size();
    auto id = read_number(request, at, kMaxIdDigits);
    if (!id) return nullptr;
    return *id;
}

Result<Request> read_request(std::string_view request) {
    // {"id":N, a number
    if (!request.starts_with(kIdHead)) return invalid();
    std::size_t at = kIdHead.size();
    if (!read_number(request, at, kMaxIdDigits)) return invalid();
    // ,"cmd":NAME, a short string
    if (request.substr(at, kCmdHead.size()) != kCmdHead) return invalid();
    at += kCmdHead.size();
    if (at >= request.size() || request[at] != '"') return invalid();
    const std::size_t name_end = string_end(request, at);
    if (name_end == std::string_view::npos || name_end - at - 1 > kMaxCommandBytes) return invalid();
    auto name = nlohmann::json::parse(request.substr(at, name_end + 1 - at), nullptr, false);
    if (!name.is_string()) return invalid();
    Request read{name.get<std::string>(), {}};
    at = name_end + 1;
    // },  or ,"args":VALUE} with the value left unread
    if (request.substr(at) == "}") return read;
    if (request.substr(at, kArgsHead.size()) != kArgsHead || !request.ends_with('}')) return invalid();
    at += kArgsHead.size();
    if (at + 1 >= request.size()) return invalid();
    read.args = request.substr(at, request.size() - 1 - at);
    return read;
}

Result<nlohmann::json> read_args(const Request& request) {
    if (request.args.empty()) return nlohmann::json();
    // One value, with nothing but white space around it.
    const std::size_t start = request.args.find_first_not_of(kWhiteSpace);
    if (start == std::string_view::npos) return invalid();
    auto end = value_end(request.args.substr(start));
    if (!end) return fail(end.error());
    if (request.args.find_first_not_of(kWhiteSpace, start + end.value()) != std::string_view::npos) return invalid();
    auto args = nlohmann::json::parse(request.args, nullptr, false);
    if (args.is_discarded()) return invalid();
    return args;
}

}  // namespace zavo::bridge

namespace zavo::bridge {

Result<ArgsWithBytes> read_args_with_bytes(const Request& request, std::string_view bytes_key) {
    const std::string quoted = nlohmann::json(bytes_key).dump();
    auto split = split_bytes(request.args, quoted);
    if (!split) return ArgsWithBytes{ZAVO_TRY(read_args(request)), std::nullopt};
    // The other members pass the usual bounds and parse.
    auto args = ZAVO_TRY(read_args(Request{request.command, split->rest}));
    return ArgsWithBytes{std::move(args), std::move(split->bytes)};
}

}  // namespace zavo::bridge
