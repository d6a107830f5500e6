#include "discovery/scan_command.h"

#include <algorithm>

#include "config/printer_key.h"
#include "core/args.h"
#include "core/log_target.h"
#include "platform/async/run_blocking.h"
#include "platform/codec/utf8.h"
#include "platform/log.h"

namespace zavo::discovery {
namespace {

struct Neighbourhood {
    std::vector<std::string> networks;
    std::vector<net::Ipv4Address> neighbours;
};

// Both lists come from blocking calls: the interfaces, the default route and
// the neighbour table.
Result<Neighbourhood> look_around() { return Neighbourhood{local_networks(), arp_hosts()}; }

// A scan for a window that has closed ends early: nobody waits for its
// answer, and on a till its sockets are better left to the print jobs.
async::Task<CommandResult> scan_printers(ConfigState& config, std::optional<std::string> prefix,
                                         platform::WindowPtr window) {
    // A blank prefix is none; any other must name a private network.
    std::optional<std::string> page_network;
    if (prefix) {
        const std::string_view trimmed = codec::utf8_trim(*prefix);
        if (!trimmed.empty() && !valid_network(trimmed)) co_return fail("Invalid network");
        if (!trimmed.empty()) page_network = std::string(trimmed);
    }
    // Both lists on the blocking pool, one after the other.
    auto looked = async::run_blocking(look_around);
    Result<Neighbourhood> looked_around = co_await std::move(looked);
    Neighbourhood around = ZAVO_CO_TRY(std::move(looked_around));
    // The page's network first, unless the interfaces already have it.
    std::vector<std::string>& networks = around.networks;
    if (page_network && std::find(networks.begin(), networks.end(), *page_network) == networks.end())
        networks.insert(networks.begin(), *page_network);
    // Nowhere to look.
    if (networks.empty() && around.neighbours.empty()) co_return fail("Unable to detect the local network");
    // The probes, then the log line.
    const Stopped closed = [window] { return window && window->destroyed(); };
    auto probing =
        probe(candidates(networks, around.neighbours), {kPorts.begin(), kPorts.end()}, kAttemptLimit, closed);
    const std::vector<Found> found = co_await std::move(probing);
    if (closed()) {
        log::info(kAppLogTarget, "printer scan stopped: its window has closed");
        co_return fail(std::string(kWindowClosed));
    }
    log::info(kAppLogTarget, "printer scan: {} networks, {} neighbours, {} found", networks.size(),
              around.neighbours.size(), found.size());
    // The last network printer, copied under its lock.
    co_return scan_result(networks, around.neighbours.size(), found, last_network(config.last_printer));
}

}  // namespace

nlohmann::ordered_json scan_result(const std::vector<std::string>& networks, std::size_t neighbours,
                                   const std::vector<Found>& hosts, const std::optional<std::string>& last_network) {
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    for (const Found& host : hosts) found.push_back({{"host", host.host}, {"port", host.port}});
    nlohmann::ordered_json result;
    result["networks"] = networks;
    result["neighbours"] = neighbours;
    result["hosts"] = std::move(found);
    result["lastNetwork"] = last_network ? nlohmann::ordered_json(*last_network) : nlohmann::ordered_json();
    return result;
}

std::optional<std::string> last_network(async::Guarded<std::string>& last_printer) {
    std::string key;
    {
        auto text = last_printer.lock();
        if (!text) return std::nullopt;
        key = *text;
    }
    return config::network_address(key);
}

CommandTable commands(ConfigState& config) {
    return {
        async_command("scan_printers", Gate::Local,
                      [&config](const platform::Call& call) -> Result<AsyncBody> {
                          auto prefix =
                              ZAVO_TRY(Args("scan_printers", call.args).optional<std::string>("prefix", read_string));
                          return AsyncBody([&config, prefix, window = call.window] {
                              return scan_printers(config, prefix, window);
                          });
                      }),
    };
}

}  // namespace zavo::discovery
