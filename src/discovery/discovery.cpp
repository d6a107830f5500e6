#include "discovery/discovery.h"

#include <set>

#include "core/policy.h"
#include "platform/net/interfaces.h"

namespace zavo::discovery {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 1 to 3 ASCII digits.
bool digits_1_to_3(std::string_view part) {
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// The text split at every ".".
std::vector<std::string_view> parts_of(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

bool usable(const net::Ipv4Address& address) {
    // The private-printer rule.
    if (!policy::is_private(address)) return false;
    // Neither the network's own address nor its broadcast.
    return address.octets[3] != 0 && address.octets[3] != 255;
}

bool valid_network(std::string_view text) {
    // Longer than "255.255.255": refused before it is split.
    if (text.size() > 11) return false;
    // Exactly three parts of 1 to 3 digits.
    const auto parts = parts_of(text);
    if (parts.size() != 3) return false;
    for (std::string_view part : parts) {
        if (!digits_1_to_3(part)) return false;
    }
    // Its host .1 parses (no part above 255, no leading zero) and is usable.
    const auto first = net::Ipv4Address::parse(std::string(text) + ".1");
    return first && usable(*first);
}

std::vector<std::string> networks_of(const std::vector<net::InterfaceAddress>& addresses,
                                     const std::optional<std::string>& default_interface) {
    // Usable, not loopback, on an interface that can reach anything, as
    // prefixes without repeats; the default route's in front.
    std::set<std::string> routed, others;
    for (const net::InterfaceAddress& entry : addresses) {
        if (!entry.running || entry.address.octets[0] == 127 || !usable(entry.address)) continue;
        (entry.interface == default_interface ? routed : others).insert(entry.address.prefix24());
    }
    std::vector<std::string> networks(routed.begin(), routed.end());
    for (const std::string& prefix : others) {
        if (!routed.contains(prefix)) networks.push_back(prefix);
    }
    // The first four; the others are dropped.
    if (networks.size() > kInterfaceNetworks) networks.resize(kInterfaceNetworks);
    return networks;
}

std::vector<std::string> local_networks() {
    // A failed listing gives no networks.
    auto addresses = net::interface_ipv4_addresses();
    if (!addresses) return {};
    return networks_of(*addresses, net::default_route_interface());
}

std::vector<net::Ipv4Address> candidates(const std::vector<std::string>& networks,
                                         const std::vector<net::Ipv4Address>& neighbours) {
    // The result and the addresses already taken.
    std::vector<net::Ipv4Address> hosts;
    std::set<net::Ipv4Address> taken;
    const auto take = [&](const net::Ipv4Address& address) {
        if (usable(address) && taken.insert(address).second) hosts.push_back(address);
    };
    // The neighbours in their order.
    for (const net::Ipv4Address& neighbour : neighbours) take(neighbour);
    // Hosts 1 to 254 of each network; a prefix that gives no address adds nothing.
    for (const std::string& network : networks) {
        for (int n = 1; n <= 254; ++n) {
            if (const auto address = net::Ipv4Address::parse(network + '.' + std::to_string(n))) take(*address);
        }
    }
    return hosts;
}

}  // namespace zavo::discovery
