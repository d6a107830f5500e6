// The pure parts of printer discovery: which addresses and prefixes count,
// the networks of a list of addresses, the ARP neighbours, the candidate
// hosts and the last network printer. Sockets are tested in tests/net.
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "discovery/scan_command.h"

namespace zavo::discovery {
namespace {

// Helpers assume the text parses, and call value() on the result without checking it.
net::Ipv4Address v4(const std::string& text) { return net::Ipv4Address::parse(text).value(); }

std::vector<net::Ipv4Address> v4s(const std::vector<std::string>& texts) {
    std::vector<net::Ipv4Address> out;
    for (const auto& text : texts) out.push_back(v4(text));
    return out;
}

// Only the private ranges 10/8, 172.16/12 and 192.168/16 count. The rows show a last number of 0
// or 255 rejected. Loopback (127), link-local (169.254) and 100.64 also fail.
TEST(Discovery, AddressesAreUsableWhenPrivateAndNeitherNetworkNorBroadcast) {
    const std::pair<const char*, bool> rows[] = {
        {"10.0.0.1", true},      {"10.255.255.254", true}, {"172.16.0.1", true},   {"172.31.255.1", true},
        {"192.168.1.1", true},   {"192.168.1.254", true},  {"192.168.1.0", false}, {"192.168.1.255", false},
        {"172.15.255.1", false}, {"172.32.0.1", false},    {"8.8.8.8", false},     {"127.0.0.1", false},
        {"169.254.1.1", false},  {"100.64.0.1", false},    {"192.169.0.1", false},
    };
    for (const auto& [address, expected] : rows) EXPECT_EQ(usable(v4(address)), expected) << address;
}

// A prefix must be exactly three plain decimal numbers in range, with no leading zero, sign,
// exponent, space, empty part or full-width digit, and it must fall in a private range.
TEST(Discovery, NetworkPrefixesAreThreeCanonicalNumbersOfAPrivateNetwork) {
    const std::pair<std::string, bool> rows[] = {
        {"192.168.1", true},
        {"10.0.5", true},
        {"172.16.0", true},
        {"10.255.255", true},
        {"192.168.001", false},
        {"192.168.1.0", false},
        {"192.168", false},
        {"256.1.1", false},
        {"8.8.8", false},
        {"127.0.0", false},
        {"172.32.0", false},
        {"010.0.5", false},
        {"", false},
        {" 10.0.5", false},
        {"10.0.5.", false},
        {"10..5", false},
        {"+10.0.5", false},
        {"10.0.1000", false},
        {"1e1.0.5", false},
        {"\uff11\uff10.0.5", false},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(valid_network(text), expected) << text;
}

TEST(Discovery, InterfaceAddressesGiveAtMostFourNetworksDefaultRouteFirst) {
    // "name address", "name address down": one interface address each.
    const auto listed = [](const std::vector<std::string>& lines) {
        std::vector<net::InterfaceAddress> addresses;
        for (const std::string& line : lines) {
            const auto space = line.find(' ');
            const auto rest = line.substr(space + 1);
            addresses.push_back({line.substr(0, space), v4(rest.substr(0, rest.find(' '))), !rest.ends_with(" down")});
        }
        return addresses;
    };
    struct Row {
        const char* name;
        std::vector<std::string> addresses;
        std::optional<std::string> default_interface;
        std::vector<std::string> networks;
    };
    // Networks are ordered as text, not numbers, so "192.168.10" sorts before "192.168.2", and at
    // most four are kept. Interfaces that are down and unusable addresses are dropped. Repeats
    // count once. The default route's interface goes first only if it has a usable, running
    // address.
    const Row rows[] = {
        {"five networks",
         {"a 192.168.2.7", "b 10.2.2.5", "c 192.168.10.5", "d 192.168.1.5", "e 10.1.1.5"},
         std::nullopt,
         {"10.1.1", "10.2.2", "192.168.1", "192.168.10"}},
        {"one network twice", {"eth0 192.168.1.5", "eth0 192.168.1.6"}, "eth0", {"192.168.1"}},
        {"network, broadcast, public, loopback",
         {"a 192.168.1.0", "a 192.168.1.255", "a 8.8.8.8", "lo 127.0.0.1", "a 172.32.0.1"},
         "a",
         {}},
        {"a till: bridges without carrier, a tunnel, the shop network carrying the default route",
         {"lo 127.0.0.1", "eth0 192.168.1.10", "docker0 172.17.0.1 down", "br-1 172.18.0.1 down",
          "br-2 172.19.0.1 down", "tun0 10.8.0.6"},
         "eth0",
         {"192.168.1", "10.8.0"}},
        {"the same till with its bridges running",
         {"eth0 192.168.1.10", "docker0 172.17.0.1", "br-1 172.18.0.1", "br-2 172.19.0.1", "tun0 10.8.0.6"},
         "eth0",
         {"192.168.1", "10.8.0", "172.17.0", "172.18.0"}},
        {"all networks of the default route's interface first, in text order",
         {"wlan0 10.0.0.5", "eth0 192.168.20.5", "eth0 192.168.100.5", "eth0 10.0.0.9"},
         "eth0",
         {"10.0.0", "192.168.100", "192.168.20"}},
        {"a default route on an interface without a usable address",
         {"ppp0 8.8.4.4", "eth1 192.168.9.1", "eth0 10.3.3.3"},
         "ppp0",
         {"10.3.3", "192.168.9"}},
        {"the default route's interface is down", {"eth0 192.168.1.10 down", "wlan0 10.1.1.5"}, "eth0", {"10.1.1"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(networks_of(listed(row.addresses), row.default_interface), row.networks) << row.name;
}

TEST(Discovery, ArpNeighboursAreTheCompleteEntriesWithUsableAddresses) {
    // Builds one ARP table entry from an address and whether that entry is complete.
    const auto entry = [](const std::string& address, bool complete) { return net::Neighbour{v4(address), complete}; };
    // A scan's own leftovers are incomplete; the printer it answered is not.
    std::vector<net::Neighbour> table = {entry("192.168.1.50", true), entry("8.8.8.8", true),
                                         entry("192.168.1.0", true), entry("192.168.1.255", true),
                                         entry("172.16.0.9", true)};
    // Only .50 of the 254 entries is complete, and it is already listed once above, so the result
    // also shows that repeats are removed.
    for (int n = 1; n <= 254; ++n) table.push_back(entry("192.168.1." + std::to_string(n), n == 50));
    EXPECT_EQ(arp_neighbours(table), v4s({"172.16.0.9", "192.168.1.50"}));
}

// The first check sorts numerically, putting .3 before .20, where text order would not.
TEST(Discovery, ArpNeighboursAreNumericWithoutRepeatsAndAtMost256) {
    const auto complete = [](const std::vector<std::string>& addresses) {
        std::vector<net::Neighbour> table;
        for (const auto& address : addresses) table.push_back({v4(address), true});
        return table;
    };
    EXPECT_EQ(arp_neighbours(complete({"192.168.1.20", "10.0.0.9", "192.168.1.3", "192.168.1.20"})),
              v4s({"10.0.0.9", "192.168.1.3", "192.168.1.20"}));
    // 10.0.0.1 to 10.0.0.200 and 10.0.1.1 to 10.0.1.100, listed backwards.
    std::vector<std::string> addresses;
    // Here n / 200 picks a third number of 0 or 1, and n % 200 + 1 runs from 1 to 200, or 1 to 100
    // for n ≥ 200. That gives 300 addresses.
    for (int n = 299; n >= 0; --n)
        addresses.push_back("10.0." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1));
    const auto neighbours = arp_neighbours(complete(addresses));
    ASSERT_EQ(neighbours.size(), 256U);
    EXPECT_EQ(neighbours.front(), v4("10.0.0.1"));
    EXPECT_EQ(neighbours.back(), v4("10.0.1.56"));
}

TEST(Discovery, CandidatesAreTheNeighboursThenEachNetworkWithoutRepeats) {
    const auto hosts = candidates({"192.168.1", "10.0.0.5", "192.168.1"}, v4s({"192.168.1.7", "8.8.8.8", "10.9.9.9"}));
    ASSERT_EQ(hosts.size(), 2U + 253U);
    EXPECT_EQ(hosts[0], v4("192.168.1.7"));
    EXPECT_EQ(hosts[1], v4("10.9.9.9"));
    EXPECT_EQ(hosts[2], v4("192.168.1.1"));
    EXPECT_EQ(hosts[7], v4("192.168.1.6"));
    EXPECT_EQ(hosts[8], v4("192.168.1.8"));  // .7 was taken as a neighbour
    EXPECT_EQ(hosts.back(), v4("192.168.1.254"));

    // The largest scan: five networks and 256 neighbours elsewhere.
    std::vector<net::Ipv4Address> neighbours;
    for (int n = 0; n < 256; ++n) neighbours.push_back(net::Ipv4Address{172, 20, static_cast<std::uint8_t>(n), 1});
    // Five networks of 254 hosts plus 256 neighbours gives 1270 + 256 = 1526, so candidates()
    // applies no limit of four networks.
    EXPECT_EQ(candidates({"10.0.1", "10.0.2", "10.0.3", "10.0.4", "10.0.5"}, neighbours).size(), 1526U);
}

TEST(Discovery, LastNetworkIsTheHostAndPortOfANetworkPrinter) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"tcp:192.168.1.50:9100", "192.168.1.50:9100"},
        {"system:Kitchen", std::nullopt},
        {"", std::nullopt},
        {"TCP:192.168.1.50:9100", std::nullopt},
    };
    // Only the lowercase "tcp:" prefix yields "host:port". System queues, an empty key and "TCP:"
    // give nothing.
    for (const auto& [key, expected] : rows) {
        async::Guarded<std::string> last_printer(key);
        EXPECT_EQ(last_network(last_printer), expected) << key;
    }
    // The key itself is valid, so the empty result can only come from the holder that left by an
    // exception.
    async::Guarded<std::string> poisoned(std::string("tcp:192.168.1.50:9100"));
    try {
        auto held = poisoned.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(last_network(poisoned), std::nullopt);
}

}  // namespace
}  // namespace zavo::discovery
