// What the kernel says about our own processes: the ones below this one by
// program name, children of children included, and a process's memory.
#include "platform/os/process_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;

// A shell that runs `program` in the background and waits: the program is a
// grandchild of this process.
pid_t start_below(const std::filesystem::path& program) {
    const pid_t shell = fork();
    if (shell == 0) {
        setpgid(0, 0);  // one group, ended together
        const std::string line = "'" + program.string() + "' 30 & wait";
        execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        _exit(127);
    }
    return shell;
}

void stop(pid_t shell) {
    kill(-shell, SIGKILL);
    waitpid(shell, nullptr, 0);
}

TEST(DescendantsNamed, FindsGrandchildrenByTheNameTheKernelKeeps) {
    zavo::testing::TempDir dir;
    // A name with a space and a closing bracket, as the status line shows it
    // inside its own brackets; and one longer than the kernel keeps.
    struct Case {
        const char* file;
        const char* seen_as;
        const char* not_seen_as;
    };
    for (const Case& c :
         {Case{"a) b", "a) b", "a)"}, Case{"WebKitWebProcess", "WebKitWebProces", "WebKitWebProcess"}}) {
        const auto program = dir.path() / c.file;
        std::filesystem::copy_file("/bin/sleep", program);
        const pid_t shell = start_below(program);
        std::set<int> found;
        for (int i = 0; i < 200 && found.empty(); ++i) {
            found = os::descendants_named(c.seen_as);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(found.size(), 1u) << c.file;
        for (int pid : found) {
            EXPECT_NE(pid, shell);
            EXPECT_GT(os::pss_kib(pid).value_or(0), 0u);
        }
        EXPECT_TRUE(os::descendants_named(c.not_seen_as).empty()) << c.file;
        stop(shell);
    }
}

TEST(PssKib, ReadsOurOwnAndNothingOfAProcessThatIsGone) {
    EXPECT_GT(os::pss_kib(getpid()).value_or(0), 1000u);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(os::pss_kib(child), std::nullopt);
}

}  // namespace
}  // namespace zavo::platform
