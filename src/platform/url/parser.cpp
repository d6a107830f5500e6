// The basic URL parser of the WHATWG URL Standard: input clean-up, the state
// machine's driver and the states up to the port. Path, query and fragment
// states are in parser_path.cpp.
#include "platform/url/parser.h"

#include "platform/url/detail.h"

namespace zavo::url {

std::optional<Url> parse(std::string_view input, const Url* base) {
    std::string text = detail::to_valid_utf8(input);
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string cleaned;
    cleaned.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') cleaned += text[i];
    return detail::Parser(std::move(cleaned), base).run();
}

namespace detail {

// Runs one step per input position, plus one step at the end where c() returns kEof. A state that
// decrements pointer_ has the same character, or the end, read again by its next state. pointer_
// may reach -1, and the increment then restarts at 0. Any step that returns false fails the whole
// parse.
std::optional<Url> Parser::run() {
    for (;;) {
        if (!step()) return std::nullopt;
        if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
        ++pointer_;
    }
    return std::move(url_);
}

int Parser::c() const {
    // Positions before the start and at or past the end both read as kEof. The unsigned char cast
    // returns bytes from 0x80 up as 128–255.
    if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return kEof;
    return static_cast<unsigned char>(input_[pointer_]);
}

std::string_view Parser::remaining() const {
    std::string_view all = input_;
    // At pointer_ -1 this is the whole input.
    auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < all.size() ? all.substr(next) : std::string_view();
}

bool Parser::remaining_starts_with(char ch) const {
    auto rest = remaining();
    return !rest.empty() && rest.front() == ch;
}

// A backslash counts as a slash only for special schemes; for any other scheme it stays as data.
bool Parser::is_special_slash(int ch) const { return ch == '/' || (ch == '\\' && url_.is_special()); }

bool Parser::ends_authority(int ch) const { return ch == kEof || ch == '?' || ch == '#' || is_special_slash(ch); }

// Used when relative input keeps the base's authority; the path and query are copied separately
// where they are needed.
void Parser::copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
}

bool Parser::step() {
    switch (state_) {
        case State::SchemeStart:
            return scheme_start();
        case State::Scheme:
            return scheme();
        case State::NoScheme:
            return no_scheme();
        case State::SpecialRelativeOrAuthority:
            return special_relative_or_authority();
        case State::PathOrAuthority:
            return path_or_authority();
        case State::Relative:
            return relative();
        case State::RelativeSlash:
            return relative_slash();
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes();
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes();
        case State::Authority:
            return authority();
        case State::Host:
            return host();
        case State::Port:
            return port();
        case State::File:
            return file();
        case State::FileSlash:
            return file_slash();
        case State::FileHost:
            return file_host();
        case State::PathStart:
            return path_start();
        case State::Path:
            return path();
        case State::OpaquePath:
            return opaque_path();
        case State::Query:
            return query();
        case State::Fragment:
            return fragment();
    }
    // Reached only for a state outside the enumeration.
    return false;
}

bool Parser::scheme_start() {
    if (c() != kEof && is_ascii_alpha(char(c()))) {
        buffer_ += to_ascii_lower(char(c()));
        state_ = State::Scheme;
    } else {
        state_ = State::NoScheme;
        // Goes back so that NoScheme reads the first character itself; input such as "1abc" has no
        // scheme.
        --pointer_;
    }
    return true;
}

bool Parser::scheme() {
    int ch = c();
    if (ch != kEof && (is_ascii_alphanumeric(char(ch)) || ch == '+' || ch == '-' || ch == '.')) {
        buffer_ += to_ascii_lower(char(ch));
        return true;
    }
    // This includes the end of input. "abc" or "ab/c" without ':' restarts at -1, which the run
    // loop's increment turns into 0, so the whole input is reparsed against the base.
    if (ch != ':') {
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::NoScheme;
        pointer_ = -1;
        return true;
    }
    // The scheme is stored before is_special() is called below, since is_special() reads it.
    url_.scheme = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
        state_ = State::File;
    } else if (url_.is_special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::SpecialRelativeOrAuthority;
    } else if (url_.is_special()) {
        state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
        state_ = State::PathOrAuthority;
        // Skips the first '/', so PathOrAuthority reads the character after it.
        ++pointer_;
    } else {
        // Anything after a non-special scheme that does not start with '/' becomes an opaque path,
        // as in "mailto:x".
        url_.has_opaque_path = true;
        state_ = State::OpaquePath;
    }
    return true;
}

bool Parser::no_scheme() {
    // Without a base there is nothing to resolve against. Against a base with an opaque path, only
    // a fragment such as "#top" is allowed, and it keeps that base's path and query.
    if (!base_ || (base_->has_opaque_path && c() != '#')) return false;
    if (base_->has_opaque_path) {
        url_.scheme = base_->scheme;
        url_.has_opaque_path = true;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        start_fragment();
        return true;
    }
    state_ = base_->scheme == "file" ? State::File : State::Relative;
    --pointer_;
    return true;
}

bool Parser::special_relative_or_authority() {
    // "//" means a full authority follows; anything else resolves against the base.
    if (c() == '/' && remaining_starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++pointer_;
    } else {
        state_ = State::Relative;
        --pointer_;
    }
    return true;
}

bool Parser::path_or_authority() {
    // The character read is the one after "scheme:/". A second '/' starts an authority; anything
    // else is reread as the path.
    if (c() == '/') {
        state_ = State::Authority;
    } else {
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::relative() {
    url_.scheme = base_->scheme;
    int ch = c();
    // A leading slash replaces the path, or the authority as well when a second one follows.
    if (is_special_slash(ch)) {
        state_ = State::RelativeSlash;
        return true;
    }
    copy_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (ch == '?') {
        start_query();
    } else if (ch == '#') {
        start_fragment();
    } else if (ch != kEof) {
        url_.query.reset();
        shorten_path();
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::relative_slash() {
    int ch = c();
    if (url_.is_special() && (ch == '/' || ch == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (ch == '/') {
        state_ = State::Authority;
    } else {
        copy_base_authority();
        state_ = State::Path;
        --pointer_;
    }
    return true;
}

bool Parser::special_authority_slashes() {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    // With "//", this increment and the run loop's together step past both slashes. Otherwise the
    // current character is reread, so "http:h" still parses with host h.
    if (c() == '/' && remaining_starts_with('/'))
        ++pointer_;
    else
        --pointer_;
    return true;
}

bool Parser::special_authority_ignore_slashes() {
    if (c() != '/' && c() != '\\') {
        state_ = State::Authority;
        --pointer_;
    }
    return true;
}

bool Parser::authority() {
    int ch = c();
    if (ch == '@') {
        // Only the last '@' ends the user info; earlier ones belong to it.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
            // Only the first ':' separates username from password; later ones are encoded into the
            // password as "%3A".
            if (b == ':' && !password_token_seen_) {
                password_token_seen_ = true;
                continue;
            }
            append_percent_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                                   EncodeSet::Userinfo);
        }
        buffer_.clear();
    } else if (ends_authority(ch)) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        // Read the text after the user info again, as the host.
        pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
    } else {
        buffer_ += char(ch);
    }
    return true;
}

bool Parser::host() {
    int ch = c();
    // Inside brackets, colons belong to the IPv6 address and do not start a port.
    if (ch == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        auto parsed = parse_host(buffer_, !url_.is_special());
        if (!parsed) return false;
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::Port;
    } else if (ends_authority(ch)) {
        // The ending character is reread by PathStart. Special schemes need a non-empty host,
        // while a non-special scheme may have an empty opaque host.
        --pointer_;
        if (url_.is_special() && buffer_.empty()) return false;
        auto parsed = parse_host(buffer_, !url_.is_special());
        if (!parsed) return false;
        url_.host = std::move(*parsed);
        buffer_.clear();
        state_ = State::PathStart;
    } else {
        if (ch == '[') inside_brackets_ = true;
        if (ch == ']') inside_brackets_ = false;
        buffer_ += char(ch);
    }
    return true;
}

bool Parser::port() {
    int ch = c();
    if (ch != kEof && is_ascii_digit(char(ch))) {
        buffer_ += char(ch);
        return true;
    }
    if (!ends_authority(ch)) return false;
    if (!buffer_.empty()) {
        unsigned value = 0;
        for (char digit : buffer_) {
            value = value * 10 + unsigned(digit - '0');
            // The limit is checked after every digit, so a long digit string fails before value
            // can wrap.
            if (value > 65535) return false;
        }
        auto scheme_default = default_port(url_.scheme);
        // A port equal to the scheme's default_port is stored as no port, so an explicit default,
        // with or without leading zeros, disappears from the URL.
        if (scheme_default && *scheme_default == value)
            url_.port.reset();
        else
            url_.port = static_cast<std::uint16_t>(value);
        buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return true;
}

}  // namespace detail
}  // namespace zavo::url
