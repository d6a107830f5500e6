#pragma once
// The update steps as the schedule and the commands use them: one check,
// the download with its progress events, the installation and restart,
// and the "update-status" events, over the shared update state.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/guarded.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "platform/shell.h"
#include "update/updater.h"

namespace zavo::update {

inline constexpr std::string_view kCheckRunningText = "Update check is already running";
inline constexpr std::string_view kUnavailableText = "Updater unavailable";
inline constexpr std::string_view kWaitForPrintingText = "Wait for printing to finish";
inline constexpr std::string_view kCheckFirstText = "Check for updates first";
inline constexpr std::string_view kInstallingText = "An update is already being installed";

// The application's update state (part of AppState).
struct UpdateState {
    std::atomic<bool> check_running{false};
    async::Guarded<std::optional<UpdateRecord>> pending;
    // Set while an installation runs (and after one succeeded, until the
    // restart), so that the task's and the command's never overlap.
    std::atomic<bool> installing{false};
};

// The updater's work as the schedule and the commands need it. The real one
// runs the updater service on the blocking pool; tests give their own.
class UpdaterPort {
public:
    virtual ~UpdaterPort() = default;
    // Obtains the updater afresh and checks.
    virtual async::Task<Result<std::optional<UpdateRecord>>> check() = 0;
    // Downloads and verifies the package; `seen` once per body block.
    virtual async::Task<Result<std::string>> download(const UpdateRecord& record, BlockSeen seen) = 0;
    virtual async::Task<Result<void>> install(const UpdateRecord& record, std::string package) = 0;
    // Has the application exit and start the new version; never resumes.
    virtual async::Task<void> restart() = 0;
    // Repairs and removes what an interrupted update left behind, and,
    // unless `keep_previous`, the previous version's files kept beside it.
    virtual async::Task<void> clean_up(bool /*keep_previous*/) { co_return; }
};

// Sends an "update-status" event while window "settings" exists.
using EventSink = std::function<void(const nlohmann::ordered_json& payload)>;
EventSink settings_events(platform::Shell& shell);

// What the update steps work with.
struct UpdateContext {
    UpdateState& state;
    UpdaterPort& updater;
    EventSink events;
    std::function<bool()> printing_active;
};

// {"state":…,"version":…,"percent":…}, absent values as null.
nlohmann::ordered_json update_status(std::string_view state, const std::optional<std::string>& version,
                                     std::optional<double> percent);

async::Task<Result<std::optional<std::string>>> find_update(UpdateContext& context);
async::Task<Result<std::string>> download_update(UpdateContext& context, const UpdateRecord& record);
// Returns only on failure.
async::Task<Result<void>> install_and_restart(UpdateContext& context, const UpdateRecord& record, std::string package);
// The command bodies after their gate.
async::Task<Result<std::optional<std::string>>> check_update(UpdateContext& context);
async::Task<Result<void>> install_update(UpdateContext& context);

}  // namespace zavo::update
