/*
 * Adapts the update service to the updater port. check and download build a fresh Updater from the
 * settings inside a blocking-pool task, and download verifies the package against its record
 * before returning it. install finds the installed folder, fills InstallSteps and runs
 * install_package on the pool. A successful installation is stored in a mutex-guarded module
 * variable that take_last_installation hands out once, for the relaunch to restore. restart only
 * asks the run loop to exit and never completes; clean_up runs remove_leftovers on the pool.
 */
#include "update/real_updater.h"

#include <mutex>
#include <span>

#include "platform/async/run_blocking.h"
#include "update/elevated.h"
#include "update/install_path.h"
#include "update/version_check.h"

namespace zavo::update {
namespace {

std::mutex last_mutex;
std::optional<LastInstallation> last_installation;  // guarded by last_mutex

// Overwrites any earlier record; only the latest installation is kept.
void keep_installation(Installed installed, std::string version) {
    std::lock_guard lock(last_mutex);
    last_installation = LastInstallation{std::move(installed), std::move(version)};
}

}  // namespace

async::Task<Result<std::optional<UpdateRecord>>> RealUpdater::check() {
    auto checked = async::run_blocking([settings = parts_.settings()]() -> Result<std::optional<UpdateRecord>> {
        auto updater = ZAVO_TRY(Updater::create(settings));
        return updater.check();
    });
    co_return co_await std::move(checked);
}

async::Task<Result<std::string>> RealUpdater::download(const UpdateRecord& record, BlockSeen seen) {
    auto downloaded = async::run_blocking([settings = parts_.settings(), record, seen]() -> Result<std::string> {
        auto updater = ZAVO_TRY(Updater::create(settings));
        auto package = ZAVO_TRY(updater.download(record, seen));
        ZAVO_TRY(verify_package(package, record));
        return package;
    });
    co_return co_await std::move(downloaded);
}

async::Task<Result<void>> RealUpdater::install(const UpdateRecord& record, std::string package) {
    const std::filesystem::path executable = parts_.settings().executable;
    auto installed = installed_folder(executable);
    if (!installed) co_return fail(std::string(kNoInstallPathText));
    // Fields in order: installed, program relative to it, temp_root, elevated, touch. rename and
    // on_step stay empty, so moves use std::filesystem::rename.
    InstallSteps steps{
        *installed, executable.lexically_relative(*installed), parts_.temp_root,
        [pkexec = parts_.pkexec](const ElevatedInstall& install) { return elevated_install(pkexec, install); },
        [](const std::filesystem::path& path) { touch(path); }};
    // The new program must start and answer its version before anything moves.
    steps.check_program = [version = record.version](const std::filesystem::path& program) {
        return check_program_starts(program, version);
    };
    // The administrator's prompt waits here, on the blocking pool, never on
    // the main loop: the windows keep answering while it is open.
    auto done = async::run_blocking(
        [steps = std::move(steps), package = std::move(package), version = record.version]() -> Result<void> {
            // The package string's bytes are viewed, not copied; the string lives in the lambda
            // for the whole call.
            std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
            // A failed installation returns before this point and leaves any earlier record in
            // place.
            keep_installation(ZAVO_TRY(install_package(bytes, steps)), version);
            return {};
        });
    co_return co_await std::move(done);
}

async::Task<void> RealUpdater::restart() {
    parts_.request_restart();
    // The process ends from the run loop; this task waits for that.
    for (;;) co_await async::sleep_for(std::chrono::hours(24));
}

async::Task<void> RealUpdater::clean_up(bool keep_previous) {
    const std::filesystem::path executable = parts_.settings().executable;
    auto installed = installed_folder(executable);
    if (!installed) co_return;
    auto done = async::run_blocking([installed = *installed, temp = parts_.temp_root, keep_previous] {
        remove_leftovers(installed, temp, keep_previous);
        // The value only gives run_blocking a result to await; it is discarded.
        return true;
    });
    (void)co_await std::move(done);
}

std::optional<LastInstallation> take_last_installation() {
    std::lock_guard lock(last_mutex);
    // Leaves nullopt behind, so a second call returns nothing.
    return std::exchange(last_installation, std::nullopt);
}

}  // namespace zavo::update
