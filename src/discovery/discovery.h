#pragma once
// Finding network receipt printers: this computer's private IPv4 networks
// and the hosts of its ARP table are tried on the raw printing ports. A probe
// only opens a TCP connection and closes it; nothing is ever sent.
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime.h"

namespace zavo::discovery {

using Ipv4 = std::array<std::uint8_t, 4>;

// The fixed values of a scan.
inline constexpr std::array<std::uint16_t, 4> kPorts = {9100, 9101, 9102, 9103};
inline constexpr std::chrono::nanoseconds kAttemptLimit{1'200'000'000};
inline constexpr std::size_t kAttemptsAtOnce = 256;
inline constexpr std::size_t kInterfaceNetworks = 4;
inline constexpr std::size_t kNeighbours = 256;
inline constexpr std::string_view kArpProgram = "/usr/sbin/arp";
// The ARP table is the system's: a tool that hangs must not hang the scan.
inline constexpr std::chrono::milliseconds kArpTimeLimit{10'000};

// One answering printer port; compared by host text, then port.
struct Found {
    std::string host;  // dotted decimal
    std::uint16_t port = 0;

    auto operator<=>(const Found&) const = default;
};

// A strict dotted-decimal IPv4 address: four parts of 1 to 3 digits, none
// above 255 and none with a leading zero.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::string to_text(const Ipv4& address);

// A private address (10/8, 172.16/12, 192.168/16) that is neither .0 nor .255.
bool usable(const Ipv4& address);

// A network prefix: three numbers joined by two dots ("192.168.1") whose .1
// is a usable address.
bool valid_network(std::string_view text);

// The prefixes of the usable, non-loopback addresses among `addresses`, in
// text order without repeats, the first four of them.
std::vector<std::string> networks_of(const std::vector<Ipv4>& addresses);

// networks_of() this computer's interface addresses; empty when they cannot
// be listed.
std::vector<std::string> local_networks();

// The usable addresses named by the output of "arp -an", ascending by
// numeric address, without repeats, at most 256.
std::vector<Ipv4> arp_neighbours(std::string_view output);

// arp_neighbours() of what the ARP tool prints; empty when it cannot be
// started, fails, or does not end within `limit` (it is killed then).
std::vector<Ipv4> arp_hosts(std::chrono::milliseconds limit = kArpTimeLimit);

// The hosts to probe: the neighbours first, then .1 to .254 of each
// network, every usable address once.
std::vector<Ipv4> candidates(const std::vector<std::string>& networks, const std::vector<Ipv4>& neighbours);

// Tries every port of every host, at most 256 attempts at once, each for at
// most `limit` from the moment it may start. Returns each answering host
// once with its lowest open port, ascending by numeric address.
Task<std::vector<Found>> probe(std::vector<Ipv4> hosts, std::vector<std::uint16_t> ports, Duration limit);

}  // namespace zavo::discovery
