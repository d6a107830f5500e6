#pragma once
// The auto-update task: a check a minute after start and six hours after
// each cycle; an update found is downloaded at once and installed at once
// when it was ready within 900 seconds of the start, else in the night
// (03:00 to 05:59 local time), and never while a print job is active.
// Its timers and clocks are given to it, so tests run it in virtual time.
#include <chrono>
#include <functional>

#include "platform/async/task.h"
#include "update/service.h"

namespace zavo::update {

struct ScheduleTime {
    std::function<async::Task<void>(std::chrono::seconds)> wait;
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<int()> local_hour;  // 0 to 23, the machine's time zone
};

// The runtime's timers, the steady clock and the local time of day.
ScheduleTime real_time();

inline constexpr std::chrono::seconds kFirstWait{60};
inline constexpr std::chrono::seconds kRetestWait{900};
inline constexpr std::chrono::seconds kCycleWait{21'600};
inline constexpr std::chrono::seconds kInstallNowWithin{900};

// Runs until the process ends (or the task is cancelled).
async::Task<void> auto_update(UpdateContext& context, ScheduleTime time);

}  // namespace zavo::update
