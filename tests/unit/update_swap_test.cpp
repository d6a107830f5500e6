// An update's swap ended by SIGKILL at each of its steps, in a child process
// that kills itself there, as a power cut or a kill would end the running
// application: at once the folder holds a program that starts, old or new,
// and once the next start has cleaned up, the folder is exactly the old
// installation or exactly the new one, with the user's files untouched.
// The same for the administrator's program, killed at each of its moves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/os/child_process.h"
#include "platform/os/file_owner.h"
#include "platform/os/process.h"
#include "support/folder_snapshot.h"
#include "support/tar_gz.h"
#include "support/temp_dir.h"
#include "update/elevated.h"
#include "update/install.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::Entry;
using testing::snapshot;

constexpr std::string_view kOld = "#!/bin/sh\necho version 1\n";
constexpr std::string_view kNew = "#!/bin/sh\necho version 2\n";

void write(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

// What the program in the folder answers when started; empty when it does not start.
std::string started(const fs::path& program) {
    auto run = os::run_tool({program.string(), {}});
    return run && run->succeeded() ? run->out : std::string();
}

// What happened to a child that ran `body`.
enum class Ended { finished, killed, failed };
template <typename Body>
Ended in_child(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Ended::killed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Ended::finished : Ended::failed;
}

class KilledSwap : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(installed_);
        fs::create_directories(temp_);
        write(installed_ / "zavo-crm", "old");
        fs::permissions(installed_ / "zavo-crm", fs::perms(0755));
        // The previous version, installed by an update, and the user's own files.
        auto first = install_package(bytes(testing::make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', std::string(kOld)},
                                                                              {"top/lib/a.so", 'f', "a1"},
                                                                              {"top/share/both.dat", 'f', "b1"},
                                                                              {"top/share/old/old.dat", 'f', "o1"},
                                                                              {"top/share/link", 'l', "old/old.dat"}})),
                                     steps());
        ASSERT_TRUE(first) << first.error();
        remove_leftovers(installed_, temp_);
        write(installed_ / "invoice-2026-12.pdf", "the user's invoice");
        write(installed_ / "share/my-notes.txt", "the user's notes in the program's folder");
        fs::create_directories(installed_ / "photos");
        write(installed_ / "photos/menu-photo.jpg", "the user's photo");
        old_ = snapshot(installed_);
        fs::copy(installed_, dir_ / "old-installation", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The next version replaces, adds (in new folders) and drops files.
        package_ = testing::make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', std::string(kNew)},
                                                      {"top/lib/a.so", 'f', "a2"},
                                                      {"top/lib/b.so", 'f', "b2"},
                                                      {"top/share/both.dat", 'f', "b2"},
                                                      {"top/share/link", 'l', "both.dat"},
                                                      {"top/plugins/new/c.dat", 'f', "c2"}});
    }
    InstallSteps steps() { return {installed_, "zavo-crm", temp_, nullptr, nullptr}; }
    void back_to_the_old_installation() {
        fs::remove_all(installed_);
        fs::copy(dir_ / "old-installation", installed_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // Installs the next version in a child that kills itself at its
    // `kill_at`-th step or rename (0: never).
    Ended install_killed_at(int kill_at) {
        return in_child([&] {
            int seen = 0;
            auto hit = [&] {
                if (++seen == kill_at) os::kill_self();
            };
            InstallSteps s = steps();
            s.on_step = [&](std::string_view) { hit(); };
            s.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                hit();
                fs::rename(from, to, ec);
            };
            return bool(install_package(bytes(package_), s));
        });
    }

    testing::TempDir dir_;
    fs::path installed_ = dir_ / "opt/zavo-crm";
    fs::path temp_ = dir_ / "tmp";
    std::map<std::string, std::string> old_;
    std::string package_;
};

TEST_F(KilledSwap, AKillAtAnyStepLeavesAProgramThatStartsAndTheNextStartFinishesOrUndoesIt) {
    ASSERT_EQ(install_killed_at(0), Ended::finished);
    remove_leftovers(installed_, temp_);
    const auto updated = snapshot(installed_);
    ASSERT_EQ(started(installed_ / "zavo-crm"), "version 2\n");
    ASSERT_EQ(updated.at("share/my-notes.txt"), old_.at("share/my-notes.txt"));

    int old_kept = 0;
    int new_kept = 0;
    for (int kill_at = 1;; ++kill_at) {
        back_to_the_old_installation();
        const Ended ended = install_killed_at(kill_at);
        if (ended == Ended::finished) break;
        ASSERT_EQ(ended, Ended::killed) << kill_at;
        // Before any repair: a program that starts.
        const std::string answer = started(installed_ / "zavo-crm");
        ASSERT_TRUE(answer == "version 1\n" || answer == "version 2\n") << "killed at step " << kill_at;
        // The next start of that program finishes or undoes the swap.
        remove_leftovers(installed_, temp_);
        EXPECT_EQ(snapshot(installed_), answer == "version 1\n" ? old_ : updated) << "killed at step " << kill_at;
        ++(answer == "version 1\n" ? old_kept : new_kept);
    }
    // Both outcomes were met: kills before and after the program's rename.
    EXPECT_GT(old_kept, 5);
    EXPECT_GT(new_kept, 0);
}

// Putting the previous version back (the new one did not come up) first
// marks the kept folder for undoing and gives it a staging name: killed
// from there on, the next start puts the previous version back whole.
TEST_F(KilledSwap, APutBackKilledHalfwayIsFinishedAtTheNextStart) {
    auto done = install_package(bytes(package_), steps());
    ASSERT_TRUE(done) << done.error();
    const fs::path kept = done->previous.parent_path();
    write(kept / "undo", "");
    const std::string suffix = kept.filename().string().substr(kPreviousPrefix.size());
    fs::rename(kept, installed_ / (std::string(kStagingPrefix) + suffix));
    // Halfway: the previous program is back, the rest is not.
    fs::rename(installed_ / (std::string(kStagingPrefix) + suffix) / "previous/zavo-crm", installed_ / "zavo-crm");
    remove_leftovers(installed_, temp_);
    EXPECT_EQ(snapshot(installed_), old_);
    EXPECT_EQ(started(installed_ / "zavo-crm"), "version 1\n");
}

// Stands in front of mv and rm on the search path: counts the moves and
// kills the program that runs it (its parent) at the one numbered $KILL_AT.
constexpr std::string_view kKillingTool =
    "#!/bin/sh\n"
    "n=$(( $(cat \"$MOVES\") + 1 )); echo \"$n\" > \"$MOVES\"\n"
    "if [ \"$n\" = \"$KILL_AT\" ]; then kill -9 \"$PPID\"; exit 1; fi\n"
    "exec \"/bin/${0##*/}\" \"$@\"\n";

// The administrator's program, run here by /bin/sh as root without pkexec,
// on a folder of another user, killed at each of its renames and removals.
// A killed run leaves a program that starts; the next run finishes or undoes
// the swap before its own work.
TEST_F(KilledSwap, TheAdministratorsProgramKilledAtAnyMoveLeavesAProgramAndItsNextRunRepairs) {
    fs::create_directories(dir_ / "bin");
    for (const char* tool : {"mv", "rm"}) {
        write(dir_ / "bin" / tool, kKillingTool);
        fs::permissions(dir_ / "bin" / tool, fs::perms(0755));
    }
    int kill_at = 0;
    std::string last_error;
    auto run_as_root = [&](const ElevatedInstall& install) -> Result<void> {
        write(dir_ / "moves", "0");
        os::ToolRun run = elevated_install_run("unused", install);
        run.program = run.arguments.front();
        run.arguments.erase(run.arguments.begin());
        const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): read, never set
        run.environment = {{"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
                           {"MOVES", (dir_ / "moves").string()},
                           {"KILL_AT", std::to_string(kill_at)}};
        auto outcome = os::run_tool(run);
        if (!outcome || !outcome->succeeded()) {
            last_error = outcome ? outcome->err : outcome.error();
            return fail(last_error);
        }
        return {};
    };
    InstallSteps admin = steps();
    admin.elevated = run_as_root;
    // A run with nothing to install: only the repair of what a kill left.
    auto repair = [&] {
        fs::create_directories(dir_ / "nothing/new");
        write(dir_ / "nothing/plan", "");
        const int killing = std::exchange(kill_at, 0);
        ASSERT_TRUE(run_as_root({installed_, dir_ / "nothing/new", dir_ / "nothing/plan"}));
        kill_at = killing;
    };
    auto give_away = [&] { ASSERT_TRUE(os::set_owner(installed_, {1234, 2345})); };
    give_away();
    ASSERT_TRUE(install_package(bytes(package_), admin));
    const auto updated = snapshot(installed_);
    ASSERT_EQ(started(installed_ / "zavo-crm"), "version 2\n");

    int old_kept = 0;
    int new_kept = 0;
    for (kill_at = 1;; ++kill_at) {
        back_to_the_old_installation();
        give_away();
        auto done = install_package(bytes(package_), admin);
        if (done) break;
        ASSERT_EQ(testing::read_bytes(dir_ / "moves"), std::to_string(kill_at) + "\n") << last_error;
        const std::string answer = started(installed_ / "zavo-crm");
        ASSERT_TRUE(answer == "version 1\n" || answer == "version 2\n") << "killed at move " << kill_at;
        repair();
        EXPECT_EQ(snapshot(installed_), answer == "version 1\n" ? old_ : updated) << "killed at move " << kill_at;
        ++(answer == "version 1\n" ? old_kept : new_kept);
    }
    EXPECT_GT(old_kept, 3);
    EXPECT_GT(new_kept, 0);
}

}  // namespace
}  // namespace zavo::update

namespace zavo::update {
namespace {

// The administrator's program takes its plan from a folder this user may
// change while the prompt is open: a line that leads out of the installed
// folder, by ".." or through a link in it, refuses the whole plan before
// anything moves.
TEST(AdministratorsPlan, ALineThatLeadsOutOfTheFolderRefusesThePlan) {
    testing::TempDir dir;
    const fs::path installed = dir / "opt/zavo-crm";
    fs::create_directories(installed / "share");
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "new");
    write(installed / "zavo-crm", "#!/bin/sh\necho version 1\n");
    write(dir / "outside/precious.txt", "not the update's");
    fs::create_directory_symlink(dir / "outside", installed / "share/elsewhere");
    const std::string_view plans[] = {"remove ../../outside/precious.txt\nreplace zavo-crm\n",
                                      "remove share/elsewhere/precious.txt\n", "remove /etc/passwd\n",
                                      "delete zavo-crm\n"};
    for (std::string_view plan : plans) {
        write(dir / "plan", plan);
        os::ToolRun run = elevated_install_run("unused", {installed, dir / "new", dir / "plan"});
        run.program = run.arguments.front();
        run.arguments.erase(run.arguments.begin());
        auto outcome = os::run_tool(run);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_FALSE(outcome->succeeded()) << plan;
        EXPECT_EQ(testing::read_bytes(dir / "outside/precious.txt"), "not the update's") << plan;
        EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "#!/bin/sh\necho version 1\n") << plan;
        for (const auto& entry : fs::directory_iterator(installed))
            EXPECT_FALSE(entry.path().filename().string().starts_with(kStagingPrefix)) << plan;
    }
}

}  // namespace
}  // namespace zavo::update
