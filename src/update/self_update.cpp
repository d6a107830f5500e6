#include "update/self_update.h"

#include <cstdlib>
#include <optional>

#include "core/log_target.h"
#include "deployment.h"
#include "platform/log.h"
#include "platform/os/process.h"
#include "update/install_path.h"
#include "update/relaunch.h"
#include "update/release.h"
#include "update/schedule.h"

namespace zavo::update {
namespace {

// A stalled server must not hold a check or a download (and with it the
// check flag) for ever: a connection gets 30 seconds, and a transfer that
// moves less than a byte a second for a minute ends.
constexpr std::chrono::seconds kConnectLimit{30};
constexpr std::chrono::seconds kStallLimit{60};

// The executable as it was at start: after an update has moved the folder
// aside, the kernel would name the old file.
const Result<std::filesystem::path>& start_executable() {
    static const Result<std::filesystem::path> path = os::executable_path();
    return path;
}

#ifdef ZAVO_TEST_HOOKS
// Read once: the settings are built on worker threads.
std::optional<std::chrono::seconds> test_deadline() {
    static const std::optional<std::chrono::seconds> seconds = []() -> std::optional<std::chrono::seconds> {
        const char* text = std::getenv("ZAVO_TEST_UPDATE_DEADLINE_SECONDS");
        if (!text || !*text) return std::nullopt;
        return std::chrono::seconds(std::strtoul(text, nullptr, 10));
    }();
    return seconds;
}
#endif

RealUpdaterParts real_parts(UpdateHost& host, BuiltInSettings built_in) {
    std::filesystem::path executable = start_executable() ? *start_executable() : std::filesystem::path();
    std::error_code ec;
    return {
        [built_in = std::move(built_in), executable] { return updater_settings(built_in, executable); },
        std::filesystem::temp_directory_path(ec),
        [&host] { host.post([&host] { host.request_restart(); }); },
    };
}

}  // namespace

UpdaterSettings updater_settings(const BuiltInSettings& built_in, const std::filesystem::path& executable) {
    UpdaterSettings settings;
    settings.endpoint = built_in.endpoint;
    settings.pubkey = built_in.pubkey;
    settings.require_signed_version = built_in.require_signed_version;
    settings.running_version = built_in.version;
    settings.user_agent = built_in.package_name + "/" + built_in.version;
    settings.platform_keys = build_platform_keys();
    settings.http.extra_ca_path = std::string(deployment::kExtraCaPath);
    settings.http.connect_timeout = kConnectLimit;
    settings.http.low_speed_bytes = 1;
    settings.http.low_speed_time = kStallLimit;
    settings.executable = executable;
#ifdef ZAVO_TEST_HOOKS
    // Tests reach the transfers' deadlines in seconds.
    if (auto seconds = test_deadline()) {
        settings.manifest_deadline = *seconds;
        settings.package_deadline_floor = *seconds;
        settings.package_deadline_unannounced = *seconds;
    }
#endif
    return settings;
}

SelfUpdate::SelfUpdate(UpdateHost& host, UpdateState& state, BuiltInSettings built_in, EventSink events,
                       std::function<bool()> printing_active)
    : updater(real_parts(host, std::move(built_in))),
      context{state, updater, std::move(events), std::move(printing_active)} {}

void spawn_auto_update(SelfUpdate& update, const asio::any_io_executor& executor) {
    async::spawn_on(executor, auto_update(update.context, real_time()));
}

void relaunch_after_update() {
    // Without the executable's path there is nothing to start.
    if (!start_executable()) return;
    const std::filesystem::path program = relaunch_program(*start_executable());
    auto arguments = os::program_arguments();
    if (arguments.empty()) arguments.push_back(program.string());
    arguments.front() = program.string();
    std::error_code ec;
    const std::filesystem::path temp_root = std::filesystem::temp_directory_path(ec);

    auto last = take_last_installation();
    RelaunchSteps steps;
    steps.version = last ? last->version : std::string();
    steps.start = [&](const std::optional<std::string>& not_started) {
        os::Variables variables;
        if (not_started) variables.emplace_back(std::string(kNotStartedVariable), *not_started);
        return os::start_program(program, arguments, variables);
    };
    // The new version is watched when it can be undone: the previous files
    // are kept only in the user's own folder, and the mark needs a folder.
    Result<std::filesystem::path> mark_folder = fail("the previous version was not kept");
    if (last && !last->installed.previous.empty()) mark_folder = make_mark_folder(temp_root);
    if (mark_folder) {
        steps.start_watched = [&] { return start_with_mark(program, arguments, *mark_folder); };
        steps.restore = [&] { return restore_previous(last->installed); };
    } else if (last && !last->installed.previous.empty()) {
        log::warn(kAppLogTarget, "the new version starts unwatched: {}", mark_folder.error());
    }
    relaunch(steps);
}

}  // namespace zavo::update
