#pragma once
// An IPv4 address, as printer addresses, the interface list, the neighbour
// table and the printer scan use it. Text appears only where the address
// meets a person or a page: parsed strictly on the way in, written on the
// way out.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavo::net {

struct Ipv4Address {
    std::array<std::uint8_t, 4> octets{};  // in text order, "192.168.1.50" -> {192, 168, 1, 50}

    // Strict dotted decimal: four parts of 1 to 3 digits, none above 255 and
    // none with a leading zero ("192.168.001.5" is refused, not read as 1).
    static std::optional<Ipv4Address> parse(std::string_view text);

    std::string text() const;  // "192.168.1.50"
    // The /24 network the address is in, as its first three parts: "192.168.1".
    std::string prefix24() const;

    // Numeric order, which is the octets' order.
    auto operator<=>(const Ipv4Address&) const = default;
};

}  // namespace zavo::net
