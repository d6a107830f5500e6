#pragma once
// The updater port over the real service: each step runs on the blocking
// pool (the administrator's prompt included), a fresh updater is obtained
// for every check, and the package is verified before it is handed on.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/elevated.h"
#include "update/install.h"
#include "update/service.h"

namespace zavo::update {

struct RealUpdaterParts {
    std::function<UpdaterSettings()> settings;  // built afresh for every use
    std::filesystem::path temp_root;
    // Asks the run loop to exit and start the new version.
    std::function<void()> request_restart;
    // The tool that runs the administrator's step as root.
    std::string pkexec = std::string(kPkexec);
};

class RealUpdater final : public UpdaterPort {
public:
    explicit RealUpdater(RealUpdaterParts parts) : parts_(std::move(parts)) {}

    async::Task<Result<std::optional<UpdateRecord>>> check() override;
    async::Task<Result<std::string>> download(const UpdateRecord& record, BlockSeen seen) override;
    async::Task<Result<void>> install(const UpdateRecord& record, std::string package) override;
    async::Task<void> restart() override;
    async::Task<void> clean_up(bool keep_previous) override;

private:
    RealUpdaterParts parts_;
};

// The installation this process made and the version it put in place,
// taken by the relaunch: when the new program does not come up, its
// previous files go back.
struct LastInstallation {
    Installed installed;
    std::string version;
};
std::optional<LastInstallation> take_last_installation();

}  // namespace zavo::update
