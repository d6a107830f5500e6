#pragma once
// Finding network receipt printers: this computer's private IPv4 networks
// and the hosts of its ARP table are tried on the raw printing ports. A probe
// only opens a TCP connection and closes it; nothing is ever sent.
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"
#include "platform/net/interfaces.h"
#include "platform/net/ipv4.h"

namespace zavo::discovery {

// The fixed values of a scan. The bound on attempts holds for the whole
// process: scans side by side share it, so that together they never use
// up the descriptors that print jobs and the web views need too.
inline constexpr std::array<std::uint16_t, 4> kPorts = {9100, 9101, 9102, 9103};
inline constexpr std::chrono::nanoseconds kAttemptLimit{1'200'000'000};
inline constexpr std::size_t kAttemptsAtOnce = 256;
inline constexpr std::size_t kInterfaceNetworks = 4;
inline constexpr std::size_t kNeighbours = 256;

// One answering printer port; compared by host text, then port.
struct Found {
    std::string host;  // dotted decimal
    std::uint16_t port = 0;

    auto operator<=>(const Found&) const = default;
};

// A private address (10/8, 172.16/12, 192.168/16) that is neither .0 nor .255.
bool usable(const net::Ipv4Address& address);

// A network prefix: three numbers joined by two dots ("192.168.1") whose .1
// is a usable address.
bool valid_network(std::string_view text);

// The prefixes of the usable, non-loopback addresses of running interfaces
// among `addresses`, without repeats, the first four of them: those of the
// interface named `default_interface` first, then the others, each part in
// text order. A till's shop network thus stays in when container bridges
// and tunnels have addresses that sort before it.
std::vector<std::string> networks_of(const std::vector<net::InterfaceAddress>& addresses,
                                     const std::optional<std::string>& default_interface);

// networks_of() this computer's interface addresses and its default route;
// empty when the addresses cannot be listed.
std::vector<std::string> local_networks();

// The usable addresses of the complete entries of a neighbour table,
// ascending by numeric address, without repeats, at most 256. An entry
// still being resolved, or one whose host never answered, is no neighbour:
// a scan's own probes leave hundreds of them behind.
std::vector<net::Ipv4Address> arp_neighbours(const std::vector<net::Neighbour>& table);

// arp_neighbours() of the kernel's neighbour table; empty when it cannot be
// read.
std::vector<net::Ipv4Address> arp_hosts();

// The hosts to probe: the neighbours first, then .1 to .254 of each
// network, every usable address once.
std::vector<net::Ipv4Address> candidates(const std::vector<std::string>& networks,
                                         const std::vector<net::Ipv4Address>& neighbours);

// Asked before each attempt; true ends the scan's remaining attempts
// without a connection (its caller has gone). Called on worker threads.
using Stopped = std::function<bool()>;

// Tries every port of every host, at most 256 attempts at once in the
// whole process, each for at most `limit` from the moment it may start.
// Returns each answering host once with its lowest open port, ascending by
// numeric address.
async::Task<std::vector<Found>> probe(std::vector<net::Ipv4Address> hosts, std::vector<std::uint16_t> ports,
                                      async::Duration limit, Stopped stopped = {});

}  // namespace zavo::discovery
