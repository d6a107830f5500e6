#pragma once
// Installing a verified package: unpack it into a fresh temporary folder,
// move the installed folder aside into another, move the unpacked folder
// into its place, and clean up. A failure at any step leaves the previous
// installation working where it was. Blocks: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kMoveFailedText = "Failed to move the new app into place";
inline constexpr std::string_view kTempPrefix = "zavo-crm-update-";

struct InstallSteps {
    std::filesystem::path installed;  // the folder the package replaces
    std::filesystem::path temp_root;  // where the two temporary folders are made
    // The administrator's replace step, used when moving the installed folder
    // aside is not permitted: replaces `installed` by `unpacked`, keeping the
    // previous folder when the move fails. Runs where the caller must run it.
    std::function<Result<void>(const std::filesystem::path& installed, const std::filesystem::path& unpacked)>
        elevated_replace;
    // Marks the new folder as changed (the system's "touch"); its result is ignored.
    std::function<void(const std::filesystem::path& installed)> touch;
    // The folder moves; empty: std::filesystem::rename. Tests make one fail.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)> rename;
};

Result<void> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps);

}  // namespace zavo::update
