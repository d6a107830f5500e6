#pragma once
// The command scan_printers, which the settings screen's "Find printers"
// calls, and its answer.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "config/config_state.h"
#include "core/command.h"
#include "discovery/discovery.h"

namespace zavo::discovery {

// The answer of a scan whose window closed while it ran.
inline constexpr std::string_view kWindowClosed = "The window has closed";

// The answer: the networks scanned, the ARP neighbours used, the answering
// hosts and the network printer that printed last ("host:port"), if any.
nlohmann::ordered_json scan_result(const std::vector<std::string>& networks, std::size_t neighbours,
                                   const std::vector<Found>& hosts, const std::optional<std::string>& last_network);

// "host:port" when the last printer was a network printer; nothing after a
// system printer, before any print, or when its lock is poisoned.
std::optional<std::string> last_network(async::Guarded<std::string>& last_printer);

// The row of scan_printers; `config` outlives it.
CommandTable commands(ConfigState& config);

}  // namespace zavo::discovery
