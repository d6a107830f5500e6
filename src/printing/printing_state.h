#pragma once
// The print jobs' part of the application state: how many jobs are
// accepted, which job keys are printing now, and one async mutex per
// printer. Each field has its own lock; the count is atomic.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/async/guarded.h"
#include "platform/async/mutex.h"
#include "platform/async/task.h"
#include "printing/network.h"

namespace zavo::printing {

// What the printing locks give: a lock left poisoned, and a wait for the
// render lock or a printer's lock that ran out. The job and its render step
// both answer with them.
inline constexpr std::string_view kPrinterBusy = "Printer busy";
inline constexpr std::string_view kQueueTimedOut = "Printer queue timed out";

struct PrintLimits {
    async::Duration printer_wait = std::chrono::seconds(120);
    NetworkLimits network;
};

struct PrintingState {
    // Jobs from acceptance to their end, waiting ones included; the updater
    // installs nothing while this is not zero.
    std::atomic<std::size_t> active_print_jobs{0};
    // Keys of the jobs that are running now.
    async::Guarded<std::set<std::string>> in_flight;
    // Printer key -> that printer's one-job-at-a-time lock; entries stay for the run.
    async::Guarded<std::map<std::string, std::shared_ptr<async::AsyncMutex>>> printer_locks;
    PrintLimits limits;
};

}  // namespace zavo::printing
