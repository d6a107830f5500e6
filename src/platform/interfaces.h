#pragma once
// The IPv4 addresses of this computer's network interfaces.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/result.h"

namespace zavo::platform {

// Every IPv4 address of every interface, in the system's order, duplicates
// kept; fails with the system's text when the list cannot be read.
Result<std::vector<std::array<std::uint8_t, 4>>> interface_ipv4_addresses();

}  // namespace zavo::platform
