#pragma once
// Installing a verified package into the program's folder, which may also
// hold the user's own files: only what the package brings and what the
// previous installation put there (its files list) is replaced, moved or
// removed, and nothing else in the folder is touched. The package is
// unpacked and checked beside the installed files, on their file system,
// before anything is moved; a failure at any step puts every moved file
// back. A folder this user may not change goes through the administrator's
// step instead. Blocks: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kMoveFailedText = "Failed to move the new app into place";
// The unpack folder of the administrator's step, in the temporary directory.
inline constexpr std::string_view kTempPrefix = "zavo-crm-update-";
// Beside the installed files: the staging folder of an installation under
// way, and the previous files kept until the new program has started.
inline constexpr std::string_view kStagingPrefix = ".zavo-crm-update-";
inline constexpr std::string_view kPreviousPrefix = ".zavo-crm-previous-";
// What an installation put in the folder, one relative path a line.
inline constexpr std::string_view kFilesList = "zavo-crm.files";

// The administrator's step: replaces the files `old_files` and `new_files`
// name in `installed` by those of `unpacked`, keeping the owner and mode of
// what it replaces and putting everything back when a move fails.
struct ElevatedInstall {
    std::filesystem::path installed;
    std::filesystem::path unpacked;
    std::vector<std::filesystem::path> old_files;  // relative, of the previous installation
    std::vector<std::filesystem::path> new_files;  // relative, of the package
};

struct InstallSteps {
    std::filesystem::path installed;  // the folder of the installed files
    std::filesystem::path program;    // the program, relative to `installed`
    std::filesystem::path temp_root;  // where the administrator's step unpacks
    // Runs the administrator's step (blocking) for a folder this user may
    // not change; empty: such a folder cannot be updated.
    std::function<Result<void>(const ElevatedInstall&)> elevated;
    // Marks the folder as changed (the system's "touch"); its result is ignored.
    std::function<void(const std::filesystem::path& installed)> touch;
    // The file moves; empty: std::filesystem::rename. Tests make one fail.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec)> rename;
    std::function<Result<void>(const std::filesystem::path& staged_program)> check_program;
};

// A finished installation: what to put back if the new program cannot start.
struct Installed {
    std::filesystem::path installed;
    std::filesystem::path previous;               // the previous files; empty when none were kept
    std::vector<std::filesystem::path> placed;    // the new files, relative
    std::vector<std::filesystem::path> replaced;  // the previous files in `previous`, relative
};

Result<Installed> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps);

// Removes the new files and moves the previous ones back: the new program
// could not be started.
Result<void> restore_previous(const Installed& installed);

// Cleans what an update left behind: a staging folder beside the installed
// files (an installation that was killed; a previous file whose place is
// empty goes back first), previous files kept for the restart, and unpack
// folders of this user in `temp_root`.
void remove_leftovers(const std::filesystem::path& installed, const std::filesystem::path& temp_root);

// The plain relative paths of a files list; other lines are skipped.
std::vector<std::filesystem::path> read_files_list(std::string_view text);

}  // namespace zavo::update
