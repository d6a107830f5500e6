#pragma once
// The updater port over the real service: each step runs on the blocking
// pool, a fresh updater is obtained for every check, and the package is
// verified before it is handed on.
#include <filesystem>
#include <functional>

#include "update/install.h"
#include "update/service.h"

namespace zavo::update {

struct RealUpdaterParts {
    std::function<UpdaterSettings()> settings;  // built afresh for every use
    std::filesystem::path temp_root;
    // The administrator step; blocks until it has run where it must run.
    decltype(InstallSteps::elevated_replace) elevated_replace;
    // Asks the run loop to exit and start the new version.
    std::function<void()> request_restart;
};

class RealUpdater final : public UpdaterPort {
public:
    explicit RealUpdater(RealUpdaterParts parts) : parts_(std::move(parts)) {}

    Task<Result<std::optional<UpdateRecord>>> check() override;
    Task<Result<std::string>> download(const UpdateRecord& record, BlockSeen seen) override;
    Task<Result<void>> install(const UpdateRecord& record, std::string package) override;
    Task<void> restart() override;

private:
    RealUpdaterParts parts_;
};

}  // namespace zavo::update
