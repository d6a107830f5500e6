// Host parsing of the WHATWG URL Standard: domains, IPv4 and IPv6 addresses
// and opaque hosts, each returned in its serialized form.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/url/detail.h"
#include "platform/url/url.h"

namespace zavo::url::detail {

// Checks single bytes, so bytes of multi-byte UTF-8 are never forbidden here. Opaque hosts use
// this list as it stands; domain_to_ascii adds '%' and the controls.
bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Always returns at least one part: "" gives [""], "a." gives ["a", ""], and "a..b" gives ["a",
// "", "b"]. The views point into s, so s must outlive them.
std::vector<std::string_view> split_on_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        // When no dot is left, npos as the length takes the rest of s.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input)
        if (is_forbidden_host_code_point(c)) return std::nullopt;
    // Only controls and non-ASCII bytes are encoded; '%' and all other printable ASCII are kept.
    return percent_encode(input, EncodeSet::C0Control);
}

// Numbers may be decimal, octal ("0" prefix) or hexadecimal ("0x" prefix).
// Values past 2^32 saturate: they are rejected later either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part fails, but "0x" alone leaves an empty digit string and yields 0.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Clamping at 2^40 keeps value * 16 below 2^45, so the product never wraps while still
    // exceeding any allowed address.
    constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (char c : s) {
        int digit = -1;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (is_ascii_digit(c) && c - '0' < radix)
            digit = c - '0';
        if (digit < 0) return std::nullopt;
        value = std::min(value * radix + digit, kSaturated);
    }
    return value;
}

// Decides whether a domain is read as IPv4. "example.com" gives false. "1.2.3.4." gives true,
// because the trailing empty label is dropped. "foo.0x10" also gives true, and parse_ipv4 then
// fails on "foo".
bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
    auto parts = split_on_dots(input);
    // One trailing dot is allowed; an empty part anywhere else makes parse_ipv4_number fail.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the others left.
    std::uint64_t address = numbers.back();
    if (address >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// best_length starts at 1, so only runs of two or more zero pieces are compressed. The strict '>'
// keeps the earliest of equal runs: 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
std::string serialize_ipv6(const Ipv6Address& address) {
    // Compress the first longest run of two or more zero pieces.
    int compress = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            compress = i;
            best_length = j - i;
        }
        i = (j == i) ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before the run has already written its ':', so one more makes "::"; at
            // index 0 both colons are needed. A run that reaches the end leaves the output ending
            // in "::", as in "1::".
            out += (i == 0) ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int nibble = (piece >> shift) & 0xF;
            // Leading zero nibbles are dropped, but the last nibble is always kept, so a zero
            // piece prints "0".
            if (nibble != 0 || started || shift == 0) {
                out += kHex[nibble];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    return out;
}

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_ipv4_in_ipv6(std::string_view input, std::size_t& pointer, Ipv6Address& address, int& piece_index) {
    int numbers_seen = 0;
    while (pointer < input.size()) {
        if (numbers_seen > 0) {
            if (input[pointer] != '.' || numbers_seen >= 4) return false;
            ++pointer;
        }
        // Each of the four numbers needs at least one digit.
        if (pointer >= input.size() || !is_ascii_digit(input[pointer])) return false;
        int piece = -1;
        while (pointer < input.size() && is_ascii_digit(input[pointer])) {
            int number = input[pointer] - '0';
            // A leading zero followed by another digit fails, so "01" is rejected while "0" is
            // accepted.
            if (piece == -1)
                piece = number;
            else if (piece == 0)
                return false;
            else
                piece = piece * 10 + number;
            if (piece > 255) return false;
            ++pointer;
        }
        address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
    }
    // Fewer than four numbers fails; a fifth one already failed at the '.' check.
    return numbers_seen == 4;
}

}  // namespace

std::optional<std::string> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto at_end = [&] { return pointer >= input.size(); };

    // A leading colon must be part of "::". compress becomes 1, and pieces after it are written
    // from index 1.
    if (at(0) == ':') {
        if (at(1) != ':') return std::nullopt;
        pointer = 2;
        compress = ++piece_index;
    }
    while (!at_end()) {
        // Eight pieces are already stored and input remains, so there are too many pieces.
        if (piece_index == 8) return std::nullopt;
        if (input[pointer] == ':') {
            // A second "::" fails.
            if (compress != -1) return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && !at_end() && is_ascii_hex_digit(input[pointer])) {
            value = value * 16 + hex_value(input[pointer]);
            ++pointer;
            ++length;
        }
        // The hex digits just read were the first IPv4 number, so pointer rewinds over them and
        // they are reread as decimal. A piece_index above 6 leaves no room for the two pieces.
        if (!at_end() && input[pointer] == '.') {
            if (length == 0 || piece_index > 6) return std::nullopt;
            pointer -= length;
            if (!parse_ipv4_in_ipv6(input, pointer, address, piece_index)) return std::nullopt;
            break;
        }
        if (!at_end() && input[pointer] == ':') {
            ++pointer;
            // A single trailing ':' after a piece, as in "1:", fails.
            if (at_end()) return std::nullopt;
        } else if (!at_end()) {
            return std::nullopt;
        }
        address[piece_index++] = std::uint16_t(value);
    }
    if (compress != -1) {
        // Move the pieces after the "::" to the end of the address.
        int swaps = piece_index - compress;
        for (int i = 7; i != 0 && swaps > 0; --i, --swaps) std::swap(address[i], address[compress + swaps - 1]);
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return serialize_ipv6(address);
}

// Bracketed input must be an IPv6 address; "[" alone or a missing ']' fails. Opaque hosts are not
// decoded. Domains are percent-decoded and repaired before ToASCII, so "EXAMPLE%2Ecom" becomes
// "example.com".
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return '[' + *address + ']';
    }
    if (is_opaque) return parse_opaque_host(input);
    std::string domain = to_valid_utf8(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    // The IPv4 check runs on the lower-cased ASCII result, so "0X7F.1" is also read as
    // hexadecimal.
    if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
    return ascii_domain;
}

}  // namespace zavo::url::detail
