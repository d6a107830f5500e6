#pragma once
// The hand-over from the version that installed an update to the new one.
// The old process starts the new program with a started mark to leave (a
// file in a private folder, named by an environment variable) and waits for
// it; the new process leaves it once its setup has succeeded. A new version
// that ends first, or leaves no mark in time, is ended; the previous files
// go back and the previous version starts again with the same arguments,
// told which version did not start, so that its settings screen says so.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kStartedMarkVariable = "ZAVO_UPDATE_STARTED_MARK";
inline constexpr std::string_view kNotStartedVariable = "ZAVO_UPDATE_NOT_STARTED";
inline constexpr std::chrono::seconds kStartPatience{30};

// At the very start, before any thread: takes both variables out of the
// environment, so that no program this process starts (a later relaunch
// included) inherits them.
void take_relaunch_environment();

// Once the setup has succeeded: leaves the started mark the previous
// process waits for, and logs a new version that did not start.
void report_started();

// The version that did not start, when this process is the previous
// version started again in its place.
const std::optional<std::string>& version_not_started();

// A new version started with a mark to leave, as the wait sees it.
class StartedProgram {
public:
    virtual ~StartedProgram() = default;
    virtual bool marked() = 0;  // it has left its started mark
    virtual bool ended() = 0;   // it has ended
    virtual void stop() = 0;    // ends it with whatever it started
};

enum class StartOutcome { Up, Ended, Silent };

struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

WaitClock real_wait_clock();

// Watches `program` until it leaves its mark (Up), ends without one (Ended)
// or `patience` has passed (Silent).
StartOutcome wait_until_up(StartedProgram& program, std::chrono::milliseconds patience, const WaitClock& clock);

// What the relaunch does, given by the caller.
struct RelaunchSteps {
    std::string version;  // of the new program
    // Starts the new version with a started mark to leave.
    std::function<Result<std::unique_ptr<StartedProgram>>()> start_watched;
    // Starts the program without waiting; `not_started` tells it which
    // version did not start.
    std::function<Result<void>(const std::optional<std::string>& not_started)> start;
    // Puts the previous version's files back; empty when they were not kept
    // (the administrator's step): then the new version is started unwatched,
    // as there is nothing to go back to.
    std::function<Result<void>()> restore;
    std::chrono::milliseconds patience = kStartPatience;
    WaitClock clock = real_wait_clock();
};

enum class RelaunchOutcome { NewVersionUp, NewVersionStarted, PreviousRestarted, NothingStarted };

RelaunchOutcome relaunch(const RelaunchSteps& steps);

// A new folder in `temp_root` that only this user may enter, for the mark.
Result<std::filesystem::path> make_mark_folder(const std::filesystem::path& temp_root);

// The new program started with its started mark to leave in `folder` (from
// make_mark_folder), which goes with the returned object or the failure.
Result<std::unique_ptr<StartedProgram>> start_with_mark(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const std::filesystem::path& folder);

}  // namespace zavo::update
