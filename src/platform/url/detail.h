#pragma once
// Internal pieces of the URL parser shared by its source files.
#include <optional>
#include <string>
#include <string_view>

namespace zavo::url::detail {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline char to_ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
int hex_value(char c);  // of an ASCII hex digit
std::string ascii_lowercase(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The standard's percent-encode sets (each includes everything outside
// printable ASCII).
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends byte, percent-encoded when it is in set.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_encode(std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view input);

// Replaces every invalid UTF-8 sequence by U+FFFD, as the Encoding
// Standard's UTF-8 decoder does.
std::string to_valid_utf8(std::string_view bytes);

// Windows drive letters, as the file scheme treats them.
bool is_windows_drive_letter(std::string_view s);
bool is_normalized_windows_drive_letter(std::string_view s);
bool starts_with_windows_drive_letter(std::string_view s);

// The standard's forbidden host code points; its forbidden domain code
// points are these, '%', the C0 controls and U+007F.
bool is_forbidden_host_code_point(char c);

// Host parser; the result is the serialized host. nullopt = failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);
std::optional<std::string> parse_ipv6(std::string_view input);  // without brackets

}  // namespace zavo::url::detail
