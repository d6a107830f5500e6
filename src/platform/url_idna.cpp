// Domain to ASCII: UTS #46 processing through libidn2.
//
// libidn2 adds the IDNA2008 label rules on top of UTS #46 (hyphen positions,
// DNS lengths), which the URL Standard leaves off. Labels that are plain
// ASCII therefore skip libidn2 and are only lower-cased, as the standard's
// fast path does for a wholly ASCII domain.
#include <idn2.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/url.h"
#include "platform/url_detail.h"

namespace zavo::url {
namespace {

using detail::ascii_lowercase;

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_forbidden_domain_code_point(char c) {
    auto b = static_cast<unsigned char>(c);
    switch (c) {
        case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return b <= 0x1F || b == 0x7F;
    }
}

bool has_forbidden_domain_code_point(std::string_view s) {
    for (char c : s)
        if (is_forbidden_domain_code_point(c)) return true;
    return false;
}

// Length of the label separator at s[i] (".", U+3002, U+FF0E, U+FF61), or 0.
std::size_t separator_length(std::string_view s, std::size_t i) {
    if (s[i] == '.') return 1;
    for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
        if (s.substr(i, dot.size()) == dot) return dot.size();
    return 0;
}

// Splits on the full stops UTS #46 maps to '.'. Their UTF-8 forms start with
// lead bytes, so a byte-wise search cannot match inside another character.
std::vector<std::string_view> split_labels(std::string_view domain) {
    std::vector<std::string_view> labels;
    std::size_t start = 0, i = 0;
    while (i < domain.size()) {
        std::size_t dot = separator_length(domain, i);
        if (dot == 0) {
            ++i;
            continue;
        }
        labels.push_back(domain.substr(start, i - start));
        i += dot;
        start = i;
    }
    labels.push_back(domain.substr(start));
    return labels;
}

std::optional<std::string> label_to_ascii(std::string_view label) {
    if (is_ascii(label) && !(label.size() >= 4 && detail::ascii_iequals(label.substr(0, 4), "xn--")))
        return ascii_lowercase(label);
    // libidn2 validates A-labels by a round trip and maps, normalizes and
    // checks U-labels (non-transitional, joiner and bidi rules included).
    std::string input = is_ascii(label) ? ascii_lowercase(label) : std::string(label);
    char* output = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                            reinterpret_cast<uint8_t**>(&output), IDN2_NONTRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
    if (rc != IDN2_OK) return std::nullopt;
    return std::string(output);
}

std::optional<std::string> unicode_domain_to_ascii(std::string_view domain) {
    std::string result;
    for (auto label : split_labels(domain)) {
        auto ascii = label_to_ascii(label);
        if (!ascii) return std::nullopt;
        result += *ascii;
        result += '.';
    }
    result.pop_back();
    return result;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // libidn2 reads C strings and would cut a label at a NUL, dropping the very
    // code point that makes the domain invalid. (Other forbidden ASCII code
    // points are checked on the result: NFC may compose "<" with U+0338.)
    if (domain.find('\0') != std::string_view::npos) return std::nullopt;
    auto result = is_ascii(domain) ? std::optional(ascii_lowercase(domain))
                                   : unicode_domain_to_ascii(domain);
    if (!result || result->empty() || has_forbidden_domain_code_point(*result)) return std::nullopt;
    return result;
}

}  // namespace zavo::url
