#include "update/install.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "platform/codec/archive.h"
#include "platform/os/atomic_file.h"
#include "platform/os/file_owner.h"
#include "platform/os/file_system.h"
#include "platform/os/process.h"
#include "update/printable.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;

// One bound for the writer and the reader of the files list: a list of
// every entry the unpacker takes, each with as long a path as it takes.
constexpr std::size_t kMaxListEntries = codec::kMaxEntries;
constexpr std::size_t kMaxListBytes = codec::kMaxEntries * (codec::kMaxPathBytes + 1);
// A plan line: a word, a path and a line end, for each file and folder.
constexpr std::size_t kMaxPlanBytes = 2 * codec::kMaxEntries * (codec::kMaxPathBytes + 9);
constexpr std::string_view kPlanFile = "plan";
constexpr std::string_view kUndoMark = "undo";

std::string nothing_changed(const std::string& text) { return text + "; nothing was changed"; }

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Removes a staging folder whose swap is done or undone. Renamed out of the
// repair's sight first: removed entry by entry, it could show the next
// start a plan without the files that the plan relies on.
void discard_stage(const fs::path& stage) {
    const std::string name = stage.filename().string();
    fs::path done = stage.parent_path() / (std::string(kPreviousPrefix) + name.substr(kStagingPrefix.size()));
    std::error_code ec;
    fs::rename(stage, done, ec);
    if (ec) done = stage;
    remove_quietly(done);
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
        // Never through a link: the list names what the update may move.
        auto text = os::read_file_itself(steps.installed / kFilesList, kMaxListBytes);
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

// Our staging and backup folders sit beside the installed files; a package
// entry by such a name would be taken for one at the next start.
Result<void> refuse_reserved_names(const fs::path& unpacked) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kStagingPrefix) || name.starts_with(kPreviousPrefix))
            return fail(nothing_changed(fmt::format(
                "The update package holds `{}`, a name the updater keeps for its own folders", printable(name))));
    }
    if (ec) return fail(ec.message());
    return {};
}

// The files list is the update's own: a package may bring one only as a
// plain file, which is replaced by what the package really holds.
Result<void> write_files_list(const fs::path& unpacked, const std::vector<fs::path>& files) {
    const fs::path list = unpacked / kFilesList;
    std::error_code ec;
    const fs::file_type type = type_here(list);
    if (type != fs::file_type::not_found &&
        (type != fs::file_type::regular || fs::hard_link_count(list, ec) != 1 || ec))
        return fail(nothing_changed(fmt::format(
            "The update package holds `{}` as a link or a folder; that list is written by the update itself",
            kFilesList)));
    fs::remove(list, ec);
    if (ec) return fail(ec.message());
    const std::string text = list_text(files);
    if (text.size() > kMaxListBytes || files.size() > kMaxListEntries)
        return fail(nothing_changed("The update package holds more files than the files list may name"));
    if (!ZAVO_TRY(os::create_file(list, text))) return fail(fmt::format("`{}` could not be written", kFilesList));
    return {};
}

// Unpacks into `unpacked`, checks that it holds the program as a file that
// can run, writes the new files list into it, makes sure that no file of
// the user's would be replaced and runs the program's check. Nothing
// outside `unpacked` changes.
Result<Plan> prepare(std::span<const std::uint8_t> package, const fs::path& unpacked, const InstallSteps& steps) {
    ZAVO_TRY(codec::unpack_tar_gz(package, unpacked));
    ZAVO_TRY(refuse_reserved_names(unpacked));
    const fs::path program = unpacked / steps.program;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(program, ec);
    if (status.type() != fs::file_type::regular)
        return fail(nothing_changed(
            fmt::format("The update package does not contain the program `{}`", steps.program.generic_string())));
    if ((status.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return fail(nothing_changed(
            fmt::format("The program `{}` in the update package cannot be run", steps.program.generic_string())));

    Plan plan{previous_files(steps), ZAVO_TRY(files_of(unpacked))};
    std::erase(plan.new_files, fs::path(kFilesList));
    ZAVO_TRY(write_files_list(unpacked, plan.new_files));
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
    // Last, as the slowest: the program is run once.
    if (steps.check_program)
        if (auto checked = steps.check_program(program); !checked) return fail(nothing_changed(checked.error()));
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
    if (type_here(file) == fs::file_type::symlink || type_here(previous) == fs::file_type::symlink) return;
    std::error_code ec;
    const fs::perms perms = fs::symlink_status(previous, ec).permissions();
    if (!ec) fs::permissions(file, perms, ec);
}

// The plan of a swap, one line a move, as the staging folder keeps it and
// the administrator's program reads it: "folder" a folder to make, "add" a
// new file with no old one in its place, "replace" a new file over a kept
// old one, "remove" a kept old file that goes. Folders come first, then the
// new files in the order they go in (the program last), then the removals.
enum class Move { folder, add, replace, remove };
constexpr std::array<std::string_view, 4> kMoveWords = {"folder", "add", "replace", "remove"};

struct PlannedMove {
    Move move;
    fs::path file;
};
using Moves = std::vector<PlannedMove>;

std::string plan_text(const Moves& moves) {
    std::string text;
    for (const auto& [move, file] : moves)
        text += fmt::format("{} {}\n", kMoveWords[static_cast<std::size_t>(move)], file.generic_string());
    return text;
}

// The plan in a staging folder; nullopt when there is none (nothing in the
// installed folder had moved) or it cannot be read.
std::optional<Moves> read_plan(const fs::path& stage) {
    auto text = os::read_file_itself(stage / kPlanFile, kMaxPlanBytes);
    if (!text) return std::nullopt;
    Moves moves;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        for (std::size_t i = 0; i < kMoveWords.size(); ++i) {
            if (!line.starts_with(kMoveWords[i]) || line.substr(kMoveWords[i].size(), 1) != " ") continue;
            fs::path file(line.substr(kMoveWords[i].size() + 1));
            if (plain_relative(file)) moves.push_back({static_cast<Move>(i), file.lexically_normal()});
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return moves;
}

// The moves of one installation. The list goes in just before the program,
// whose rename is the moment the update takes effect.
Moves plan_moves(const Plan& plan, const InstallSteps& steps) {
    std::vector<fs::path> order;
    for (const fs::path& file : plan.new_files)
        if (file != steps.program && file != fs::path(kFilesList)) order.push_back(file);
    order.emplace_back(kFilesList);
    order.push_back(steps.program);

    Moves moves;
    std::vector<fs::path> folders;
    for (const fs::path& file : order) {
        fs::path folder;
        for (const auto& part : file.parent_path()) {
            folder /= part;
            if (!exists_here(steps.installed / folder) &&
                std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
                moves.push_back({Move::folder, folder});
            }
        }
    }
    for (const fs::path& file : order)
        moves.push_back({exists_here(steps.installed / file) ? Move::replace : Move::add, file});
    for (const fs::path& file : plan.old_files) {
        const fs::path here = steps.installed / file;
        if (std::binary_search(plan.new_files.begin(), plan.new_files.end(), file) || !exists_here(here) ||
            type_here(here) == fs::file_type::directory || !parents_safe(steps.installed, file))
            continue;
        moves.push_back({Move::remove, file});
    }
    return moves;
}

void step(const InstallSteps& steps, std::string_view name) {
    if (steps.on_step) steps.on_step(name);
#ifdef ZAVO_TEST_HOOKS
    // The end-to-end tests end a real update at a named step.
    if (const char* at = std::getenv("ZAVO_TEST_UPDATE_KILL_AT"); at != nullptr && name == at) os::kill_self();
#endif
}

// One staging folder beside the installed files: "new" the unpacked
// package, "previous" the kept old files, "plan" the moves once written.
class Swap {
public:
    Swap(const InstallSteps& steps, fs::path installed, fs::path stage)
        : steps_(steps), installed_(std::move(installed)), stage_(std::move(stage)) {}

    fs::path fresh() const { return stage_ / "new"; }
    fs::path previous() const { return stage_ / "previous"; }

    // Keeps every old file that is replaced or removed, by a hard link (a
    // copy where linking fails), and gives the new files the owner and mode
    // of the old ones. Nothing in the installed folder moves.
    Result<void> keep(const Moves& moves) const {
        for (const auto& [move, file] : moves) {
            if (move != Move::replace && move != Move::remove) continue;
            std::error_code ec;
            fs::create_directories((previous() / file).parent_path(), ec);
            if (ec) return fail(ec.message());
            ZAVO_TRY(link_or_copy(installed_ / file, previous() / file));
            if (move == Move::replace) keep_owner_and_mode(installed_ / file, fresh() / file);
            step(steps_, fmt::format("kept {}", file.generic_string()));
        }
        return {};
    }

    // Puts the new files that are still waiting in place, each with one
    // rename, then removes the old files that go.
    Result<void> finish(const Moves& moves) const {
        for (const auto& [move, file] : moves) {
            std::error_code ec;
            if (move == Move::folder && !exists_here(installed_ / file)) {
                fs::create_directory(installed_ / file, ec);
                if (ec) return fail(ec.message());
            }
            if ((move != Move::add && move != Move::replace) || !exists_here(fresh() / file)) continue;
            step(steps_, fmt::format("place {}", file.generic_string()));
            rename_file(steps_, fresh() / file, installed_ / file, ec);
            if (ec) return fail(ec.message());
            step(steps_, fmt::format("placed {}", file.generic_string()));
        }
        for (const auto& [move, file] : moves) {
            if (move != Move::remove) continue;
            step(steps_, fmt::format("remove {}", file.generic_string()));
            std::error_code ec;
            fs::remove(installed_ / file, ec);
            remove_empty_parents(installed_, file);
        }
        return {};
    }

    // Puts every kept file that has left its place back over it and removes
    // the new files that went in; may run again after a kill halfway. Marked
    // first, so that a kill halfway is undone again, never finished; and in
    // reverse order, so that the previous program is the first thing back.
    Result<void> undo(const Moves& moves) const {
        if (!exists_here(stage_ / kUndoMark)) ZAVO_TRY(os::write_file(stage_ / kUndoMark, ""));
        Result<void> undone;
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            const auto& [move, file] = *it;
            const bool went_in = !exists_here(fresh() / file);
            const bool kept = exists_here(previous() / file);
            std::error_code ec;
            if (move == Move::replace && went_in && kept) {
                rename_file(steps_, previous() / file, installed_ / file, ec);
            } else if (move == Move::add && went_in) {
                fs::remove(installed_ / file, ec);
            } else if (move == Move::remove && kept && !exists_here(installed_ / file)) {
                fs::create_directories((installed_ / file).parent_path(), ec);
                rename_file(steps_, previous() / file, installed_ / file, ec);
            }
            if (ec && undone) undone = fail(ec.message());
        }
        for (auto it = moves.rbegin(); it != moves.rend(); ++it) {
            std::error_code ec;
            if (it->move == Move::folder) fs::remove(installed_ / it->file, ec);
        }
        return undone;
    }

    // Whether the update has taken effect: the program, moved last, has
    // left the staging folder.
    bool program_went_in(const Moves& moves) const {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it)
            if (it->move == Move::add || it->move == Move::replace) return !exists_here(fresh() / it->file);
        return false;
    }

private:
    static Result<void> link_or_copy(const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::create_hard_link(from, to, ec);
        if (!ec) return {};
        ec.clear();
        if (type_here(from) == fs::file_type::symlink)
            fs::copy_symlink(from, to, ec);
        else
            fs::copy_file(from, to, ec);
        if (ec) return fail(ec.message());
        return {};
    }

    const InstallSteps& steps_;
    fs::path installed_;
    fs::path stage_;
};

Installed installed_by(const fs::path& installed, fs::path previous, const Moves& moves) {
    Installed done{installed, std::move(previous), {}, {}};
    for (const auto& [move, file] : moves) {
        if (move == Move::add || move == Move::replace) done.placed.push_back(file);
        if (move == Move::replace || move == Move::remove) done.replaced.push_back(file);
    }
    return done;
}

// This user's folder: staging beside the files, the swap, and the previous
// files kept under their own name until the new program has started.
Result<Installed> install_here(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    const fs::path stage = ZAVO_TRY(os::make_private_folder(steps.installed, kStagingPrefix));
    const Swap swap(steps, steps.installed, stage);
    std::error_code ec;
    fs::create_directory(swap.fresh(), ec);
    auto plan = ec ? Result<Plan>(fail(ec.message())) : prepare(package, swap.fresh(), steps);
    if (!plan) {
        remove_quietly(stage);
        return fail(plan.error());
    }
    const Moves moves = plan_moves(*plan, steps);
    // Until the plan is on disk nothing in the folder has moved, and the
    // next start removes the staging folder; the unpacked files and the kept
    // links reach the disk before the plan that names them.
    Result<void> planned = swap.keep(moves);
    if (planned) (void)os::sync_file_system(stage);
    if (planned) planned = os::replace_file(stage / kPlanFile, plan_text(moves));
    if (!planned) {
        remove_quietly(stage);
        return fail(nothing_changed(planned.error()));
    }
    step(steps, "planned");
    if (auto finished = swap.finish(moves); !finished) {
        // A kept file that could not be put back stays in the staging
        // folder, whose plan the next start undoes again.
        if (swap.undo(moves)) discard_stage(stage);
        return fail(finished.error());
    }
    step(steps, "finished");
    remove_quietly(swap.fresh());
    fs::path kept =
        steps.installed / (std::string(kPreviousPrefix) + stage.filename().string().substr(kStagingPrefix.size()));
    fs::rename(stage, kept, ec);
    if (ec) {
        remove_quietly(stage);
        return installed_by(steps.installed, {}, moves);
    }
    return installed_by(steps.installed, kept / "previous", moves);
}

// A folder this user may not change: unpacked, checked and planned in the
// temporary directory, then the administrator's step does the swap.
Result<Installed> install_elevated(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    const fs::path temp = ZAVO_TRY(os::make_private_folder(steps.temp_root, kTempPrefix));
    const fs::path unpacked = temp / "new";
    std::error_code ec;
    fs::create_directory(unpacked, ec);
    auto plan = ec ? Result<Plan>(fail(ec.message())) : prepare(package, unpacked, steps);
    if (!plan) {
        remove_quietly(temp);
        return fail(plan.error());
    }
    const Moves moves = plan_moves(*plan, steps);
    if (auto written = os::write_file(temp / kPlanFile, plan_text(moves)); !written) {
        remove_quietly(temp);
        return fail(nothing_changed(written.error()));
    }
    Result<void> replaced = fail(std::string(kMoveFailedText));
    if (steps.elevated) replaced = steps.elevated(ElevatedInstall{steps.installed, unpacked, temp / kPlanFile});
    remove_quietly(temp);
    if (!replaced) return fail(std::string(kMoveFailedText));
    return installed_by(steps.installed, {}, moves);
}

// Puts back every previous file whose place is empty: a staging folder
// without a plan, left by an installer that moved the old files aside.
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

// Finishes or undoes a swap that was killed, by its plan; false when some
// of it could not be done, and the staging folder must stay for next time.
bool recover(const fs::path& stage, const fs::path& installed) {
    static const InstallSteps plain{};
    const Swap swap(plain, installed, stage);
    auto moves = read_plan(stage);
    if (!moves) {
        put_back_missing(swap.previous(), installed);
        return true;
    }
    if (exists_here(stage / kUndoMark) || !swap.program_went_in(*moves)) return bool(swap.undo(*moves));
    return bool(swap.finish(*moves));
}

// Whether the file system that holds `folder` has room for `room` bytes;
// one that cannot tell is let be: a full disk still fails the unpacking.
Result<void> check_room(const fs::path& folder, std::uint64_t room) {
    auto free = os::free_bytes(folder);
    if (!free || *free >= room) return {};
    constexpr double kMegabyte = 1e6;
    return fail(nothing_changed(fmt::format(
        "There is not enough free space for the update in {}: it needs {:.1f} MB and {:.1f} MB are free",
        printable(folder.string()), static_cast<double>(room) / kMegabyte, static_cast<double>(*free) / kMegabyte)));
}

}  // namespace

Result<Installed> install_package(std::span<const std::uint8_t> package, const InstallSteps& steps) {
    if (type_here(steps.installed) != fs::file_type::directory)
        return fail(fmt::format("the installed folder {} is missing", steps.installed.string()));
    const std::uint64_t room = ZAVO_TRY(codec::unpacked_room(package));
    ZAVO_TRY(check_room(steps.installed, room));
    const bool here = os::own_writable_folder(steps.installed);
    if (!here) ZAVO_TRY(check_room(steps.temp_root, room));
    auto installed = here ? install_here(package, steps) : install_elevated(package, steps);
    if (installed && steps.touch) steps.touch(steps.installed);
    return installed;
}

Result<void> restore_previous(const Installed& installed) {
    if (installed.previous.empty()) return fail("the previous version was not kept");
    const fs::path kept = installed.previous.parent_path();
    const std::string name = kept.filename().string();
    if (!name.starts_with(kPreviousPrefix)) return fail("the previous version was not kept");
    auto moves = read_plan(kept);
    if (!moves) return fail("the plan of the update was not kept");
    // Marked and named as a staging folder first: a kill from here on is
    // undone at the next start.
    ZAVO_TRY(os::write_file(kept / kUndoMark, ""));
    const fs::path stage = installed.installed / (std::string(kStagingPrefix) + name.substr(kPreviousPrefix.size()));
    std::error_code ec;
    fs::rename(kept, stage, ec);
    if (ec) return fail(ec.message());
    static const InstallSteps plain{};
    ZAVO_TRY(Swap(plain, installed.installed, stage).undo(*moves));
    discard_stage(stage);
    return {};
}

void remove_leftovers(const fs::path& installed, const fs::path& temp_root, bool keep_previous) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(installed, ec)) {
        const std::string name = entry.path().filename().string();
        if (type_here(entry.path()) != fs::file_type::directory || !os::owned_by_me(entry.path())) continue;
        if (name.starts_with(kStagingPrefix)) {
            if (recover(entry.path(), installed)) discard_stage(entry.path());
        } else if (name.starts_with(kPreviousPrefix) && !keep_previous) {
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
