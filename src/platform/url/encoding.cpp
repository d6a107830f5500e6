// Percent-encoding, UTF-8 repair and small character helpers for the URL parser.
#include "platform/url/detail.h"

namespace zavo::url::detail {

// Expects an ASCII hex digit. Letters of either case are folded to lower case first, so 'B' and
// 'b' both give 11; callers check is_ascii_hex_digit before calling.
int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return to_ascii_lower(c) - 'a' + 10;
}

std::string ascii_lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_ascii_lower(c);
    return out;
}

// Only A–Z are folded, so non-ASCII bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (to_ascii_lower(a[i]) != to_ascii_lower(b[i])) return false;
    return true;
}

namespace {

// Covers every byte below space and every byte from 0x7F up, including each byte of a multi-byte
// UTF-8 sequence, so non-ASCII text always comes out percent-encoded in every set.
bool in_c0_control_set(unsigned char b) { return b < 0x20 || b > 0x7E; }

bool in_query_set(unsigned char b) {
    return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}

bool in_path_set(unsigned char b) {
    return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}

// The range '[' to '^' covers '[', '\\', ']' and '^'. '%' is in none of these sets, so an existing
// "%40" passes through unchanged.
bool in_userinfo_set(unsigned char b) {
    return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
           b == '|';
}

bool in_encode_set(unsigned char b, EncodeSet set) {
    switch (set) {
        case EncodeSet::C0Control:
            return in_c0_control_set(b);
        case EncodeSet::Fragment:
            return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
        case EncodeSet::Query:
            return in_query_set(b);
        case EncodeSet::SpecialQuery:
            return in_query_set(b) || b == '\'';
        case EncodeSet::Path:
            return in_path_set(b);
        case EncodeSet::Userinfo:
            return in_userinfo_set(b);
    }
    // Reached only for a value outside the enumeration; such a byte is encoded.
    return true;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
    if (!in_encode_set(byte, set)) {
        out += char(byte);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    // The high nibble comes first, in upper-case digits: byte 0xE9 becomes "%E9", and a space in
    // the Query set becomes "%20".
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Decodes only when two hex digits follow the '%'. Otherwise the '%' is copied as it is,
        // so "%4" and "%zz" stay literal while "%41" becomes "A". Decoded bytes may form invalid
        // UTF-8; parse_host runs to_valid_utf8 on the result.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += char(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        // Lead bytes 0x80–0xC1 and 0xF5–0xFF leave needed at 0, so complete starts false and that
        // single byte becomes one U+FFFD.
        int needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            needed = 1;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            // Narrowing the range of the first continuation byte rejects overlong forms (E0, F0),
            // surrogates (ED) and code points past U+10FFFF (F4).
            if (lead == 0xE0) lower = 0xA0;
            if (lead == 0xED) upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) lower = 0x90;
            if (lead == 0xF4) upper = 0x8F;
        }
        // A broken sequence is replaced up to, not including, the offending byte.
        std::size_t length = 1;
        bool complete = needed > 0;
        for (int k = 1; k <= needed; ++k) {
            // A sequence cut off by the end of input, such as "\xE2\x82", consumes both bytes and
            // yields a single U+FFFD.
            if (i + k >= bytes.size()) {
                complete = false;
                break;
            }
            auto b = static_cast<unsigned char>(bytes[i + k]);
            // Example: in "\xE0\x80", 0x80 is below 0xA0, so length stays 1. E0 becomes one
            // U+FFFD, and 0x80 is then read as its own lead byte, giving a second one.
            if (b < lower || b > upper) {
                complete = false;
                break;
            }
            // Only the first continuation byte has the narrowed range.
            lower = 0x80;
            upper = 0xBF;
            ++length;
        }
        if (complete)
            out.append(bytes.substr(i, length));
        else
            out += kReplacement;
        i += length;
    }
    return out;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// True for "c:", "C|/x" and "c:?q". False for "c:x", because the third character must end a path
// segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char third = s[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

}  // namespace zavo::url::detail
