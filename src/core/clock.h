#pragma once
// The wall clock the records use: milliseconds since the Unix epoch.
#include <cstdint>

namespace zavo::clock {

// Now, in milliseconds since the epoch; 0 when the clock is set before it.
std::uint64_t now_ms();

}  // namespace zavo::clock
