#include "platform/net/ipv4.h"

namespace zavo::net {
namespace {

// One part of a dotted-decimal address: 1 to 3 digits, at most 255, and no
// leading zero unless the part is "0" itself.
std::optional<std::uint8_t> parse_octet(std::string_view part) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::parse(std::string_view text) {
    // Longer than "255.255.255.255": refused before it is split.
    if (text.size() > 15) return std::nullopt;
    Ipv4Address address;
    for (std::size_t i = 0; i < address.octets.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == address.octets.size();
        // Exactly three dots: one after each of the first three parts.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        address.octets[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return address;
}

std::string Ipv4Address::prefix24() const {
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' + std::to_string(octets[2]);
}

std::string Ipv4Address::text() const { return prefix24() + '.' + std::to_string(octets[3]); }

}  // namespace zavo::net
