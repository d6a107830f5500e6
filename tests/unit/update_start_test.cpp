// A new version must show that it starts: before anything moves, the staged
// program answers `--version` with the offered version or the installation
// is refused; after the swap, the old process waits for the new one's
// started mark and otherwise puts the previous version back and starts it,
// telling it which version did not start.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "support/tar_gz.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/relaunch.h"
#include "update/version_check.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Mode 0755 lets the test execute the written text directly as a program.
fs::path script(const testing::TempDir& dir, std::string_view name, std::string_view text) {
    dir.put(name, text);
    fs::permissions(dir / name, fs::perms(0755));
    return dir / name;
}

// A process that exists and is not a zombie waiting for its parent.
bool alive(int pid) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string stat = testing::read_bytes("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t end = stat.rfind(')');
        if (stat.empty() || end == std::string::npos || stat.substr(end + 2, 1) == "Z") return false;
        std::this_thread::sleep_for(10ms);  // the signal may still be on its way
    }
    return true;
}

// Only an exact "--version" as the first argument after the program counts. Arguments after it are
// allowed, and an empty list asks nothing.
TEST(VersionCheck, OnlyAnExactFirstArgumentAsksForIt) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"zavo-crm", "--version"}, true},      {{"zavo-crm"}, false},
        {{"zavo-crm", "--version=1"}, false},   {{"zavo-crm", "--kiosk", "--version"}, false},
        {{"zavo-crm", "--version", "x"}, true}, {{}, false},
    };
    for (const auto& [arguments, asks] : cases) EXPECT_EQ(asks_version_check(arguments), asks) << arguments.size();
}

TEST(VersionCheck, AProgramPassesOnlyByAnsweringTheOfferedVersion) {
    testing::TempDir dir;
    constexpr std::string_view kLead = "The new version 1.0.113 did not start: ";
    struct Case {
        std::string_view what, program;
        std::string_view fault;  // empty: passes
    };
    // The first script answers only when given exactly the one argument --version, so passing
    // proves that is all the check sends. In "a forged line", the newline appears escaped in the
    // error. In "a missing library", the right version on stdout does not help: the nonzero status
    // wins and stderr is quoted. The 5-second bound below shows a 30-second sleeper is not waited
    // for.
    const Case cases[] = {
        {"answers", "#!/bin/sh\n[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo 1.0.113 && exit 0\nexit 3\n", ""},
        {"answers between spaces", "#!/bin/sh\nprintf '  1.0.113 \\r\\n\\n'\n", ""},
        {"another version", "#!/bin/sh\necho 1.0.112\n", "it answered version 1.0.112"},
        {"a forged line", "#!/bin/sh\nprintf 'a\\nb'\n", "it answered version a\\nb"},
        {"nothing", "#!/bin/sh\nexit 0\n", "it answered no version"},
        {"a missing library",
         "#!/bin/sh\necho 1.0.113\necho 'zavo-crm: error while loading shared libraries: libgone.so.1: cannot open "
         "shared object file' >&2\nexit 127\n",
         "it ended with status 127: zavo-crm: error while loading shared libraries: libgone.so.1: cannot open shared "
         "object file"},
        {"a failure without words", "#!/bin/sh\nexit 1\n", "it ended with status 1"},
        {"a signal", "#!/bin/sh\nkill -9 $$\n", "it was ended by a signal"},
        {"no answer in time", "#!/bin/sh\nexec sleep 30\n", "it did not answer within 1 seconds"},
        {"not a program", "not a program\n", "Exec format error"},
    };
    // n gives each case its own file, so no script overwrites one still in use.
    int n = 0;
    for (const Case& c : cases) {
        const fs::path program = script(dir, "program-" + std::to_string(n++), c.program);
        const auto started = std::chrono::steady_clock::now();
        auto checked = check_program_starts(program, "1.0.113", 1s);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
        if (c.fault.empty()) {
            EXPECT_TRUE(checked) << c.what << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.what;
            // Only the start is compared, since the OS text for "not a program" follows the lead.
            EXPECT_TRUE(checked.error().starts_with(std::string(kLead) + std::string(c.fault)))
                << c.what << ": " << checked.error();
        }
    }
}

// The check runs on the staged program, before a single file moves.
TEST(VersionCheck, AnInstallationWhoseProgramFailsItChangesNothing) {
    // A user's file sits beside the program to show that a refused installation leaves the folder
    // exactly as it was.
    testing::TempDir dir;
    const fs::path installed = dir / "Downloads";
    fs::create_directories(installed);
    dir.put("Downloads/zavo-crm", "version 1");
    dir.put("Downloads/invoice-2026-12.pdf", "the user's invoice");
    // The package holds the program inside a top folder. After a passing install it lands at
    // installed/zavo-crm, so the top folder is not kept.
    const std::string package = testing::make_tar_gz(dir.path(), {{"top/zavo-crm", 'f', "version 2"}});

    // The failing pass runs first, then the passing one on the same folder. The break ends the
    // loop after the passing pass has been checked.
    for (const bool passes : {false, true}) {
        std::string staged;
        InstallSteps steps{installed, "zavo-crm", dir / "tmp", nullptr, nullptr};
        // Receives the staged program's path. It records the staged bytes and checks that the
        // installed program is still untouched when the check runs.
        steps.check_program = [&](const fs::path& program) -> Result<void> {
            staged = testing::read_bytes(program);
            // Nothing has moved yet.
            EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "version 1");
            if (passes) return {};
            return fail("The new version 2 did not start: it ended with status 1");
        };
        auto done = install_package(testing::bytes(package), steps);
        EXPECT_EQ(staged, "version 2");
        if (passes) {
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "version 2");
            break;
        }
        ASSERT_FALSE(done);
        // The check's text is passed on with "; nothing was changed" appended.
        EXPECT_EQ(done.error(), "The new version 2 did not start: it ended with status 1; nothing was changed");
        std::vector<std::string> names;
        // Exactly the two original names: a refused install leaves no staged or temporary files in
        // the installed folder.
        for (const auto& entry : fs::directory_iterator(installed)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"invoice-2026-12.pdf", "zavo-crm"}));
        EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "version 1");
    }
}

// A new version in virtual time: it leaves its mark or ends at a given
// moment, or never does.
class FakeProgram final : public StartedProgram {
public:
    // now_ is a reference to the test's clock variable, so advancing the fake clock moves this
    // program's age. start_ is fixed when it is created.
    FakeProgram(const std::chrono::steady_clock::time_point& now, std::optional<std::chrono::milliseconds> marks_at,
                std::optional<std::chrono::milliseconds> ends_at, std::vector<std::string>& events)
        : now_(now), start_(now), marks_at_(marks_at), ends_at_(ends_at), events_(events) {}

    bool marked() override { return marks_at_ && now_ - start_ >= *marks_at_; }
    // A stopped program counts as ended at once, whatever ends_at says.
    bool ended() override { return stopped_ || (ends_at_ && now_ - start_ >= *ends_at_); }
    void stop() override {
        stopped_ = true;
        events_.push_back("stop");
    }

private:
    const std::chrono::steady_clock::time_point& now_;
    std::chrono::steady_clock::time_point start_;
    std::optional<std::chrono::milliseconds> marks_at_, ends_at_;
    bool stopped_ = false;
    std::vector<std::string>& events_;
};

TEST(Relaunch, TheOldVersionWaitsForTheMarkAndOtherwiseGoesBack) {
    struct Case {
        std::string_view what;
        std::optional<std::chrono::milliseconds> marks_at, ends_at;
        bool starts = true, keeps_previous = true, restores = true;
        RelaunchOutcome outcome;
        std::vector<std::string> events;
        std::chrono::milliseconds waited;
    };
    // "start new" is start_watched and "restore" is putting the previous files back. "start X"
    // restarts the previous version told that X did not start, and bare "start" gives no such
    // version. The cases show a 30-second wait for the mark, and a mark seen at the same moment as
    // the end still counts. Without a restore step, the new version is started plainly and
    // unwatched.
    const Case cases[] = {
        {"up after two seconds", 2s, std::nullopt, true, true, true, RelaunchOutcome::NewVersionUp, {"start new"}, 2s},
        {"up, then quits", 1s, 1s, true, true, true, RelaunchOutcome::NewVersionUp, {"start new"}, 1s},
        {"ends at once",
         std::nullopt,
         100ms,
         true,
         true,
         true,
         RelaunchOutcome::PreviousRestarted,
         {"start new", "restore", "start 1.0.113"},
         100ms},
        {"never shows",
         std::nullopt,
         std::nullopt,
         true,
         true,
         true,
         RelaunchOutcome::PreviousRestarted,
         {"start new", "stop", "restore", "start 1.0.113"},
         30s},
        {"marks too late",
         31s,
         std::nullopt,
         true,
         true,
         true,
         RelaunchOutcome::PreviousRestarted,
         {"start new", "stop", "restore", "start 1.0.113"},
         30s},
        {"cannot be started",
         std::nullopt,
         std::nullopt,
         false,
         true,
         true,
         RelaunchOutcome::PreviousRestarted,
         {"start new", "restore", "start 1.0.113"},
         0s},
        {"previous files not kept",
         std::nullopt,
         100ms,
         true,
         false,
         true,
         RelaunchOutcome::NewVersionStarted,
         {"start"},
         0s},
        {"previous files do not go back",
         std::nullopt,
         100ms,
         true,
         true,
         false,
         RelaunchOutcome::NothingStarted,
         {"start new", "restore"},
         100ms},
    };
    for (const Case& c : cases) {
        std::vector<std::string> events;
        const auto epoch = std::chrono::steady_clock::time_point{};
        auto now = epoch;
        RelaunchSteps steps;
        steps.version = "1.0.113";
        // The second function is the pause: it only advances now, so a 30-second wait costs no
        // real time. The bound below allows up to 100 ms past the expected wait.
        steps.clock = {[&now] { return now; }, [&now](std::chrono::milliseconds pause) { now += pause; }};
        steps.start_watched = [&]() -> Result<std::unique_ptr<StartedProgram>> {
            events.emplace_back("start new");
            // Fails before any program exists, so nothing can be waited for or stopped, and the
            // case waits 0 seconds.
            if (!c.starts) return fail("Exec format error (os error 8)");
            return std::unique_ptr<StartedProgram>(std::make_unique<FakeProgram>(now, c.marks_at, c.ends_at, events));
        };
        steps.start = [&](const std::optional<std::string>& not_started) -> Result<void> {
            events.push_back(not_started ? "start " + *not_started : "start");
            return {};
        };
        // Leaving restore empty is how a case says the previous files were not kept.
        if (c.keeps_previous) {
            steps.restore = [&]() -> Result<void> {
                events.emplace_back("restore");
                if (!c.restores) return fail("Permission denied");
                return {};
            };
        }
        EXPECT_EQ(relaunch(steps), c.outcome) << c.what;
        EXPECT_EQ(events, c.events) << c.what;
        EXPECT_GE(now - epoch, c.waited) << c.what;
        EXPECT_LT(now - epoch, c.waited + 100ms) << c.what;
    }
}

// The real mark: a program that leaves it, one that fails at once and one
// that hangs, which is ended with what it started.
TEST(Relaunch, ARealProgramLeavesItsMarkEndsOrIsEnded) {
    testing::TempDir dir;
    fs::create_directories(dir / "tmp");
    const auto leaves = script(dir, "leaves", "#!/bin/sh\n: > \"$ZAVO_UPDATE_STARTED_MARK\"\nexec sleep 1\n");
    const auto fails = script(dir, "fails", "#!/bin/sh\nexit 1\n");
    // hangs starts a background sleep, writes its pid to "<script>.child" and replaces itself with
    // a long sleep. That leaves no mark within 2 seconds, and a child that stop() must end too.
    const auto hangs = script(dir, "hangs", "#!/bin/sh\nsleep 60 &\necho $! > \"$0.child\"\nexec sleep 60\n");
    const std::pair<fs::path, StartOutcome> cases[] = {
        {leaves, StartOutcome::Up}, {fails, StartOutcome::Ended}, {hangs, StartOutcome::Silent}};
    for (const auto& [program, outcome] : cases) {
        auto folder = make_mark_folder(dir / "tmp");
        ASSERT_TRUE(folder) << folder.error();
        // The mark folder is created for the owner only (0700).
        EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
        auto started = start_with_mark(program, {program.string()}, *folder);
        ASSERT_TRUE(started) << started.error();
        // Exactly one entry under tmp, the mark folder, while the program runs.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "tmp"), fs::directory_iterator()), 1);
        EXPECT_EQ(wait_until_up(**started, 2s, real_wait_clock()), outcome) << program;
        if (outcome == StartOutcome::Silent) {
            (*started)->stop();
            EXPECT_TRUE((*started)->ended());
            const std::string child = testing::read_bytes(dir / "hangs.child");
            EXPECT_FALSE(alive(std::stoi(child))) << "what it started runs on";
        }
        // Destroying the started program removes its mark folder with it, which the next line
        // checks.
        started->reset();
        // The private folder of the mark goes with it.
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << program;
    }
}

// What a relaunch passes goes no further than the process it was meant for.
TEST(Relaunch, TheStartedProcessTakesItsVariablesAndLeavesItsMark) {
    testing::TempDir dir;
    ::setenv(std::string(kStartedMarkVariable).c_str(), (dir / "started").c_str(), 1);
    ::setenv(std::string(kNotStartedVariable).c_str(), "1.0.113", 1);
    // Takes both variables out of this process's environment, so programs it starts do not inherit
    // them. It keeps the not-started version and the mark path, and report_started then creates
    // the mark, which did not exist until that call.
    take_relaunch_environment();
    EXPECT_EQ(std::getenv(std::string(kStartedMarkVariable).c_str()), nullptr);
    EXPECT_EQ(std::getenv(std::string(kNotStartedVariable).c_str()), nullptr);
    EXPECT_EQ(version_not_started(), std::optional<std::string>("1.0.113"));
    EXPECT_FALSE(fs::exists(dir / "started"));
    report_started();
    EXPECT_TRUE(fs::is_regular_file(dir / "started"));
}

}  // namespace
}  // namespace zavo::update
