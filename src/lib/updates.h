#pragma once
// The self-update joined to the application: the real updater with this
// build's settings, the events to the settings window, the administrator
// step on the main loop, the restart through the run loop, and the task.
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/async/task.h"
#include "platform/shell.h"
#include "update/real_updater.h"
#include "update/service.h"

namespace zavo {

struct Updates {
    Updates(update::RealUpdaterParts parts, update::UpdateState& state, update::EventSink events,
            std::function<bool()> printing_active)
        : updater(std::move(parts)), context{state, updater, std::move(events), std::move(printing_active)} {}

    update::RealUpdater updater;
    update::UpdateContext context;
};

// `printing_active` answers whether a print job is under way. The shell
// and the state outlive the result.
std::unique_ptr<Updates> make_updates(platform::Shell& shell, update::UpdateState& state,
                                      std::function<bool()> printing_active);

// Starts the auto-update task on the runtime; it runs until the process ends.
void spawn_auto_update(Updates& updates, const asio::any_io_executor& executor);

// The settings of the updater service in this build.
update::UpdaterSettings updater_settings(const std::filesystem::path& executable);

// After the exit: starts the installed program again with this process's
// arguments. Logs and returns when it cannot.
void relaunch_after_update();

}  // namespace zavo
