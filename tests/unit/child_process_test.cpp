// Running system tools: arguments and input reach the tool unchanged, no
// shell reads them, the environment change applies only to the tool, and a
// tool that hangs or floods ends at its limits without staying behind.
#include "platform/os/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;

// A missing stat file means the process was already collected. Otherwise the state letter sits two
// characters after the last ')', found with rfind because the process name in parentheses may
// itself contain ')'; "Z" marks a dead process not yet collected.
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && line.compare(end + 2, 1, "Z") == 0;
}

// On failure it records the error and returns a default outcome, so the test's later checks still
// run.
os::ToolOutcome run_ok(const os::ToolRun& run) {
    Result<os::ToolOutcome> outcome = os::run_tool(run);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? *outcome : os::ToolOutcome{};
}

TEST(RunTool, PassesArgumentsAsTheyAreAndCollectsBothStreams) {
    const os::ToolOutcome outcome =
        run_ok({.program = "/bin/sh",
                .arguments = {"-c", R"(printf '%s|' "$@"; echo oops >&2; exit 3)", "sh", "a b", "$(id)", "'q'", ""}});
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_status, 3);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_EQ(outcome.out, "a b|$(id)|'q'||");
    EXPECT_EQ(outcome.err, "oops\n");
}

TEST(RunTool, SetsVariablesForTheToolOnly) {
    ::setenv("ZAVO_CHILD_INHERITED", "kept", 1);
    ::setenv("LC_ALL", "hy_AM.UTF-8", 1);
    // The tool gets LC_ALL=C while still inheriting the other variable set above, and the test
    // process keeps its own LC_ALL.
    const os::ToolOutcome outcome = run_ok({.program = "/bin/sh",
                                            .arguments = {"-c", "echo \"$LC_ALL $ZAVO_CHILD_INHERITED\""},
                                            .environment = {{"LC_ALL", "C"}}});
    EXPECT_EQ(outcome.out, "C kept\n");
    EXPECT_STREQ(::getenv("LC_ALL"), "hy_AM.UTF-8");
    ::unsetenv("LC_ALL");
}

TEST(RunTool, DeliversLargeBinaryInputExactly) {
    // 3 × 1024 × 1024 = 3,145,728 bytes. i * 7 % 251 produces byte values 0 to 250, NUL included.
    std::string document(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 7 % 251);
    const os::ToolOutcome counted = run_ok({.program = "/usr/bin/cksum", .input = document});
    // The same bytes are counted through the shell's pipe, and cksum's output includes the byte
    // count.
    const os::ToolOutcome expected =
        run_ok({.program = "/bin/sh", .arguments = {"-c", "head -c 3145728 | cksum"}, .input = document});
    EXPECT_TRUE(counted.succeeded());
    EXPECT_EQ(counted.out, expected.out);
    EXPECT_NE(counted.out.find("3145728"), std::string::npos);
}

TEST(RunTool, ToolThatIgnoresItsInputDoesNotHangOrKillUs) {
    // /bin/true exits without reading its 8 MiB of input, so writing into the closed pipe must
    // neither block nor end the test process.
    const os::ToolOutcome outcome =
        run_ok({.program = "/bin/true", .input = std::string(8 * 1024 * 1024, 'x'), .capture_output = false});
    EXPECT_TRUE(outcome.succeeded());
}

TEST(RunTool, HungToolIsKilledWithWhatItStartedAtTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    const os::ToolOutcome outcome =
        run_ok({.program = "/bin/sh", .arguments = {"-c", "sleep 30 & echo $!; wait"}, .time_limit = 300ms});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_LT(took, 5s);
    // The grandchild went with its group (dead, or waiting for its new
    // parent to collect it).
    const pid_t sleeper = std::stoi(outcome.out);
    // This gives the killed process group time to end before /proc is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone(sleeper));
}

TEST(RunTool, FloodingToolKeepsOnlyTheOutputLimit) {
    // yes writes without end, so the run stops at the time limit with exactly the first 1,000
    // output bytes kept.
    const os::ToolOutcome outcome = run_ok({.program = "/usr/bin/yes", .time_limit = 300ms, .output_limit = 1000});
    EXPECT_TRUE(outcome.timed_out);
    EXPECT_EQ(outcome.out.size(), 1000u);
}

TEST(RunTool, MissingProgramIsTheSystemsText) {
    const Result<os::ToolOutcome> outcome = os::run_tool({.program = "/nonexistent/lpstat"});
    ASSERT_FALSE(outcome.ok());
    // The error is the system's text for errno 2, with the number appended.
    EXPECT_EQ(outcome.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zavo::platform
