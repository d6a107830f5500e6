/*
 * Strict UTF-8 decoding lives in one place, decode, which returns a scalar with its byte length,
 * or length zero when malformed. utf8_next turns that failure into U+FFFD and a one-byte step.
 * utf8_valid stops at the first failure, and utf8_trim uses utf8_next from both ends. utf8_append
 * writes the shortest encoding of a scalar.
 */
#include "platform/codec/utf8.h"

namespace zavo::codec {
namespace {

struct Decoded {
    char32_t scalar;
    std::size_t length;  // 0: malformed
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

Decoded decode(std::string_view text, std::size_t pos) {
    // Callers pass pos < text.size(); bytes past the lead are read only after the length check
    // below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const std::size_t left = text.size() - pos;
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    // The lead's high bits give the length; 0x80 to 0xBF is a stray continuation byte and gets 0.
    // Leads above 0xF4 would go past U+10FFFF.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || length > left || lead > 0xF4) return {0, 0};
    // Drops the length marker: 0x7F >> 2 = 0x1F keeps five bits, so lead 0xC3 gives 3.
    char32_t scalar = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i))) return {0, 0};
        scalar = (scalar << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length. C0 80 decodes to 0, below 0x80, so it is rejected as overlong.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool overlong = scalar < kSmallest[length];
    const bool surrogate = scalar >= 0xD800 && scalar <= 0xDFFF;
    if (overlong || surrogate || scalar > 0x10FFFF) return {0, 0};
    return {scalar, length};
}

}  // namespace

char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const Decoded decoded = decode(text, pos);
    if (decoded.length == 0) {
        // A one-byte step resynchronizes. E2 82 41 gives U+FFFD for E2 and for 82, then 'A'.
        ++pos;
        return kUtf8Replacement;
    }
    pos += decoded.length;
    return decoded.scalar;
}

// Shortest form by range, for example U+00E9 gives C3 A9.
void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool utf8_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode(text, pos);
        if (decoded.length == 0) return false;
        pos += decoded.length;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view utf8_trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        // A malformed byte decodes to U+FFFD, which is not white space, so the trim stops there.
        if (!is_white_space(utf8_next(text, pos))) break;
        begin = pos;
    }
    // From the end: step back over continuation bytes to each character's start.
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t pos = start;
        const char32_t c = utf8_next(text, pos);
        // If decoding from start does not end exactly at end, the tail is malformed. Trimming
        // stops there rather than cutting inside it.
        if (pos != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace zavo::codec
