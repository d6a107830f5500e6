/*
 * Reads the system wall clock and truncates it to whole milliseconds since the epoch, clamping
 * negative counts to zero.
 */
#include "core/clock.h"

#include <chrono>

namespace zavo::clock {

std::uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zavo::clock
