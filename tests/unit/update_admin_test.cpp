// The administrator's step of an update through a stand-in pkexec: a folder
// of another user is replaced through it, on the blocking pool, so the
// runtime and the main loop keep answering while the system's prompt is
// open; the new files keep the owner and mode of the installed ones; a
// prompt the user dismisses leaves everything as it was; and a program that
// does not start never reaches the prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/os/file_owner.h"
#include "support/tar_gz.h"
#include "support/temp_dir.h"
#include "update/real_updater.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens its "prompt" (a file beside it), waits until the test answers or
// five seconds pass, then runs the command as pkexec would after a password.
constexpr std::string_view kPromptingPkexec =
    "#!/bin/sh\n"
    ": > \"$0.open\"\n"
    "i=0\n"
    "while [ ! -e \"$0.answer\" ]; do\n"
    "  i=$((i + 1)); if [ $i -gt 100 ]; then echo unanswered > \"$0.log\"; exit 126; fi\n"
    "  sleep 0.05\n"
    "done\n"
    "echo answered > \"$0.log\"\n"
    "exec \"$@\"\n";

// What pkexec does when the user dismisses the prompt.
constexpr std::string_view kDismissedPkexec = "#!/bin/sh\nexit 126\n";

async::Task<int> answer() { co_return 7; }

// The new program: it answers the version check that comes before the prompt.
constexpr std::string_view kNewProgram = "#!/bin/sh\necho 2.0.0\n";

UpdateRecord record() {
    UpdateRecord offered;
    offered.version = "2.0.0";
    return offered;
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 20ms) {
        if (fs::exists(file)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return fs::exists(file);
}

class AdministratorStep : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(installed_);
        fs::create_directories(dir_ / "tmp");
        dir_.put("opt/zavo-crm/zavo-crm", "version 1");
        dir_.put("opt/zavo-crm/notes.txt", "the administrator's notes");
        fs::permissions(installed_ / "zavo-crm", fs::perms(0750));
        // Another user's folder: this process must not change it by itself.
        for (const fs::path& path : {installed_, installed_ / "zavo-crm", installed_ / "notes.txt"})
            if (!os::set_owner(path, kOwner)) GTEST_SKIP() << "giving files away needs root";
    }
    RealUpdater updater(std::string_view pkexec_program) {
        dir_.put("pkexec", pkexec_program);
        fs::permissions(dir_ / "pkexec", fs::perms(0755));
        UpdaterSettings settings;
        settings.executable = installed_ / "zavo-crm";
        return RealUpdater({[settings] { return settings; }, dir_ / "tmp", [] {}, (dir_ / "pkexec").string()});
    }
    std::string package() {
        return testing::make_tar_gz(dir_.path(),
                                    {{"top/zavo-crm", 'f', std::string(kNewProgram)}, {"top/lib/new.so", 'f', "new"}});
    }

    static constexpr os::FileOwner kOwner{1234, 2345};
    testing::TempDir dir_;
    fs::path installed_ = dir_ / "opt/zavo-crm";
};

TEST_F(AdministratorStep, TheLoopsKeepAnsweringWhileThePromptIsOpenAndOwnersAreKept) {
    RealUpdater real = updater(kPromptingPkexec);
    async::Runtime runtime(1, 2);
    auto installing =
        std::async(std::launch::async, [&] { return runtime.block_on(real.install(record(), package())); });
    ASSERT_TRUE(wait_for_file(dir_ / "pkexec.open", 10s)) << "the prompt never opened";

    // The prompt is open: the runtime's only worker answers, and this thread
    // (the main loop here) is free to answer the prompt itself.
    auto ping = std::async(std::launch::async, [&] { return runtime.block_on(answer()); });
    ASSERT_EQ(ping.wait_for(2s), std::future_status::ready) << "the runtime is blocked by the prompt";
    EXPECT_EQ(ping.get(), 7);
    EXPECT_EQ(installing.wait_for(0s), std::future_status::timeout);
    dir_.put("pkexec.answer", "");

    auto done = installing.get();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_bytes(dir_ / "pkexec.log"), "answered\n");
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), kNewProgram);
    EXPECT_EQ(testing::read_bytes(installed_ / "notes.txt"), "the administrator's notes");
    EXPECT_EQ(fs::status(installed_ / "zavo-crm").permissions(), fs::perms(0750));
    for (const char* name : {"zavo-crm", "lib", "lib/new.so", "zavo-crm.files"}) {
        auto owner = os::owner_of(installed_ / name);
        ASSERT_TRUE(owner) << name;
        EXPECT_EQ(owner->uid, kOwner.uid) << name;
        EXPECT_EQ(owner->gid, kOwner.gid) << name;
    }
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm.files"), "lib/new.so\nzavo-crm\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    runtime.shutdown();
}

TEST_F(AdministratorStep, ADismissedPromptLeavesEverythingAsItWas) {
    RealUpdater real = updater(kDismissedPkexec);
    async::Runtime runtime(1, 2);
    auto done = runtime.block_on(real.install(record(), package()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "Failed to move the new app into place");
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installed_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "zavo-crm"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    runtime.shutdown();
}

// The administrator's step cannot be undone without a second prompt: a new
// program that does not start is refused before the first one opens.
TEST_F(AdministratorStep, AProgramThatDoesNotStartIsRefusedBeforeThePrompt) {
    RealUpdater real = updater(kPromptingPkexec);
    async::Runtime runtime(1, 2);
    const std::string not_starting = testing::make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', "#!/bin/sh\nexit 1\n"}});
    auto done = runtime.block_on(real.install(record(), not_starting));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The new version 2.0.0 did not start: it ended with status 1; nothing was changed");
    EXPECT_FALSE(fs::exists(dir_ / "pkexec.open"));
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    runtime.shutdown();
}

}  // namespace
}  // namespace zavo::update
