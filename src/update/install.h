#pragma once
// Installing a verified package into the program's folder, which may also
// hold the user's own files: only what the package brings and what the
// previous installation put there (its files list) is replaced, moved or
// removed, and nothing else in the folder is touched. The package is
// unpacked and checked beside the installed files, on their file system,
// before anything is moved.
//
// The swap is one transaction that a kill or a power cut at any instant
// leaves with a program that starts, old or new:
//  1. every old file that will be replaced or removed is kept in the
//     staging folder's "previous" by a hard link (a copy where linking
//     fails), and the new files take the owner and mode of what they
//     replace; nothing in the folder has moved yet;
//  2. the plan (the folders to make, the new files in the order they go in,
//     the program last, and the old files that go) is written to disk;
//  3. each new file goes in with one rename over the old one, the program
//     last: its rename is the moment the update takes effect;
//  4. only then are the old files that the new version has not removed.
// The recovery at the next start (remove_leftovers) reads the plan: while
// the new program still waits in the staging folder, the update is undone
// (the kept files go back over their places, the new files that went in are
// removed); once it has gone in, the update is finished (the remaining new
// files go in, the old files that go are removed). Without a plan nothing
// had moved. A failure at any step undoes the same way. A folder this user
// may not change goes through the administrator's step instead, which runs
// the same transaction as a fixed shell program.
// Blocks: run it on the blocking pool.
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

// The administrator's step: the plan file (written beside `unpacked`, in
// the format the swap keeps in its staging folder) names the moves that put
// the files of `unpacked` into `installed`; the new files keep the owner and
// mode of what they replace.
struct ElevatedInstall {
    std::filesystem::path installed;
    std::filesystem::path unpacked;
    std::filesystem::path plan;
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
    // Checks the unpacked program before anything in the folder moves (for
    // example by running it once); its failure text refuses the package.
    // Empty: no check.
    std::function<Result<void>(const std::filesystem::path& staged_program)> check_program;
    // Called at each step of the swap with its name ("kept lib/a.so",
    // "planned", "place zavo-crm", "placed zavo-crm", "remove old.dat",
    // "finished"); tests end the process there.
    std::function<void(std::string_view step)> on_step;
};

// A finished installation: what to put back if the new program cannot start.
struct Installed {
    std::filesystem::path installed;
    std::filesystem::path previous;               // the previous files; empty when none were kept
    std::vector<std::filesystem::path> placed;    // the new files, relative
    std::vector<std::filesystem::path> replaced;  // the previous files in `previous`, relative
};

Result<Installed> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps);

// Moves the previous files back over the new ones and removes the new
// files the previous version did not have: the new program could not be
// started. Undone from its plan, so that a kill halfway is undone at the
// next start.
Result<void> restore_previous(const Installed& installed);

// Cleans what an update left behind: a staging folder beside the installed
// files (a swap that was killed is finished or undone by its plan, as above),
// unpack folders of this user in `temp_root`, and, unless `keep_previous`,
// the previous files kept for the restart.
void remove_leftovers(const std::filesystem::path& installed, const std::filesystem::path& temp_root,
                      bool keep_previous = false);

// The plain relative paths of a files list; other lines are skipped.
std::vector<std::filesystem::path> read_files_list(std::string_view text);

}  // namespace zavo::update
