// Starting the URL handler: arguments reach it unchanged (no shell), the
// caller does not wait for it, failures come back as text, and the finished
// child does not stay behind as a zombie.
#include "platform/os/opener.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/terminal_signals.h"

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Opener : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zavo-opener-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A program that writes each argument it gets on its own line.
    std::string recorder() {
        fs::path program = dir_ / "record";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args").string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        return program.string();
    }

    std::string recorded() {
        std::ifstream file(dir_ / "args");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

    template <class Condition>
    static bool eventually(Condition condition) {
        for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    fs::path dir_;
};

TEST_F(Opener, PassesTheUrlAsOneUninterpretedArgumentAndReapsTheChild) {
    const std::string url = "https://example.com/?q=$(touch x);a&b|c `id` \"'";
    auto pid = os::spawn_detached(recorder(), {url});
    ASSERT_TRUE(pid.ok()) << pid.error();
    // A zombie still answers kill(pid, 0); a reaped child does not.
    EXPECT_TRUE(eventually([&] { return gone(pid.value()); }));
    EXPECT_EQ(recorded(), url + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(Opener, DoesNotWaitForTheProgram) {
    auto started = std::chrono::steady_clock::now();
    auto pid = os::spawn_detached("/bin/sleep", {"5"});
    ASSERT_TRUE(pid.ok()) << pid.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    kill(pid.value(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(pid.value()); }));
}

TEST_F(Opener, TheProgramKeepsNothingOfHowTheMainThreadHoldsSignals) {
    // The main thread blocks the terminal's signals; a browser started
    // from there would otherwise never act on Ctrl+C or a hang-up.
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    os::keep_terminal_signals_from_children();
    auto pid = os::spawn_detached("/bin/sleep", {"5"});
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_TRUE(pid.ok()) << pid.error();
    // Read once it runs the program, no longer the copy of this process.
    const fs::path status = "/proc/" + std::to_string(pid.value()) + "/status";
    std::string blocked;
    EXPECT_TRUE(eventually([&] {
        std::ifstream file(status);
        std::string line;
        bool sleeping = false;
        while (std::getline(file, line)) {
            sleeping = sleeping || line == "Name:\tsleep";
            if (line.starts_with("SigBlk:")) blocked = line;
        }
        return sleeping;
    }));
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000");
    kill(pid.value(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(pid.value()); }));
}

TEST_F(Opener, AProgramThatCannotStartIsAnErrorText) {
    fs::path plain = dir_ / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    struct Case {
        std::string program;
        std::string error;
    };
    const Case cases[] = {
        {(dir_ / "missing").string(), "No such file or directory (os error 2)"},
        {plain.string(), "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        auto pid = os::spawn_detached(c.program, {"https://example.com/"});
        ASSERT_FALSE(pid.ok()) << c.program;
        EXPECT_EQ(pid.error(), c.error);
    }
}

}  // namespace
}  // namespace zavo::platform
