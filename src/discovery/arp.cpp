// The ARP neighbours, from the kernel's own table: the "arp" tool is not
// installed on every system, and its output says no more than the table.
#include <set>

#include "discovery/discovery.h"

namespace zavo::discovery {

std::vector<net::Ipv4Address> arp_neighbours(const std::vector<net::Neighbour>& table) {
    // Complete and usable, in numeric order (the set's octet order), once each.
    std::set<net::Ipv4Address> found;
    for (const net::Neighbour& entry : table) {
        if (entry.complete && usable(entry.address)) found.insert(entry.address);
    }
    // The first 256.
    std::vector<net::Ipv4Address> neighbours;
    for (const net::Ipv4Address& address : found) {
        if (neighbours.size() == kNeighbours) break;
        neighbours.push_back(address);
    }
    return neighbours;
}

std::vector<net::Ipv4Address> arp_hosts() {
    // An unreadable table: no neighbours, and the scan goes on without them.
    auto table = net::ipv4_neighbours();
    if (!table) return {};
    return arp_neighbours(*table);
}

}  // namespace zavo::discovery
