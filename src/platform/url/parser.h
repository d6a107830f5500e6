#pragma once
// The basic URL parser's state machine (without state override). Internal to
// the URL parser's source files; use zavo::url::parse.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/url/url.h"

namespace zavo::url::detail {

class Parser {
public:
    // input must already be valid UTF-8 with controls and spaces trimmed
    // and tabs and newlines removed.
    Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}
    std::optional<Url> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };
    static constexpr int kEof = -1;

    // The byte at the pointer, or kEof. All code points the state machine
    // looks at are ASCII, so it can walk UTF-8 bytes.
    int c() const;
    // The input after the pointer.
    std::string_view remaining() const;
    bool remaining_starts_with(char ch) const;
    bool is_special_slash(int ch) const;  // '/' or, for special URLs, '\'
    bool ends_authority(int ch) const;    // EOF, '/', '?', '#' or a special '\'
    void copy_base_authority();
    void shorten_path();
    void start_query();
    void start_fragment();

    // Each returns false on failure.
    bool step();
    bool scheme_start();
    bool scheme();
    bool no_scheme();
    bool special_relative_or_authority();
    bool path_or_authority();
    bool relative();
    bool relative_slash();
    bool special_authority_slashes();
    bool special_authority_ignore_slashes();
    bool authority();
    bool host();
    bool port();
    bool file();
    bool file_slash();
    bool file_host();
    bool path_start();
    bool path();
    bool opaque_path();
    bool query();
    bool fragment();

    std::string input_;
    const Url* base_;
    Url url_;
    State state_ = State::SchemeStart;
    std::ptrdiff_t pointer_ = 0;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace zavo::url::detail
