// The probes: one task per host and port, at most 256 connecting at once in
// the whole process.
#include <algorithm>
#include <memory>
#include <set>

#include "discovery/discovery.h"
#include "platform/async/gather.h"
#include "platform/async/semaphore.h"
#include "platform/net/tcp_probe.h"

namespace zavo::discovery {
namespace {

// Shared by every scan, so that scans side by side hold no more sockets
// than one. Never destroyed: a scan may still run while the process ends.
async::AsyncSemaphore& attempts_in_progress() {
    static auto* const semaphore = new async::AsyncSemaphore(kAttemptsAtOnce);
    return *semaphore;
}

// The limit counts from the permit, so a queued attempt gets its full time.
async::Task<std::optional<Found>> probe_one(net::Ipv4Address host, std::uint16_t port, async::Duration limit,
                                            Stopped stopped) {
    const async::SemaphorePermit permit = co_await attempts_in_progress().acquire();
    if (stopped && stopped()) co_return std::nullopt;
    const bool open = co_await net::tcp_port_open(host, port, limit);
    if (!open) co_return std::nullopt;
    co_return Found{host.text(), port};
}

std::uint32_t numeric(const std::string& host) {
    const auto octets = net::Ipv4Address::parse(host).value_or(net::Ipv4Address{}).octets;
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
           octets[3];
}

}  // namespace

async::Task<std::vector<Found>> probe(std::vector<net::Ipv4Address> hosts, std::vector<std::uint16_t> ports,
                                      async::Duration limit, Stopped stopped) {
    // Every task exists before any is awaited.
    std::vector<async::Task<std::optional<Found>>> tasks;
    tasks.reserve(hosts.size() * ports.size());
    for (const net::Ipv4Address& host : hosts) {
        for (std::uint16_t port : ports) tasks.push_back(probe_one(host, port, limit, stopped));
    }
    // Every answer, by host text and then port; failures count as closed.
    const std::vector<Found> answers = co_await async::gather(std::move(tasks));
    const std::set<Found> ordered(answers.begin(), answers.end());
    // The first entry of a host is its lowest open port.
    std::vector<Found> found;
    for (const Found& entry : ordered) {
        if (found.empty() || found.back().host != entry.host) found.push_back(entry);
    }
    // Numeric order: 192.168.1.3 before 192.168.1.20.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return numeric(a.host) < numeric(b.host); });
    co_return found;
}

}  // namespace zavo::discovery
