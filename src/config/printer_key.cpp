/*
 * Builds and splits printer keys: a target with a host gets the network form, any other target the
 * system form.
 */
#include "config/printer_key.h"

namespace zavo::config {
namespace {

constexpr std::string_view kNetworkPrefix = "tcp:";
constexpr std::string_view kSystemPrefix = "system:";

}  // namespace

std::string printer_key(const Target& target) {
    if (!target.host.empty()) return std::string(kNetworkPrefix) + target.host + ":" + std::to_string(target.port);
    return system_printer_key(target.name);
}

std::string system_printer_key(std::string_view name) { return std::string(kSystemPrefix) + std::string(name); }

std::optional<std::string> network_address(std::string_view key) {
    if (!key.starts_with(kNetworkPrefix)) return std::nullopt;
    // The rest of the key is returned as it stands, not parsed or checked.
    return std::string(key.substr(kNetworkPrefix.size()));
}

}  // namespace zavo::config
