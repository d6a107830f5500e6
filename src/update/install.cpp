#include "update/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/codec/archive.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_owner.h"
#include "platform/os/process.h"
#include "update/printable.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxListBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxListEntries = 100'000;

std::string nothing_changed(const std::string& text) { return text + "; nothing was changed"; }

// A new folder under `root` named by `prefix` and random characters,
// readable by its owner alone.
Result<fs::path> make_temp_folder(const fs::path& root, std::string_view prefix) {
    constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::array<unsigned char, 10> random{};
        os::random_bytes(random);
        std::string name(prefix);
        for (unsigned char byte : random) name += kChars[byte % kChars.size()];
        std::error_code ec;
        const fs::path folder = root / name;
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, ec);
            return folder;
        }
        if (ec) return fail(ec.message());
    }
    return fail("cannot make a temporary folder");
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void rename_file(const InstallSteps& steps, const fs::path& from, const fs::path& to, std::error_code& ec) {
    if (steps.rename)
        steps.rename(from, to, ec);
    else
        fs::rename(from, to, ec);
}

fs::file_type type_here(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type();
}

bool exists_here(const fs::path& path) {
    const fs::file_type type = type_here(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

// A relative path of plain names that a list line can hold.
bool plain_relative(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return false;
    for (const auto& part : path)
        if (part.empty() || part == "." || part == "..") return false;
    const std::string text = path.generic_string();
    return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; });
}

// Whether every folder between `root` and the file is a real folder or not
// there yet: a link of somebody else's must not lead a move elsewhere.
bool parents_safe(const fs::path& root, const fs::path& file) {
    fs::path at = root;
    for (const auto& part : file.parent_path()) {
        at /= part;
        const fs::file_type type = type_here(at);
        if (type == fs::file_type::not_found) return true;
        if (type != fs::file_type::directory) return false;
    }
    return true;
}

// The files and links of a tree, relative and sorted; folders are implied.
Result<std::vector<fs::path>> files_of(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::directory) continue;
        fs::path relative = it->path().lexically_relative(root);
        if (!plain_relative(relative))
            return fail(fmt::format("refused file name in the package: {}", printable(relative.string())));
        files.push_back(std::move(relative));
    }
    if (ec) return fail(ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

std::string list_text(const std::vector<fs::path>& files) {
    std::string text;
    for (const fs::path& file : files) text += file.generic_string() + "\n";
    return text;
}

// The files the previous installation put in the folder: its list, and the
// running program in any case (a folder installed by hand has no list).
std::vector<fs::path> previous_files(const InstallSteps& steps) {
    std::vector<fs::path> files;
    if (exists_here(steps.installed / kFilesList)) {
        auto text = os::read_file(steps.installed / kFilesList, kMaxListBytes);
        if (text) files = read_files_list(*text);
    }
    files.emplace_back(steps.program);
    files.emplace_back(kFilesList);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

// The old and the new files of one installation, the list among both.
struct Plan {
    std::vector<fs::path> old_files;
    std::vector<fs::path> new_files;
};

// Unpacks into `unpacked`, checks that it holds the program as a file that
// can run, writes the new files list into it and makes sure that no file of
// the user's would be replaced. Nothing outside `unpacked` changes.
Result<Plan> prepare(std::span<const std::uint8_t> package, const fs::path& unpacked, const InstallSteps& steps) {
    ZAVO_TRY(codec::unpack_tar_gz(package, unpacked));
    const fs::path program = unpacked / steps.program;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(program, ec);
    if (status.type() != fs::file_type::regular)
        return fail(nothing_changed(
            fmt::format("The update package does not contain the program `{}`", steps.program.generic_string())));
    if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return fail(nothing_changed(
            fmt::format("The program `{}` in the update package cannot be run", steps.program.generic_string())));
    if (auto checked = steps.check_program ? steps.check_program(program) : Result<void>(); !checked)
        return fail(nothing_changed(checked.error()));

    Plan plan{previous_files(steps), ZAVO_TRY(files_of(unpacked))};
    // The package's own list is replaced by what it really holds.
    std::erase(plan.new_files, fs::path(kFilesList));
    ZAVO_TRY(os::write_file(unpacked / kFilesList, list_text(plan.new_files)));
    plan.new_files.insert(std::upper_bound(plan.new_files.begin(), plan.new_files.end(), fs::path(kFilesList)),
                          fs::path(kFilesList));

    for (const fs::path& file : plan.new_files) {
        const fs::path target = steps.installed / file;
        const bool ours = std::binary_search(plan.old_files.begin(), plan.old_files.end(), file);
        if (!parents_safe(steps.installed, file) || (exists_here(target) && !ours) ||
            type_here(target) == fs::file_type::directory)
            return fail(nothing_changed(fmt::format(
                "The update would replace `{}`, which the installed version did not put there", file.string())));
    }
    return plan;
}

// Removes the folders on the way to `file` below `root` that are empty now.
void remove_empty_parents(const fs::path& root, const fs::path& file) {
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::error_code ec;
        if (type_here(root / folder) != fs::file_type::directory || !fs::remove(root / folder, ec)) return;
    }
}

// The new file takes the owner and mode of the one it replaces.
void keep_owner_and_mode(const fs::path& previous, const fs::path& file) {
    auto owner = os::owner_of(previous);
    auto now = os::owner_of(file);
    if (owner && now && (owner->uid != now->uid || owner->gid != now->gid)) (void)os::set_owner(file, *owner);
    if (type_here(file) == fs::file_type::symlink) return;
    std::error_code ec;
    const fs::perms perms = fs::symlink_status(previous, ec).permissions();
    if (!ec) fs::permissions(file, perms, ec);
}

// The moves of one installation in this user's folder, undone in reverse
// order when one fails.
class Swap {
public:
    Swap(const InstallSteps& steps, fs::path stage) : steps_(steps), stage_(std::move(stage)) {}

    Result<void> run(const Plan& plan) {
        // Every file that is replaced or removed goes aside.
        std::error_code ec;
        fs::create_directory(previous(), ec);
        if (ec) return fail(ec.message());
        std::vector<fs::path> all = plan.old_files;
        all.insert(all.end(), plan.new_files.begin(), plan.new_files.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        for (const fs::path& file : all) {
            const fs::path here = steps_.installed / file;
            if (!exists_here(here) || type_here(here) == fs::file_type::directory ||
                !parents_safe(steps_.installed, file))
                continue;
            ZAVO_TRY(make_folders(previous(), file, nullptr));
            ZAVO_TRY(moved(here, previous() / file));
            replaced_.push_back(file);
        }
        // The new files take their places.
        for (const fs::path& file : plan.new_files) {
            ZAVO_TRY(make_folders(steps_.installed, file, &made_));
            ZAVO_TRY(moved(fresh() / file, steps_.installed / file));
            placed_.push_back(file);
            if (std::binary_search(replaced_.begin(), replaced_.end(), file))
                keep_owner_and_mode(previous() / file, steps_.installed / file);
        }
        // Folders that only removed files lived in go when empty.
        for (const fs::path& file : plan.old_files) remove_empty_parents(steps_.installed, file);
        return {};
    }

    void undo() {
        std::error_code ec;
        for (auto file = placed_.rbegin(); file != placed_.rend(); ++file)
            rename_file(steps_, steps_.installed / *file, fresh() / *file, ec);
        for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) fs::remove(*folder, ec);
        for (auto file = replaced_.rbegin(); file != replaced_.rend(); ++file)
            rename_file(steps_, previous() / *file, steps_.installed / *file, ec);
    }

    Installed done(fs::path kept) && {
        return Installed{steps_.installed, std::move(kept), std::move(placed_), std::move(replaced_)};
    }

    fs::path fresh() const { return stage_ / "new"; }
    fs::path previous() const { return stage_ / "previous"; }

private:
    Result<void> moved(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        rename_file(steps_, from, to, ec);
        if (ec) return fail(ec.message());
        return {};
    }

    // The missing folders on the way to `file` below `root`.
    static Result<void> make_folders(const fs::path& root, const fs::path& file, std::vector<fs::path>* made) {
        fs::path at = root;
        for (const auto& part : file.parent_path()) {
            at /= part;
            if (exists_here(at)) continue;
            std::error_code ec;
            fs::create_directory(at, ec);
            if (ec) return fail(ec.message());
            if (made) made->push_back(at);
        }
        return {};
    }

    const InstallSteps& steps_;
    fs::path stage_;
    std::vector<fs::path> replaced_;  // sorted: taken in the order of a sorted list
    std::vector<fs::path> placed_;
    std::vector<fs::path> made_;
};

// This user's folder: staging beside the files, the swap, and the previous
// files kept under their own name until the new program has started.
Result<Installed> install_here(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    const fs::path stage = ZAVO_TRY(make_temp_folder(steps.installed, kStagingPrefix));
    Swap swap(steps, stage);
    std::error_code ec;
    fs::create_directory(swap.fresh(), ec);
    auto plan = ec ? Result<Plan>(fail(ec.message())) : prepare(package, swap.fresh(), steps);
    if (!plan) {
        remove_quietly(stage);
        return fail(plan.error());
    }
    if (auto swapped = swap.run(*plan); !swapped) {
        swap.undo();
        // A previous file that could not be put back stays in the staging
        // folder, where the next start finds it.
        auto left = files_of(swap.previous());
        if (!exists_here(swap.previous()) || (left && left->empty())) remove_quietly(stage);
        return fail(swapped.error());
    }
    remove_quietly(swap.fresh());
    fs::path kept =
        steps.installed / (std::string(kPreviousPrefix) + stage.filename().string().substr(kStagingPrefix.size()));
    fs::rename(stage, kept, ec);
    if (ec) {
        remove_quietly(stage);
        return std::move(swap).done({});
    }
    return std::move(swap).done(kept / "previous");
}

// A folder this user may not change: unpacked and checked in the temporary
// directory, then the administrator's step does the moves.
Result<Installed> install_elevated(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    const fs::path temp = ZAVO_TRY(make_temp_folder(steps.temp_root, kTempPrefix));
    const fs::path unpacked = temp / "new";
    std::error_code ec;
    fs::create_directory(unpacked, ec);
    auto plan = ec ? Result<Plan>(fail(ec.message())) : prepare(package, unpacked, steps);
    if (!plan) {
        remove_quietly(temp);
        return fail(plan.error());
    }
    Result<void> replaced = fail(std::string(kMoveFailedText));
    if (steps.elevated)
        replaced = steps.elevated(ElevatedInstall{steps.installed, unpacked, plan->old_files, plan->new_files});
    remove_quietly(temp);
    if (!replaced) return fail(std::string(kMoveFailedText));
    return Installed{steps.installed, {}, plan->new_files, {}};
}

// Puts back every previous file whose place is empty (an installation
// killed halfway through its moves).
void put_back_missing(const fs::path& previous, const fs::path& installed) {
    auto files = files_of(previous);
    if (!files) return;
    for (const fs::path& file : *files) {
        if (exists_here(installed / file) || !parents_safe(installed, file)) continue;
        std::error_code ec;
        fs::create_directories((installed / file).parent_path(), ec);
        fs::rename(previous / file, installed / file, ec);
    }
}

}  // namespace

Result<Installed> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    if (type_here(steps.installed) != fs::file_type::directory)
        return fail(fmt::format("the installed folder {} is missing", steps.installed.string()));
    auto installed =
        os::own_writable_folder(steps.installed) ? install_here(package, steps) : install_elevated(package, steps);
    if (installed && steps.touch) steps.touch(steps.installed);
    return installed;
}

Result<void> restore_previous(const Installed& installed) {
    if (installed.previous.empty()) return fail("the previous version was not kept");
    std::error_code ec;
    for (const fs::path& file : installed.placed) {
        fs::remove(installed.installed / file, ec);
        remove_empty_parents(installed.installed, file);
    }
    for (const fs::path& file : installed.replaced) {
        fs::create_directories((installed.installed / file).parent_path(), ec);
        fs::rename(installed.previous / file, installed.installed / file, ec);
        if (ec) return fail(ec.message());
    }
    remove_quietly(installed.previous.parent_path());
    return {};
}

void remove_leftovers(const fs::path& installed, const fs::path& temp_root) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(installed, ec)) {
        const std::string name = entry.path().filename().string();
        if (type_here(entry.path()) != fs::file_type::directory || !os::owned_by_me(entry.path())) continue;
        if (name.starts_with(kStagingPrefix)) {
            put_back_missing(entry.path() / "previous", installed);
            remove_quietly(entry.path());
        } else if (name.starts_with(kPreviousPrefix)) {
            remove_quietly(entry.path());
        }
    }
    if (temp_root.empty()) return;
    for (const auto& entry : fs::directory_iterator(temp_root, ec)) {
        if (entry.path().filename().string().starts_with(kTempPrefix) &&
            type_here(entry.path()) == fs::file_type::directory && os::owned_by_me(entry.path()))
            remove_quietly(entry.path());
    }
}

std::vector<fs::path> read_files_list(std::string_view text) {
    std::vector<fs::path> files;
    while (!text.empty() && files.size() < kMaxListEntries) {
        const std::size_t end = text.find('\n');
        fs::path line(text.substr(0, end));
        if (plain_relative(line)) files.push_back(line.lexically_normal());
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return files;
}

}  // namespace zavo::update
