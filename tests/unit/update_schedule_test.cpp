// The update task in virtual time, and the two commands' bodies, over a
// fake updater: when checks run, when the package installs (the 900-second
// rule, the night window, print jobs), the pending slot, the flag, and the
// events the settings screen sees.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <sstream>

#include "platform/async/task.h"
#include "platform/log.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"
#include "update/schedule.h"
#include "update/service.h"

namespace zavo::update {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// fake restart throws Restarted to end the task the way a restart would. advance throws EndOfTest
// once virtual time passes the horizon. run_task catches both.
struct Restarted {};
struct EndOfTest {};

// Virtual time: every wait returns at once with the clock moved on.
struct VirtualClock {
    // Seconds since the task started. Only advance checks it against the horizon.
    seconds now{0};
    seconds start_of_day{0};  // local time of day when the task starts
    // The test ends when a wait would take now past this point.
    seconds horizon{hours(24 * 4)};
    std::vector<seconds> waits;

    // Example: a start at 10:00 plus 17 hours gives 27 hours. hour() turns 97200 s into 27 and
    // takes it modulo 24, giving 3.
    seconds local() const { return start_of_day + now; }  // may pass midnight
    int hour() const { return static_cast<int>((local().count() / 3600) % 24); }
};

// Records the wait and moves the clock on. It throws only when now is strictly past the horizon,
// so a wait ending exactly at the horizon still returns.
async::Task<void> advance(VirtualClock* clock, seconds duration) {
    clock->waits.push_back(duration);
    clock->now += duration;
    if (clock->now > clock->horizon) throw EndOfTest{};
    co_return;
}

// The three callables wait, read the steady clock and give the local hour. They capture the clock
// by reference, so it must outlive the task.
ScheduleTime virtual_time(VirtualClock& clock) {
    return {[&clock](seconds d) { return advance(&clock, d); },
            [&clock] { return std::chrono::steady_clock::time_point(clock.now); }, [&clock] { return clock.hour(); }};
}

UpdateRecord record(std::string version) {
    UpdateRecord r;
    r.version = std::move(version);
    return r;
}

class FakeUpdater final : public UpdaterPort {
public:
    explicit FakeUpdater(VirtualClock& clock) : clock_(clock) {}

    // By default every check finds version 1.0.113.
    Result<std::optional<UpdateRecord>> check_result = std::optional<UpdateRecord>(record("1.0.113"));
    seconds download_takes{0};
    // Each entry makes one call to seen with 50 bytes and that announced total.
    std::vector<std::optional<std::uint64_t>> blocks_announced;  // one block of 50 bytes each
    Result<void> install_result = Result<void>();
    std::optional<std::string> download_error;
    std::function<async::Task<void>()> during_check;  // runs inside the check

    std::vector<seconds> checks, installs;  // virtual times
    std::vector<std::string> installed_versions;

    async::Task<Result<std::optional<UpdateRecord>>> check() override {
        checks.push_back(clock_.now);
        if (during_check) co_await during_check();
        co_return check_result;
    }
    async::Task<Result<std::string>> download(const UpdateRecord&, BlockSeen seen) override {
        // The blocks are reported before the download time is added. That time moves the clock
        // directly, not through advance, so the horizon is not tested here.
        for (auto announced : blocks_announced) seen(50, announced);
        clock_.now += download_takes;
        if (download_error) co_return fail(*download_error);
        co_return std::string("package");
    }
    async::Task<Result<void>> install(const UpdateRecord& r, std::string) override {
        // The time and version are recorded before the result is returned, so failed installations
        // are counted too.
        installs.push_back(clock_.now);
        installed_versions.push_back(r.version);
        co_return install_result;
    }
    // co_return makes this a coroutine, so the throw surfaces through the awaiting task, not at
    // the call.
    async::Task<void> restart() override {
        throw Restarted{};
        co_return;
    }

private:
    VirtualClock& clock_;
};

class Schedule : public ::testing::Test {
protected:
    // Runs the task until it restarts the application or time runs out.
    void run_task() {
        asio::io_context io;
        // The handler rethrows to sort the outcome: Restarted marks the restart, and EndOfTest
        // counts as a normal end. Any other exception is not caught here.
        asio::co_spawn(io, auto_update(context_, virtual_time(clock_)), [this](std::exception_ptr e) {
            try {
                if (e) std::rethrow_exception(e);
            } catch (const Restarted&) {
                restarted_ = true;
            } catch (const EndOfTest&) {
            }
        });
        io.run();
    }
    template <class T>
    static async::Task<void> store(async::Task<T> task, std::optional<T>* out) {
        out->emplace(co_await std::move(task));
    }
    template <class T>
    T run(async::Task<T> task) {
        // Drives one command to completion on its own io_context. An exception from the command is
        // rethrown from the handler, which is how EXPECT_THROW sees Restarted.
        asio::io_context io;
        std::optional<T> out;
        asio::co_spawn(io, store(std::move(task), &out), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
        io.run();
        return std::move(*out);
    }
    std::vector<std::string> event_texts() const {
        std::vector<std::string> out;
        for (const auto& e : events_) out.push_back(e.dump());
        return out;
    }

    VirtualClock clock_;
    FakeUpdater updater_{clock_};
    UpdateState state_;
    std::vector<nlohmann::ordered_json> events_;
    bool printing_ = false;
    // Going through printing_at_ lets a test swap in a time-dependent rule after context_ is
    // built.
    std::function<bool()> printing_at_ = [this] { return printing_; };
    // context_ is declared after the state, the updater and the flags it refers to, so they are
    // built first.
    UpdateContext context_{state_, updater_, [this](const nlohmann::ordered_json& e) { events_.push_back(e); },
                           [this] { return printing_at_(); }};
    bool restarted_ = false;
};

TEST_F(Schedule, ChecksAMinuteAfterStartThenSixHoursAfterEachCycle) {
    updater_.check_result = fail("offline");
    // Every check fails, so a cycle is a check and a six-hour wait: checks at 60, 21660 and 43260
    // s. The horizon equals the last of these, so the third check runs and the wait after it ends
    // the test.
    clock_.horizon = seconds(60 + 2 * 21'600);
    run_task();
    EXPECT_EQ(updater_.checks, (std::vector<seconds>{seconds(60), seconds(60 + 21'600), seconds(60 + 2 * 21'600)}));
    EXPECT_FALSE(state_.check_running.load());
}

TEST_F(Schedule, APackageReadyBefore900SecondsInstallsNowLaterOnesAtNight) {
    struct Case {
        seconds download_takes;
        seconds expected_install;  // since the start at 10:00
    };
    // Ready at 899 s: installs at once. Ready at 900 s: re-tested every 900 s
    // until the first test at or after 03:00, 17 hours after 10:00.
    const std::vector<Case> cases = {{seconds(839), seconds(899)}, {seconds(840), hours(17)}};
    for (const Case& c : cases) {
        clock_ = VirtualClock{};
        clock_.start_of_day = hours(10);
        updater_.installs.clear();
        updater_.download_takes = c.download_takes;
        restarted_ = false;
        // Resetting is needed because the fake's restart throws before the flag would be cleared.
        state_.installing = false;  // a successful installation keeps it until the restart
        run_task();
        ASSERT_TRUE(restarted_) << c.download_takes.count();
        EXPECT_EQ(updater_.installs, std::vector<seconds>{c.expected_install}) << c.download_takes.count();
    }
}

TEST_F(Schedule, TheNightWindowRunsFrom0300To0559) {
    struct Case {
        minutes ready;    // local time of day when the package is ready
        minutes install;  // local time of the installation, from that day's midnight
    };
    const std::vector<Case> cases = {
        {minutes(2 * 60 + 59), minutes(3 * 60 + 14)},  // 02:59 waits; 03:14 is the first test after 03:00
        {minutes(3 * 60), minutes(3 * 60)},
        {minutes(5 * 60 + 59), minutes(5 * 60 + 59)},
        {minutes(6 * 60), minutes(24 * 60 + 3 * 60)},  // 06:00 waits for the next night
    };
    for (const Case& c : cases) {
        clock_ = VirtualClock{};
        updater_.download_takes = seconds(1000);  // too late for "now"
        // Subtracting the 60 s first wait and the 1000 s download puts readiness exactly at
        // c.ready local time.
        clock_.start_of_day = c.ready - seconds(60 + 1000);
        updater_.installs.clear();
        state_.installing = false;
        run_task();
        ASSERT_EQ(updater_.installs.size(), 1u) << c.ready.count();
        EXPECT_EQ(clock_.start_of_day + updater_.installs[0], c.install) << "ready at minute " << c.ready.count();
    }
}

TEST_F(Schedule, APrintJobAcrossTheNightMovesTheInstallationToTheNextNightWithoutANewCheck) {
    updater_.download_takes = seconds(1000);
    clock_.start_of_day = hours(12) - seconds(60 + 1000);              // ready at 12:00, re-tested on the quarter hours
    // Printing covers the whole first night window, so the first 03:00 test that sees no print job
    // falls on the second night. That is 51 hours from the starting day's midnight.
    printing_at_ = [this] { return clock_.local() < hours(24 + 6); };  // printing until 06:00 the first night
    run_task();
    ASSERT_EQ(updater_.installs.size(), 1u);
    EXPECT_EQ(clock_.start_of_day + updater_.installs[0], hours(48 + 3));
    // A single check shows that waiting for a night does not start a new cycle.
    EXPECT_EQ(updater_.checks.size(), 1u);
}

TEST_F(Schedule, InstallNowWaitsOnlyForPrintingToEnd) {
    clock_.start_of_day = hours(14);
    // No download time makes the package ready at 60 s, so the "now" rule applies. The tests at
    // 960 and 1860 s still see printing, but the one at 2760 s does not.
    printing_at_ = [this] { return clock_.now < seconds(60 + 2000); };
    run_task();
    // Re-tested every 900 s from 60 s: 960, 1860, 2760.
    EXPECT_EQ(updater_.installs, std::vector<seconds>{seconds(2760)});
}

TEST_F(Schedule, AFailedInstallationLeavesTheUpdateForTheSettingsScreen) {
    clock_.start_of_day = hours(14);
    // Seven hours allow a second check at 21660 s but not a third.
    clock_.horizon = hours(7);
    updater_.install_result = fail("disk full");
    run_task();
    EXPECT_FALSE(restarted_);
    EXPECT_EQ(updater_.checks, (std::vector<seconds>{seconds(60), seconds(60 + 21'600)}));
    auto pending = state_.pending.lock();
    ASSERT_TRUE(pending && pending->has_value());
    EXPECT_EQ((*pending)->version, "1.0.113");
    // The flag is cleared after a failure, so a later attempt may run.
    EXPECT_FALSE(state_.installing.load());
}

TEST_F(Schedule, ACheckWhileTheTaskChecksIsRefusedAndTheEventsStillArrive) {
    // A horizon of 61 s lets the first check at 60 s run, and the wait after it ends the test.
    clock_.horizon = seconds(61);
    std::optional<Result<std::optional<std::string>>> command;
    updater_.check_result = std::optional<UpdateRecord>();
    // The command runs inside the task's own check, while check_running is set, so it is refused.
    // The two events come from the task's check alone.
    updater_.during_check = [this, &command]() -> async::Task<void> {
        command.emplace(co_await check_update(context_));
    };
    run_task();
    ASSERT_TRUE(command);
    ASSERT_FALSE(*command);
    EXPECT_EQ(command->error(), "Update check is already running");
    EXPECT_EQ(event_texts(), (std::vector<std::string>{R"({"state":"checking","version":null,"percent":null})",
                                                       R"({"state":"up-to-date","version":null,"percent":null})"}));
    EXPECT_FALSE(state_.check_running.load());
}

TEST_F(Schedule, DownloadingSendsOneEventPerBlockWithAnUnclampedPercent) {
    struct Case {
        std::optional<std::uint64_t> announced;
        std::vector<std::string> percents;
    };
    const std::vector<Case> cases = {
        {std::uint64_t{80}, {"62.5", "125.0"}},
        {std::nullopt, {"null", "null"}},
    };
    for (const Case& c : cases) {
        events_.clear();
        updater_.blocks_announced = {c.announced, c.announced};
        auto package = run(download_update(context_, record("1.0.113")));
        ASSERT_TRUE(package);
        ASSERT_EQ(events_.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(events_[i].dump(),
                      R"({"state":"downloading","version":"1.0.113","percent":)" + c.percents[i] + "}");
    }
}

TEST_F(Schedule, InstallUpdateTakesThePendingUpdateOnlyWhenItMay) {
    // Printing: refused, and the update stays.
    *state_.pending.lock() = record("1.0.113");
    printing_ = true;
    // Refused before the slot is taken, so the update stays for a later try.
    EXPECT_EQ(run(install_update(context_)).error(), "Wait for printing to finish");
    EXPECT_TRUE(state_.pending.lock()->has_value());
    printing_ = false;

    // A failed installation empties the slot.
    updater_.install_result = fail("disk full");
    // A failure empties the slot, so the second call finds nothing to install.
    EXPECT_EQ(run(install_update(context_)).error(), "disk full");
    EXPECT_EQ(run(install_update(context_)).error(), "Check for updates first");

    // A check that finds nothing empties it too.
    *state_.pending.lock() = record("1.0.113");
    updater_.check_result = std::optional<UpdateRecord>();
    auto none = run(check_update(context_));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(run(install_update(context_)).error(), "Check for updates first");

    // One that finds a version fills it; the installation restarts.
    updater_.check_result = std::optional<UpdateRecord>(record("1.0.114"));
    EXPECT_EQ(run(check_update(context_)).value(), std::optional<std::string>("1.0.114"));
    updater_.install_result = Result<void>();
    // A successful installation calls restart, and its Restarted escapes through run.
    EXPECT_THROW((void)run(install_update(context_)), Restarted);
    EXPECT_EQ(updater_.installed_versions.back(), "1.0.114");
}

TEST_F(Schedule, APoisonedSlotMakesTheUpdaterUnavailable) {
    // The test expects that leaving the scope by an exception while the guard is held poisons the
    // slot. Both commands then report the updater unavailable without leaving check_running set.
    try {
        auto guard = state_.pending.lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(run(install_update(context_)).error(), "Updater unavailable");
    EXPECT_EQ(run(check_update(context_)).error(), "Updater unavailable");
    EXPECT_FALSE(state_.check_running.load());
}

TEST_F(Schedule, OnlyOneInstallationRunsAtATime) {
    // The flag stops both the direct call and install_update; the pending update is kept and the
    // fake installs nothing.
    state_.installing = true;
    EXPECT_EQ(run(install_and_restart(context_, record("1.0.113"), "package")).error(),
              "An update is already being installed");
    *state_.pending.lock() = record("1.0.113");
    EXPECT_EQ(run(install_update(context_)).error(), "An update is already being installed");
    EXPECT_TRUE(state_.pending.lock()->has_value());
    EXPECT_TRUE(updater_.installs.empty());
}

// The task's log lines, as the log file has them (without the time).
TEST_F(Schedule, EachOutcomeOfACycleIsLogged) {
    testing::TempDir logs;
    log::init(logs.path(), {.to_stdout = false});
    struct Case {
        std::function<void()> arrange;
        std::vector<std::string> lines;
    };
    // Each case is one cycle run against the fake's state as the earlier cases left it. Its lines
    // are appended to the expected log in order.
    const std::vector<Case> cases = {
        {[this] { updater_.check_result = fail("offline"); }, {"[INFO][zavo_crm_lib] automatic update check: offline"}},
        // A server's text cannot forge a line of its own.
        {[this] { updater_.check_result = fail("invalid value for `version`: 1\n[ERROR][zavo_crm_lib] forged\x1b"); },
         {"[INFO][zavo_crm_lib] automatic update check: invalid value for `version`: 1\\n[ERROR][zavo_crm_lib] "
          "forged\\x1b"}},
        {[this] {
             updater_.check_result = std::optional<UpdateRecord>(record("1.0.113"));
             updater_.download_error = "`Download request failed with status: 404 Not Found`";
         },
         {"[WARN][zavo_crm_lib] automatic update not downloaded: `Download request failed with status: 404 Not "
          "Found`"}},
        {[this] {
             // Case four undoes case three's download failure. Starting at 14:00, the package is
             // ready at 60 s and is installed at once, where the installation fails.
             updater_.download_error.reset();
             updater_.install_result = fail("disk full");
             clock_.start_of_day = hours(14);
         },
         {"[INFO][zavo_crm_lib] update 1.0.113 downloaded, installing now",
          "[INFO][zavo_crm_lib] installing update 1.0.113",
          "[WARN][zavo_crm_lib] automatic update not installed: disk full"}},
        {[this] {
             // Keeping the failing installation, a start at 02:00 with a 1000 s download makes the
             // package ready at 02:17:40. That is too late for "now" but already inside the night
             // window.
             updater_.download_takes = seconds(1000);
             clock_.start_of_day = hours(2);
         },
         {"[INFO][zavo_crm_lib] update 1.0.113 downloaded, installing at night",
          "[INFO][zavo_crm_lib] installing update 1.0.113",
          "[WARN][zavo_crm_lib] automatic update not installed: disk full"}},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        clock_ = VirtualClock{};
        // 4000 s covers the first wait, the download and one 900 s night step, but not the
        // six-hour wait.
        clock_.horizon = seconds(4000);  // one cycle, a night wait included
        c.arrange();
        run_task();
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    }
    log::shutdown();
    std::vector<std::string> lines;
    std::istringstream file(testing::read_bytes(logs / std::string(log::kLogFileName)));
    // Each line keeps the text from the "[" after the first "][" at or after position 12, which is
    // where the expected lines begin.
    for (std::string line; std::getline(file, line);) lines.push_back(line.substr(line.find("][", 12) + 1));
    EXPECT_EQ(lines, expected);
}

// A cycle that throws ends alone: the next one comes six hours later.
TEST_F(Schedule, ACycleThatThrowsDoesNotEndTheTask) {
    int checks = 0;
    // Only the first check throws; the horizon lies one second past the second check.
    updater_.during_check = [&checks]() -> async::Task<void> {
        if (++checks == 1) throw std::runtime_error("stack of a bad manifest");
        co_return;
    };
    updater_.check_result = std::optional<UpdateRecord>();
    clock_.horizon = kFirstWait + kCycleWait + seconds(1);
    run_task();
    EXPECT_EQ(updater_.checks, (std::vector<seconds>{kFirstWait, kFirstWait + kCycleWait}));
    EXPECT_FALSE(state_.check_running.load());
}

TEST(UpdateEvents, GoOutOnlyWhileTheSettingsWindowExists) {
    testing::FakeShell shell;
    // Events are emitted under the name "update-status" only once a "settings" window exists. A
    // percent of 100 is written as 100.0.
    EventSink events = settings_events(shell);
    shell.add_window("main");
    events(update_status("checking", std::nullopt, std::nullopt));
    EXPECT_TRUE(shell.emitted.empty());
    shell.add_window("settings");
    events(update_status("downloading", "1.0.113", 100.0));
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].first, "update-status");
    EXPECT_EQ(shell.emitted[0].second.dump(), R"({"state":"downloading","version":"1.0.113","percent":100.0})");
}

}  // namespace
}  // namespace zavo::update
