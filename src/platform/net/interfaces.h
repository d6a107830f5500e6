#pragma once
// What the kernel says about this computer's IPv4 networking: the addresses
// of its interfaces, the interface of its default route and its neighbour
// (ARP) table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ipv4.h"
#include "platform/result.h"

namespace zavo::net {

struct InterfaceAddress {
    std::string interface;  // its name, "eth0"
    Ipv4Address address;
    // Up and with a carrier. A bridge without members, a pulled cable or a
    // tunnel whose daemon has gone is not: nothing is reachable through it.
    bool running = false;
};

// Every IPv4 address of every interface, in the system's order, duplicates
// kept; fails with the system's text when the list cannot be read.
Result<std::vector<InterfaceAddress>> interface_ipv4_addresses();

// The interface that carries the IPv4 default route of the main table (of
// several, the one with the lowest metric, which the kernel uses); nothing
// when there is none or the table cannot be read.
std::optional<std::string> default_route_interface();

// default_route_interface() of the text of "/proc/net/route".
std::optional<std::string> default_route_interface_of(std::string_view route_table);

struct Neighbour {
    Ipv4Address address;
    // Resolved to a link-layer address. An entry that is still being asked
    // for, or whose host never answered, is not.
    bool complete = false;

    auto operator<=>(const Neighbour&) const = default;
};

// The kernel's IPv4 neighbour table ("/proc/net/arp"), in its order; fails
// with the system's text when it cannot be read.
Result<std::vector<Neighbour>> ipv4_neighbours();

// The entries named by the text of "/proc/net/arp": lines whose first field
// is a dotted-decimal address and whose third is the flags in hexadecimal.
std::vector<Neighbour> parse_neighbour_table(std::string_view table);

}  // namespace zavo::net
