#include "update/schedule.h"

#include <ctime>

#include "core/log_target.h"
#include "platform/log.h"
#include "update/printable.h"
#include "update/relaunch.h"

namespace zavo::update {
namespace {

// The clean-up after the first wait must not take the previous files from
// a watcher that may still go back to them.
static_assert(kFirstWait > kStartPatience);

bool night(int hour) { return hour >= 3 && hour <= 5; }

// A copy of the update the check found; the slot keeps its own.
std::optional<UpdateRecord> copy_pending(UpdateState& state) {
    auto pending = state.pending.lock();
    if (!pending) return std::nullopt;
    return *pending;
}

// Waits until no print job runs and it is night, or at once when the update
// is to be installed now; printing is tested first, then the hour.
async::Task<void> wait_for_moment(UpdateContext& context, const ScheduleTime& time, bool install_now) {
    for (;;) {
        if (!context.printing_active() && (night(time.local_hour()) || install_now)) co_return;
        co_await time.wait(kRetestWait);
    }
}

// One cycle from the check to the end of an installation that failed.
async::Task<void> cycle(UpdateContext& context, const ScheduleTime& time, std::chrono::steady_clock::time_point start) {
    auto checked = co_await find_update(context);
    if (!checked) {
        log::info(kAppLogTarget, "automatic update check: {}", printable(checked.error()));
        co_return;
    }
    if (!*checked) co_return;
    auto record = copy_pending(context.state);
    if (!record) co_return;
    auto downloaded = co_await download_update(context, *record);
    if (!downloaded) {
        log::warn(kAppLogTarget, "automatic update not downloaded: {}", printable(downloaded.error()));
        co_return;
    }
    // Whole seconds since the start.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(time.monotonic() - start);
    const bool install_now = elapsed < kInstallNowWithin;
    log::info(kAppLogTarget, "update {} downloaded, installing {}", printable(record->version),
              install_now ? "now" : "at night");
    co_await wait_for_moment(context, time, install_now);
    auto installed = co_await install_and_restart(context, *record, std::move(downloaded.value()));
    if (!installed) log::warn(kAppLogTarget, "automatic update not installed: {}", printable(installed.error()));
}

async::Task<void> clean_up(UpdateContext& context, bool keep_previous) {
    if (context.state.installing.exchange(true)) co_return;
    co_await context.updater.clean_up(keep_previous);
    context.state.installing.store(false);
}

}  // namespace

ScheduleTime real_time() {
    return ScheduleTime{
        [](std::chrono::seconds duration) { return async::sleep_for(duration); },
        [] { return std::chrono::steady_clock::now(); },
        [] {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            if (localtime_r(&now, &local) == nullptr) return -1;
            return local.tm_hour;
        },
    };
}

async::Task<void> auto_update(UpdateContext& context, ScheduleTime time) {
    const auto start = time.monotonic();
    // An update killed halfway is finished or undone first, never beside an
    // installation that has already begun. The previous version's files go
    // only after the first wait: the version that started this one keeps
    // watching it for half a minute and may still go back to them.
    co_await clean_up(context, true);
    co_await time.wait(kFirstWait);
    co_await clean_up(context, false);
    for (;;) {
        // Whatever fails, the next cycle comes.
        try {
            co_await cycle(context, time, start);
        } catch (const std::exception& error) {
            log::warn(kAppLogTarget, "automatic update failed: {}", printable(error.what()));
        }
        co_await time.wait(kCycleWait);
    }
}

}  // namespace zavo::update
