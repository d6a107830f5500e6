// The pure parts of printer discovery: which addresses and prefixes count,
// the networks of a list of addresses, the ARP tool's lines, the candidate
// hosts and the last network printer. Sockets are tested in tests/net.
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "discovery/scan_command.h"

namespace zavo::discovery {
namespace {

Ipv4 v4(const std::string& text) { return parse_ipv4(text).value(); }

std::vector<Ipv4> v4s(const std::vector<std::string>& texts) {
    std::vector<Ipv4> out;
    for (const auto& text : texts) out.push_back(v4(text));
    return out;
}

TEST(Discovery, AddressesAreUsableWhenPrivateAndNeitherNetworkNorBroadcast) {
    const std::pair<const char*, bool> rows[] = {
        {"10.0.0.1", true},      {"10.255.255.254", true}, {"172.16.0.1", true},   {"172.31.255.1", true},
        {"192.168.1.1", true},   {"192.168.1.254", true},  {"192.168.1.0", false}, {"192.168.1.255", false},
        {"172.15.255.1", false}, {"172.32.0.1", false},    {"8.8.8.8", false},     {"127.0.0.1", false},
        {"169.254.1.1", false},  {"100.64.0.1", false},    {"192.169.0.1", false},
    };
    for (const auto& [address, expected] : rows) EXPECT_EQ(usable(v4(address)), expected) << address;
}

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

TEST(Discovery, InterfaceAddressesGiveAtMostFourNetworksInTextOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> addresses;
        std::vector<std::string> networks;
    };
    const Row rows[] = {
        {"five networks",
         {"192.168.2.7", "10.2.2.5", "192.168.10.5", "192.168.1.5", "10.1.1.5"},
         {"10.1.1", "10.2.2", "192.168.1", "192.168.10"}},
        {"one network twice", {"192.168.1.5", "192.168.1.6"}, {"192.168.1"}},
        {"network, broadcast, public, loopback",
         {"192.168.1.0", "192.168.1.255", "8.8.8.8", "127.0.0.1", "172.32.0.1"},
         {}},
    };
    for (const Row& row : rows) EXPECT_EQ(networks_of(v4s(row.addresses)), row.networks) << row.name;
}

TEST(Discovery, ArpLinesGiveTheirFirstAddressWhenItIsUsable) {
    struct Row {
        const char* name;
        std::string line;
        std::vector<std::string> neighbours;
    };
    const Row rows[] = {
        {"complete", "? (192.168.1.1) at 00:11:22:33:44:55 [ether] on eth0", {"192.168.1.1"}},
        {"incomplete", "? (192.168.1.77) at <incomplete> on eth0", {"192.168.1.77"}},
        {"permanent", "? (10.0.0.5) at 02:42:ac:11:00:02 [ether] PERM on docker0", {"10.0.0.5"}},
        {"named host", "printer.lan (192.168.1.8) at 00:11:22:33:44:58 [ether] on wlan0", {"192.168.1.8"}},
        {"public first, private later", "? (8.8.8.8) at 00:11:22:33:44:55 [ether] on eth0 192.168.1.9", {}},
        {"network address", "? (192.168.1.0) at 00:11:22:33:44:55 [ether] on eth0", {}},
        {"leading zero", "? (192.168.001.7) at 00:11:22:33:44:55 [ether] on eth0", {}},
        {"Interface line", "Interface: 192.168.1.2 --- 0x3", {}},
        {"indented Interface", " \tInterface 192.168.1.3", {}},
        {"no word boundary", "InterfaceX 192.168.1.4", {}},
        {"other case", "interface 192.168.1.5", {"192.168.1.5"}},
        {"CRLF", "? (192.168.1.6) at 00:11:22:33:44:56 [ether] on eth0\r", {"192.168.1.6"}},
        {"no-break space", "?\u00a0(192.168.1.10)\u00a0at", {"192.168.1.10"}},
        {"invalid byte glued on",
         "\xff"
         "192.168.1.11 at",
         {}},
        {"no address", "arp: in 0 entries, no match found.", {}},
        {"long dotted token first", std::string(1000, '.') + " (192.168.1.12)", {"192.168.1.12"}},
    };
    for (const Row& row : rows) EXPECT_EQ(arp_neighbours(row.line + "\n"), v4s(row.neighbours)) << row.name;
}

TEST(Discovery, ArpNeighboursAreNumericWithoutRepeatsAndAtMost256) {
    EXPECT_EQ(arp_neighbours("? (192.168.1.20) at a on eth0\n? (10.0.0.9) at b on eth1\n"
                             "? (192.168.1.3) at c on eth0\n? (192.168.1.20) at a on eth0"),
              v4s({"10.0.0.9", "192.168.1.3", "192.168.1.20"}));
    // 10.0.0.1 to 10.0.0.200 and 10.0.1.1 to 10.0.1.100, listed backwards.
    std::string table;
    for (int n = 299; n >= 0; --n)
        table += "? (10.0." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1) + ") at x on eth0\n";
    const auto neighbours = arp_neighbours(table);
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
    std::vector<Ipv4> neighbours;
    for (int n = 0; n < 256; ++n) neighbours.push_back(Ipv4{172, 20, static_cast<std::uint8_t>(n), 1});
    EXPECT_EQ(candidates({"10.0.1", "10.0.2", "10.0.3", "10.0.4", "10.0.5"}, neighbours).size(), 1526U);
}

TEST(Discovery, LastNetworkIsTheHostAndPortOfANetworkPrinter) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"tcp:192.168.1.50:9100", "192.168.1.50:9100"},
        {"system:Kitchen", std::nullopt},
        {"", std::nullopt},
        {"TCP:192.168.1.50:9100", std::nullopt},
    };
    for (const auto& [key, expected] : rows) {
        Guarded<std::string> last_printer(key);
        EXPECT_EQ(last_network(last_printer), expected) << key;
    }
    Guarded<std::string> poisoned(std::string("tcp:192.168.1.50:9100"));
    try {
        auto held = poisoned.lock();
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(last_network(poisoned), std::nullopt);
}

}  // namespace
}  // namespace zavo::discovery
