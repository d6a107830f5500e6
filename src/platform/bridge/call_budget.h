#pragma once
// What one page may have in flight through the command bridge at once: calls
// and the bytes of their messages. A page (hostile or looping) that sends
// more is refused at once, before its message is copied or parsed, so that
// no page can fill the application's memory or hold its main loop with
// messages queued faster than they are served.
#include <cstddef>
#include <string_view>

namespace zavo::bridge {

// A few hundred calls: the CRM page has at most a dozen receipts queued
// and a few short calls beside them.
inline constexpr std::size_t kMaxCallsInFlight = 512;
// Room for two receipt rasters (some 23 MB each) and more.
inline constexpr std::size_t kMaxBytesInFlight = std::size_t{64} * 1024 * 1024;

inline constexpr std::string_view kTooManyCalls = "too many commands in flight from this page (the limit is 512)";
inline constexpr std::string_view kTooManyBytes =
    "too many command bytes in flight from this page (the limit is 67108864 bytes)";
static_assert(kMaxCallsInFlight == 512 && kMaxBytesInFlight == 67108864, "the error texts name the limits");

// Event listeners one page may hold (the settings page holds one), and the
// longest event name (ours are a dozen bytes).
inline constexpr std::size_t kMaxListeners = 128;
inline constexpr std::size_t kMaxEventNameBytes = 128;
inline constexpr std::string_view kTooManyListeners = "too many event listeners on this page (the limit is 128)";
inline constexpr std::string_view kEventNameTooLong =
    "invalid args `event` for command `listen`: longer than 128 bytes";
static_assert(kMaxListeners == 128 && kMaxEventNameBytes == 128, "the error texts name the limits");

// The calls and bytes in flight from one page. Not thread-safe: the bridge
// uses it on the main thread only.
class CallBudget {
public:
    // Takes one call of `bytes`, or returns the refusal text and takes
    // nothing.
    [[nodiscard]] std::string_view take(std::size_t bytes);
    // Gives back what take() took for one call.
    void give_back(std::size_t bytes);
    // Whether a call of `bytes` would be refused now (takes nothing).
    [[nodiscard]] std::string_view refusal(std::size_t bytes) const;

    std::size_t calls() const { return calls_; }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t calls_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace zavo::bridge
