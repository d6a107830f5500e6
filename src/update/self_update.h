#pragma once
// The self-update as the application runs it: the real updater with this
// build's settings, the context the schedule and the commands share, the
// auto-update task, and the relaunch once the process has ended.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/async/task.h"
#include "update/host.h"
#include "update/real_updater.h"
#include "update/service.h"

namespace zavo::update {

// What the build itself says about its updates: the release manifest's
// address, the key and the version rule, and the running program's version
// and package name.
struct BuiltInSettings {
    std::string endpoint;  // empty: no manifest to ask
    std::string pubkey;
    bool require_signed_version = true;
    std::string version;
    std::string package_name;
};

// The settings of the updater service: the built-in ones, with the
// platform keys, the HTTP limits and the running program.
UpdaterSettings updater_settings(const BuiltInSettings& built_in, const std::filesystem::path& executable);

struct SelfUpdate {
    // `printing_active` answers whether a print job is under way. The host
    // and the state outlive the update.
    SelfUpdate(UpdateHost& host, UpdateState& state, BuiltInSettings built_in, EventSink events,
               std::function<bool()> printing_active);

    RealUpdater updater;
    UpdateContext context;
};

// Starts the auto-update task on the runtime; it runs until the process ends.
void spawn_auto_update(SelfUpdate& update, const asio::any_io_executor& executor);

// After the exit: starts the installed program again with this process's
// arguments. Logs and returns when it cannot.
void relaunch_after_update();

}  // namespace zavo::update
