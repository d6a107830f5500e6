// How long a printer scan takes, how many descriptors it holds and how much
// CPU it uses, against the networks of the namespace it runs in. Run by
// bench/discovery.py, which builds that namespace; never on the machine's
// own network.
//
//   bench_discovery [--prefix P] [--listen ADDRESS:PORT]... [--runs N]
//
// One scan is what scan_printers does after its gate: the interface
// networks and the ARP table, the page's prefix in front, the candidates,
// the probes. Prints one line per run and a summary.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "platform/async/runtime.h"

namespace {

using namespace zavo;
using Clock = std::chrono::steady_clock;

int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) count += entry->d_name[0] != '.';
    if (dir) ::closedir(dir);
    return count - 1;  // the listing's own
}

// CPU time of the process (RUSAGE_SELF) or of the calling thread.
double cpu_seconds(int who = RUSAGE_SELF) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double seconds = 0, cpu = 0;
    int peak_descriptors = 0;
    std::size_t networks = 0, neighbours = 0, candidates = 0, found = 0;
};

Run scan_once(const std::string& prefix) {
    Run run;
    std::atomic<bool> scanning{true};
    std::atomic<int> peak{0};
    std::atomic<double> sampling_cpu{0};
    // The sampler's own CPU time is taken out of the scan's.
    std::thread sampler([&] {
        while (scanning) {
            peak = std::max(peak.load(), open_descriptors());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sampling_cpu = cpu_seconds(RUSAGE_THREAD);
    });
    const double cpu_before = cpu_seconds();
    const auto started = Clock::now();
    auto networks = discovery::local_networks();
    const auto neighbours = discovery::arp_hosts();
    if (!prefix.empty() && std::find(networks.begin(), networks.end(), prefix) == networks.end())
        networks.insert(networks.begin(), prefix);
    const auto hosts = discovery::candidates(networks, neighbours);
    const auto found = async::Runtime::instance().block_on(
        discovery::probe(hosts, {discovery::kPorts.begin(), discovery::kPorts.end()}, discovery::kAttemptLimit));
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu_after = cpu_seconds();
    scanning = false;
    sampler.join();
    run.cpu = cpu_after - cpu_before - sampling_cpu.load();
    run.peak_descriptors = peak.load();
    run.networks = networks.size();
    run.neighbours = neighbours.size();
    run.candidates = hosts.size();
    run.found = found.size();
    return run;
}

}  // namespace

// A listener that never accepts: the kernel completes the connections.
int listen_on(const std::string& where) {
    const auto colon = where.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))));
    ::inet_pton(AF_INET, where.substr(0, colon).c_str(), &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        std::perror(where.c_str());
        std::exit(1);
    }
    return fd;
}

int main(int argc, char** argv) {
    std::string prefix;
    int runs = 5;
    std::vector<int> listeners;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--prefix") prefix = argv[i + 1];
        if (option == "--runs") runs = std::stoi(argv[i + 1]);
        if (option == "--listen") listeners.push_back(listen_on(argv[i + 1]));
    }
    std::vector<Run> done;
    for (int i = 0; i < runs; ++i) {
        done.push_back(scan_once(prefix));
        const Run& run = done.back();
        std::printf(
            "run %d: %.3f s, cpu %.3f s, peak descriptors %d, %zu networks, %zu neighbours, "
            "%zu candidates, %zu found\n",
            i + 1, run.seconds, run.cpu, run.peak_descriptors, run.networks, run.neighbours, run.candidates, run.found);
        std::fflush(stdout);
    }
    std::sort(done.begin(), done.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const auto peak = std::max_element(
        done.begin(), done.end(), [](const Run& a, const Run& b) { return a.peak_descriptors < b.peak_descriptors; });
    std::printf("wall s min/median/max: %.3f / %.3f / %.3f; peak descriptors %d (before the scan %d)\n",
                done.front().seconds, done[done.size() / 2].seconds, done.back().seconds, peak->peak_descriptors,
                open_descriptors());
    async::Runtime::instance().shutdown();
    return 0;
}
