#include "update/real_updater.h"

#include <span>

#include "update/elevated.h"
#include "update/install_path.h"

namespace zavo::update {

Task<Result<std::optional<UpdateRecord>>> RealUpdater::check() {
    auto checked = run_blocking([settings = parts_.settings()]() -> Result<std::optional<UpdateRecord>> {
        auto updater = ZAVO_TRY(Updater::create(settings));
        return updater.check();
    });
    co_return co_await std::move(checked);
}

Task<Result<std::string>> RealUpdater::download(const UpdateRecord& record, BlockSeen seen) {
    auto downloaded = run_blocking([settings = parts_.settings(), record, seen]() -> Result<std::string> {
        auto updater = ZAVO_TRY(Updater::create(settings));
        auto package = ZAVO_TRY(updater.download(record, seen));
        ZAVO_TRY(verify_package(package, record));
        return package;
    });
    co_return co_await std::move(downloaded);
}

Task<Result<void>> RealUpdater::install(const UpdateRecord&, std::string package) {
    auto settings = parts_.settings();
    auto installed = installed_folder(settings.executable);
    if (!installed) co_return fail(std::string(kNoInstallPathText));
    InstallSteps steps{*installed, parts_.temp_root, parts_.elevated_replace,
                       [](const std::filesystem::path& path) { touch(path); }};
    auto done = run_blocking([steps = std::move(steps), package = std::move(package)] {
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
        return install_package(bytes, steps);
    });
    co_return co_await std::move(done);
}

Task<void> RealUpdater::restart() {
    parts_.request_restart();
    // The process ends from the run loop; this task waits for that.
    for (;;) co_await sleep_for(std::chrono::hours(24));
}

}  // namespace zavo::update
