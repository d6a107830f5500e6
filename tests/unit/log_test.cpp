/*
 * Tests the logger: the line format, the threshold per target, and the file sink's rotation,
 * old-file pruning and descriptor handling. Formatting and filtering are checked as plain calls
 * with fixed inputs. The LogFile fixture starts the logger in a fresh temporary directory with a
 * given size limit and a clock it controls, so rotated file names follow from now_. Each test
 * calls start before writing, and TearDown shuts the logger down before removing the directory.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/descriptors.h"

namespace zavo::log {
namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// A moment given in local time, so expectations read the same in every zone.
TimePoint local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies on that date, so the wall-clock time
    // given is the one formatted back.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(LogLine, TimeLevelTargetAndMessage) {
    const TimePoint at = local_time(2024, 3, 7, 9, 5, 3);
    struct Row {
        Level level;
        const char* expected;
    };
    // Each line is the date, time, upper-case level and target, each in brackets, then a space,
    // the message and a newline.
    const Row rows[] = {
        {Level::Error, "[2024-03-07][09:05:03][ERROR][zavo_crm_lib::config] saved\n"},
        {Level::Warn, "[2024-03-07][09:05:03][WARN][zavo_crm_lib::config] saved\n"},
        {Level::Info, "[2024-03-07][09:05:03][INFO][zavo_crm_lib::config] saved\n"},
        {Level::Debug, "[2024-03-07][09:05:03][DEBUG][zavo_crm_lib::config] saved\n"},
        {Level::Trace, "[2024-03-07][09:05:03][TRACE][zavo_crm_lib::config] saved\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(format_line(at, row.level, "zavo_crm_lib::config", "saved"), row.expected);
    }
    const TimePoint last_second = local_time(2025, 12, 31, 23, 59, 59);
    EXPECT_EQ(format_line(last_second, Level::Info, "zavo_crm_lib", "ZAVO CRM 1.0.112 started"),
              "[2025-12-31][23:59:59][INFO][zavo_crm_lib] ZAVO CRM 1.0.112 started\n");
}

TEST(LogLevels, InfoByDefaultWarnForPlatformModules) {
    struct Row {
        Level level;
        const char* target;
        bool written;
    };
    // Info is the default threshold. zavo_platform::window, ::webview and ::http need Warn, and so
    // do names nested below them with "::". zavo_platform::windowing, zavo_platform itself, and a
    // name that only contains zavo_platform::http stay at Info.
    const Row rows[] = {
        {Level::Info, "zavo_crm_lib", true},
        {Level::Error, "zavo_crm_lib::config", true},
        {Level::Debug, "zavo_crm_lib", false},
        {Level::Trace, "zavo_crm_lib", false},
        {Level::Warn, "zavo_platform::window", true},
        {Level::Info, "zavo_platform::window", false},
        {Level::Info, "zavo_platform::window::x", false},
        {Level::Info, "zavo_platform::windowing", true},  // a sibling, not under it
        {Level::Info, "zavo_platform::webview", false},
        {Level::Error, "zavo_platform::webview::scheme", true},
        {Level::Info, "zavo_platform::http::tls", false},
        {Level::Warn, "zavo_platform::http", true},
        {Level::Info, "zavo_platform", true},
        {Level::Info, "zavo_crm_lib::zavo_platform::http", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(enabled(row.level, row.target), row.written) << row.target << " level " << int(row.level);
    }
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Each line written by these tests is 40 bytes: 32 of time, level and target, 7 of message, newline.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, and the result is copied into dir_ before the array
        // goes out of scope.
        char pattern[] = "/tmp/zavo-log-test-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override {
        // shutdown closes the open log file before its directory is removed.
        shutdown();
        fs::remove_all(dir_);
    }
    void start(std::uint64_t max_bytes) {
        Options options;
        options.max_file_bytes = max_bytes;
        // Rotated names take their time from this clock, so moving now_ is how a test controls
        // them.
        options.clock = [this] { return now_; };
        options.to_stdout = false;
        init(dir_, options);
    }
    static std::string line(const char* message) {
        return std::string("[2024-03-07][09:05:03][INFO][t] ") + message + "\n";
    }
    fs::path dir_;
    TimePoint now_ = local_time(2024, 3, 7, 9, 5, 3);
};

// Rotation happens before a write only when the current size plus the line would exceed the limit.
// 40 + 40 = 80 is allowed; the third line would reach 120, so the 80 bytes are renamed with the
// clock's time and line-03 starts a new file.
TEST_F(LogFile, RotatesBeforeTheWriteThatWouldPassTheLimit) {
    start(80);
    write(Level::Info, "t", "line-01");
    write(Level::Info, "t", "line-02");  // exactly 80 bytes: not beyond the limit
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"zavo-crm.log"});
    write(Level::Info, "t", "line-03");
    EXPECT_EQ(read_file(dir_ / "zavo-crm_2024-03-07_09-05-03.log"), line("line-01") + line("line-02"));
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), line("line-03"));
}

// At init, a file already over the limit (81 > 80) is rotated at once, leaving an empty current
// file.
TEST_F(LogFile, OversizeFileIsRotatedAtStart) {
    std::ofstream(dir_ / "zavo-crm.log") << std::string(81, 'x');
    start(80);
    EXPECT_EQ(read_file(dir_ / "zavo-crm_2024-03-07_09-05-03.log"), std::string(81, 'x'));
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), "");
    write(Level::Info, "t", "line-01");
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), line("line-01"));
}

// 50 bytes are within the limit, so init keeps the file, but the first write would make it 90.
TEST_F(LogFile, ExistingContentCountsTowardsTheLimit) {
    std::ofstream(dir_ / "zavo-crm.log") << std::string(50, 'x');
    start(80);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"zavo-crm.log"});
    write(Level::Info, "t", "line-01");  // 50 + 40 > 80
    EXPECT_EQ(read_file(dir_ / "zavo-crm_2024-03-07_09-05-03.log"), std::string(50, 'x'));
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), line("line-01"));
}

// Only names with a timestamp count as rotated files, so zavo-crm_notes.log is left alone. At
// start the seven old files are cut to the five newest. At each rotation, at most five earlier
// rotated files stay beside the newly rotated one, the oldest name going first.
TEST_F(LogFile, KeepsFiveRotatedFilesAndTheNewOne) {
    for (int day = 1; day <= 7; ++day) {
        std::ofstream(dir_ / ("zavo-crm_2024-02-0" + std::to_string(day) + "_10-00-00.log"));
    }
    std::ofstream(dir_ / "zavo-crm_notes.log");
    start(80);
    const std::set<std::string> after_start = {
        "zavo-crm.log",
        "zavo-crm_notes.log",
        "zavo-crm_2024-02-03_10-00-00.log",
        "zavo-crm_2024-02-04_10-00-00.log",
        "zavo-crm_2024-02-05_10-00-00.log",
        "zavo-crm_2024-02-06_10-00-00.log",
        "zavo-crm_2024-02-07_10-00-00.log",
    };
    EXPECT_EQ(names_in(dir_), after_start);

    for (const char* message : {"line-01", "line-02", "line-03"}) write(Level::Info, "t", message);
    std::set<std::string> after_rotation = after_start;
    after_rotation.insert("zavo-crm_2024-03-07_09-05-03.log");
    EXPECT_EQ(names_in(dir_), after_rotation);

    // One second later the next rotation gets a different name: line-04 joins line-03 at 80 bytes,
    // and line-05 rotates them, removing 02-03.
    now_ += std::chrono::seconds(1);
    for (const char* message : {"line-04", "line-05"}) write(Level::Info, "t", message);
    after_rotation.erase("zavo-crm_2024-02-03_10-00-00.log");
    after_rotation.insert("zavo-crm_2024-03-07_09-05-04.log");
    EXPECT_EQ(names_in(dir_), after_rotation);
}

TEST_F(LogFile, SecondRotationInTheSameSecondKeepsTheFirstAsBak) {
    start(80);
    for (const char* message : {"line-01", "line-02", "line-03", "line-04", "line-05"}) {
        write(Level::Info, "t", message);
    }
    EXPECT_EQ(read_file(dir_ / "zavo-crm_2024-03-07_09-05-03.log.bak"), line("line-01") + line("line-02"));
    EXPECT_EQ(read_file(dir_ / "zavo-crm_2024-03-07_09-05-03.log"), line("line-03") + line("line-04"));
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), line("line-05"));
}

TEST_F(LogFile, RecordsBelowTheLevelAreNotWritten) {
    start(2'000'000);
    write(Level::Debug, "t", "hidden!");
    // kWindowingTarget is filtered at Info like the other window targets, and warn formats
    // "{}-{:02}" with "line" and 1 as line-01.
    info(kWindowingTarget, "{}", "hidden!");
    warn("t", "{}-{:02}", "line", 1);
    EXPECT_EQ(read_file(dir_ / "zavo-crm.log"), "[2024-03-07][09:05:03][WARN][t] line-01\n");
}

// The file stays open for the whole run: a web process started meanwhile
// must not keep it, neither the first one nor one opened by a rotation.
TEST_F(LogFile, TheOpenFileIsNotInheritedByChildProcesses) {
    // Takes a snapshot of the open descriptors, so the checks look only at those opened since,
    // both by init and by the reopen after a rotation.
    const std::vector<int> before = zavo::testing::descriptors();
    start(80);
    write(Level::Info, "t", "line-01");
    EXPECT_EQ(zavo::testing::inheritable_since(before), std::vector<int>{});
    write(Level::Info, "t", "line-02");
    write(Level::Info, "t", "line-03");  // rotates and reopens
    ASSERT_TRUE(fs::exists(dir_ / "zavo-crm_2024-03-07_09-05-03.log"));
    EXPECT_EQ(zavo::testing::inheritable_since(before), std::vector<int>{});
}

}  // namespace
}  // namespace zavo::log
