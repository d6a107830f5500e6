#pragma once
// The key that names one printer: "tcp:<host>:<port>" for a network printer,
// "system:<name>" for a queue of the system's print service. It keys the
// per-printer locks and is what "last-printer" holds.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace zavo::config {

std::string printer_key(const Target& target);

// The key of the system queue `name`.
std::string system_printer_key(std::string_view name);

// What follows "tcp:" in a network printer's key ("<host>:<port>"); nothing
// for any other key.
std::optional<std::string> network_address(std::string_view key);

}  // namespace zavo::config
