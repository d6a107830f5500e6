#include "lib/updates.h"

#include "deployment.h"
#include "manifest/identity.h"
#include "manifest/updater.h"
#include "platform/log.h"
#include "platform/os/process.h"
#include "update/install_path.h"
#include "update/release.h"
#include "update/schedule.h"

namespace zavo {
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

}  // namespace

update::UpdaterSettings updater_settings(const std::filesystem::path& executable) {
    const manifest::UpdaterSettings built_in = manifest::updater_settings();
    const manifest::Identity identity = manifest::identity();
    update::UpdaterSettings settings;
    settings.endpoint = built_in.endpoints.empty() ? std::string() : built_in.endpoints.front();
    settings.pubkey = built_in.pubkey;
    settings.require_signed_version = built_in.require_signed_version;
    settings.running_version = identity.version;
    settings.user_agent = identity.package_name + "/" + identity.version;
    settings.platform_keys = update::build_platform_keys();
    settings.http.extra_ca_path = std::string(deployment::kExtraCaPath);
    settings.http.connect_timeout = kConnectLimit;
    settings.http.low_speed_bytes = 1;
    settings.http.low_speed_time = kStallLimit;
    settings.executable = executable;
    return settings;
}

std::unique_ptr<Updates> make_updates(platform::Shell& shell, update::UpdateState& state,
                                      std::function<bool()> printing_active) {
    std::filesystem::path executable = start_executable() ? *start_executable() : std::filesystem::path();
    std::error_code ec;
    update::RealUpdaterParts parts{
        [executable] { return updater_settings(executable); },
        std::filesystem::temp_directory_path(ec),
        [&shell] {
            shell.post([&shell] {
                shell.request_restart();
                shell.exit(0);
            });
        },
    };
    return std::make_unique<Updates>(std::move(parts), state, update::settings_events(shell),
                                     std::move(printing_active));
}

void spawn_auto_update(Updates& updates, const asio::any_io_executor& executor) {
    async::spawn_on(executor, update::auto_update(updates.context, update::real_time()));
}

void relaunch_after_update() {
    // Without the executable's path there is nothing to start.
    if (!start_executable()) return;
    const std::filesystem::path program = update::relaunch_program(*start_executable());
    auto arguments = os::program_arguments();
    if (arguments.empty()) arguments.push_back(program.string());
    arguments.front() = program.string();
    auto started = os::start_program(program, arguments);
    if (started) return;
    log::error("zavo_crm_lib", "failed to restart app: {}", started.error());
    // The new program cannot start: the previous files go back and the
    // previous version starts instead, so the till is not left without one.
    auto installation = update::take_last_installation();
    if (!installation) return;
    if (auto restored = update::restore_previous(*installation); !restored) {
        log::error("zavo_crm_lib", "failed to restore the previous version: {}", restored.error());
        return;
    }
    log::warn("zavo_crm_lib", "the previous version was restored");
    if (auto again = os::start_program(program, arguments); !again)
        log::error("zavo_crm_lib", "failed to restart app: {}", again.error());
}

}  // namespace zavo
