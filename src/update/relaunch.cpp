/*
 * Starts the new program after an update and decides whether it came up. Before any thread,
 * take_relaunch_environment moves the started-mark path and the version that did not start out of
 * the environment into a process-wide Notes; report_started then creates the mark file and logs
 * that version. On the parent side, start_with_mark gives the child the path to a file in a
 * private folder, and wait_until_up polls for it. When the new program ends, stays silent or
 * cannot be started, relaunch restores the previous files and starts the old version, passing it
 * the failed version.
 */
#include "update/relaunch.h"

#include <array>
#include <cstdlib>
#include <thread>

#include "core/log_target.h"
#include "platform/log.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_system.h"
#include "platform/os/process.h"
#include "update/printable.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;

// Polling interval: with 10 seconds of patience the mark is looked for about 200 times.
constexpr std::chrono::milliseconds kLookEvery{50};
constexpr std::string_view kMarkFolderPrefix = "zavo-crm-started-";
constexpr std::string_view kMarkName = "started";
// A version text as an update writes it; anything else is not ours.
constexpr std::size_t kMaxVersionText = 64;

// Written once at the start, before any thread, and only read afterwards.
struct Notes {
    std::optional<fs::path> mark;
    std::optional<std::string> not_started;
};

// A function-local static, created on first use.
Notes& notes() {
    static Notes taken;
    return taken;
}

// Accepts 1 to 64 ASCII letters, digits, '.', '-' or '+': "2.4.1-rc1" passes, while "2.4 1" fails
// on its space.
bool looks_like_version(std::string_view text) {
    if (text.empty() || text.size() > kMaxVersionText) return false;
    for (char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                           c == '-' || c == '+';
        if (!plain) return false;
    }
    return true;
}

// Takes one variable out of the environment, with its value.
std::optional<std::string> take_variable(std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): before any thread
    std::optional<std::string> taken;
    if (value) taken = value;
    ::unsetenv(key.c_str());  // NOLINT(concurrency-mt-unsafe): before any thread
    return taken;
}

}  // namespace

Result<fs::path> make_mark_folder(const fs::path& root) {
    if (root.empty()) return fail("no temporary directory for the started mark");
    return os::make_private_folder(root, kMarkFolderPrefix);
}

namespace {

class MarkedProgram final : public StartedProgram {
public:
    MarkedProgram(os::WatchedProgram child, fs::path folder) : child_(child), folder_(std::move(folder)) {}
    MarkedProgram(const MarkedProgram&) = delete;
    MarkedProgram& operator=(const MarkedProgram&) = delete;
    // Removing the folder also removes the mark file, so a watch leaves nothing in the temporary
    // directory.
    ~MarkedProgram() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    bool marked() override {
        std::error_code ec;
        // symlink_status, so a symbolic link named "started" does not count; an error gives a
        // non-regular type and so false.
        return fs::symlink_status(folder_ / kMarkName, ec).type() == fs::file_type::regular;
    }
    bool ended() override { return child_.ended(); }
    void stop() override { child_.kill(); }

private:
    os::WatchedProgram child_;
    fs::path folder_;
};

}  // namespace

void take_relaunch_environment() {
    Notes& taken = notes();
    // A relative mark path is dropped, so the mark is only ever created at an absolute location.
    if (auto mark = take_variable(kStartedMarkVariable); mark && fs::path(*mark).is_absolute()) taken.mark = *mark;
    if (auto version = take_variable(kNotStartedVariable); version && looks_like_version(*version))
        taken.not_started = *version;
}

void report_started() {
    Notes& taken = notes();
    if (taken.mark) {
        // An error and false (the file already existed) are both only warned about; the start goes
        // on either way.
        auto left = os::create_file(*taken.mark, "");
        if (!left || !*left)
            log::warn(kAppLogTarget, "the started mark was not left: {}", left ? "it is there already" : left.error());
        // Reset so that a second call does not try to leave the mark again.
        taken.mark.reset();
    }
    if (taken.not_started)
        log::warn(kAppLogTarget, "the new version {} did not start; the previous version was put back",
                  *taken.not_started);
}

const std::optional<std::string>& version_not_started() { return notes().not_started; }

WaitClock real_wait_clock() {
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

StartOutcome wait_until_up(StartedProgram& program, std::chrono::milliseconds patience, const WaitClock& clock) {
    // The deadline is fixed once; each pass below costs one kLookEvery sleep.
    const auto deadline = clock.now() + patience;
    for (;;) {
        if (program.marked()) return StartOutcome::Up;
        // A mark left just before the end still counts.
        if (program.ended()) return program.marked() ? StartOutcome::Up : StartOutcome::Ended;
        if (clock.now() >= deadline) return StartOutcome::Silent;
        clock.sleep(kLookEvery);
    }
}

RelaunchOutcome relaunch(const RelaunchSteps& steps) {
    // Nothing to go back to: start it and leave, as nothing can be undone.
    if (!steps.restore) {
        auto started = steps.start(std::nullopt);
        if (started) return RelaunchOutcome::NewVersionStarted;
        log::error(kAppLogTarget, "failed to restart app: {}", started.error());
        return RelaunchOutcome::NothingStarted;
    }
    // A failure to start falls through to the restore, just like a program that ended or stayed
    // silent.
    if (auto started = steps.start_watched(); !started) {
        log::error(kAppLogTarget, "failed to restart app: {}", started.error());
    } else {
        StartedProgram& program = **started;
        switch (wait_until_up(program, steps.patience, steps.clock)) {
            case StartOutcome::Up:
                return RelaunchOutcome::NewVersionUp;
            case StartOutcome::Ended:
                log::error(kAppLogTarget, "the new version {} ended before it was up", printable(steps.version));
                break;
            case StartOutcome::Silent:
                log::error(kAppLogTarget, "the new version {} was not up within {} seconds; ending it",
                           printable(steps.version),
                           std::chrono::duration_cast<std::chrono::seconds>(steps.patience).count());
                // A silent program is killed before its files are put back; one that ended needs
                // no stop.
                program.stop();
                break;
        }
    }
    // The previous files go back and the previous version starts in its place.
    if (auto restored = steps.restore(); !restored) {
        log::error(kAppLogTarget, "failed to restore the previous version: {}", restored.error());
        // Nothing is started when the restore fails, so neither version may be running.
        return RelaunchOutcome::NothingStarted;
    }
    log::warn(kAppLogTarget, "the previous version was restored");
    if (auto again = steps.start(steps.version); !again) {
        log::error(kAppLogTarget, "failed to restart app: {}", again.error());
        return RelaunchOutcome::NothingStarted;
    }
    return RelaunchOutcome::PreviousRestarted;
}

Result<std::unique_ptr<StartedProgram>> start_with_mark(const fs::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        const fs::path& folder) {
    // The child learns the mark path only through this variable; the folder must already exist, as
    // made by make_mark_folder.
    auto child = os::WatchedProgram::start(program, arguments,
                                           {{std::string(kStartedMarkVariable), (folder / kMarkName).string()}});
    if (!child) {
        std::error_code ec;
        // Removed here because no MarkedProgram exists yet to remove it.
        fs::remove_all(folder, ec);
        return fail(child.error());
    }
    // From here on, MarkedProgram's destructor owns the removal of the folder.
    return std::unique_ptr<StartedProgram>(std::make_unique<MarkedProgram>(*child, folder));
}

}  // namespace zavo::update
