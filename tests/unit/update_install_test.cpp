// Installing a package: the folder swap, what a hostile archive may not do
// even when signed, that a failure leaves the old installation working and
// no temporary folder behind, the administrator step's fixed program, and
// the folder and relaunch rules on fake macOS bundle trees.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/child_process.h"
#include "support/temp_dir.h"
#include "update/elevated.h"
#include "update/install.h"
#include "update/install_path.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;

// Builds a tar.gz with Python's tarfile: entries as (name, kind, data or link target).
struct Entry {
    std::string name;
    char kind;  // 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link
    std::string data;
};

std::string make_tar_gz(const testing::TempDir& dir, const std::vector<Entry>& entries) {
    std::string script =
        "import io, sys, tarfile\n"
        "out = tarfile.open(sys.argv[1], 'w:gz')\n"
        "args = sys.argv[2:]\n"
        "for i in range(0, len(args), 3):\n"
        "    name, kind, data = args[i], args[i + 1], args[i + 2].encode()\n"
        "    info = tarfile.TarInfo(name)\n"
        "    info.mode = 0o755\n"
        "    if kind == 'd': info.type = tarfile.DIRTYPE\n"
        "    if kind == 'l': info.type, info.linkname = tarfile.SYMTYPE, data.decode()\n"
        "    if kind == 'h': info.type, info.linkname = tarfile.LNKTYPE, data.decode()\n"
        "    if kind == 'f': info.size = len(data)\n"
        "    out.addfile(info, io.BytesIO(data) if kind == 'f' else None)\n"
        "out.close()\n";
    platform::ToolRun run{"/usr/bin/python3", {"-c", script, (dir / "package.tar.gz").string()}};
    for (const Entry& e : entries) run.arguments.insert(run.arguments.end(), {e.name, std::string(1, e.kind), e.data});
    auto made = platform::run_tool(run);
    EXPECT_TRUE(made && made->succeeded()) << (made ? made->err : made.error());
    return testing::read_bytes(dir / "package.tar.gz");
}

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(installed_);
        fs::create_directories(temp_);
        write(installed_ / "zavo-crm", "version 1");
        write(installed_ / "only-in-old", "x");
    }
    static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    InstallSteps steps() {
        return {installed_, temp_, nullptr, [this](const fs::path& path) { touched_.push_back(path); }};
    }
    std::vector<std::string> temp_left() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temp_)) names.push_back(entry.path().filename());
        return names;
    }

    testing::TempDir dir_;
    fs::path installed_ = dir_ / "opt/zavo-crm";
    fs::path temp_ = dir_ / "tmp";
    std::vector<fs::path> touched_;
};

TEST_F(Install, ThePackageReplacesTheInstalledFolderWhateverItsTopFolderIsCalled) {
    auto package = make_tar_gz(dir_, {{"Other Name", 'd', ""},
                                      {"Other Name/zavo-crm", 'f', "version 2"},
                                      {"Other Name/share/data.txt", 'f', "new data"},
                                      {"Other Name/share/link", 'l', "data.txt"}});
    auto done = install_package(bytes(package), steps());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 2");
    EXPECT_EQ(testing::read_bytes(installed_ / "share/link"), "new data");
    EXPECT_FALSE(fs::exists(installed_ / "only-in-old"));
    EXPECT_EQ(touched_, std::vector<fs::path>{installed_});
    EXPECT_TRUE(temp_left().empty());
}

TEST_F(Install, AnArchiveThatReachesOutsideIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
    };
    const std::vector<Case> cases = {
        {"dot-dot", {{"top/a", 'f', "ok"}, {"top/../../escaped", 'f', "evil"}}},
        {"dot-dot deeper", {{"top/sub/../../../escaped", 'f', "evil"}}},
        {"absolute", {{"/escaped-absolute", 'f', "evil"}}},
        {"link to an absolute path", {{"top/link", 'l', "/etc"}}},
        {"link climbing out", {{"top/sub/link", 'l', "../../../escaped"}}},
        {"hard link to an outside file", {{"top/hard", 'h', "../outside"}}},
        {"file through a link", {{"top/link", 'l', "."}, {"top/link/../../escaped", 'f', "evil"}}},
    };
    for (const Case& c : cases) {
        auto package = make_tar_gz(dir_, c.entries);
        auto done = install_package(bytes(package), steps());
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find("refused"), std::string::npos) << c.name << ": " << done.error();
        EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1") << c.name;
        EXPECT_TRUE(fs::exists(installed_ / "only-in-old")) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "escaped") || fs::exists(dir_ / "opt/escaped") ||
                     fs::exists("/escaped-absolute"))
            << c.name;
        EXPECT_TRUE(temp_left().empty()) << c.name;
    }
    EXPECT_TRUE(touched_.empty());
}

TEST_F(Install, ACorruptPackageFailsWithTheReadersTextAndLeavesTheOldOne) {
    std::string broken = make_tar_gz(dir_, {{"top/zavo-crm", 'f', std::string(4096, 'x')}});
    broken.resize(broken.size() / 2);
    auto done = install_package(bytes(broken), steps());
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    EXPECT_TRUE(temp_left().empty());
}

// The new folder cannot take the installed one's place after the old one
// was moved aside: the old one goes back, so the program still starts.
TEST_F(Install, WhenTheNewFolderCannotMoveInThePreviousOneReturns) {
    auto package = make_tar_gz(dir_, {{"top/zavo-crm", 'f', "version 2"}});
    InstallSteps s = steps();
    s.rename = [this](const fs::path& from, const fs::path& to, std::error_code& ec) {
        if (to == installed_ && from.filename() != "current_app")
            ec = std::make_error_code(std::errc::no_space_on_device);
        else
            fs::rename(from, to, ec);
    };
    auto done = install_package(bytes(package), s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    EXPECT_TRUE(fs::exists(installed_ / "only-in-old"));
    EXPECT_TRUE(temp_left().empty());
    EXPECT_TRUE(touched_.empty());
}

// /dev/shm is a file system of its own here: the move aside fails with the
// system's cross-device text and the installed folder stays.
TEST_F(Install, ATemporaryFolderOnAnotherVolumeFailsTheFirstMove) {
    fs::path other = "/dev/shm/zavo-update-test-" + dir_.path().filename().string();
    fs::create_directories(other);
    auto package = make_tar_gz(dir_, {{"top/zavo-crm", 'f', "version 2"}});
    InstallSteps s = steps();
    s.temp_root = other;
    auto done = install_package(bytes(package), s);
    std::error_code ec;
    const bool empty = fs::is_empty(other, ec);
    fs::remove_all(other, ec);
    if (done) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";
    EXPECT_EQ(done.error(), std::error_code(EXDEV, std::generic_category()).message());
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    EXPECT_TRUE(empty);
}

// The administrator step's program, run here by /bin/sh without pkexec:
// paths arrive as arguments, so quotes and $(...) in them stay names.
TEST_F(Install, TheAdministratorProgramTakesPathsAsArgumentsAndKeepsTheOldFolderOnFailure) {
    const fs::path odd = dir_ / "it's $(touch pwned) \"x\"";
    fs::create_directories(odd / "zavo-crm");
    write(odd / "zavo-crm/zavo-crm", "version 1");
    fs::create_directories(dir_ / "unpacked");
    write(dir_ / "unpacked/zavo-crm", "version 2");

    platform::ToolRun run = elevated_replace_run(odd / "zavo-crm", dir_ / "unpacked");
    EXPECT_EQ(run.program, "/usr/bin/pkexec");
    ASSERT_EQ(run.arguments.size(), 6u);
    EXPECT_EQ(run.arguments[4], (odd / "zavo-crm").string());
    run.program = run.arguments.front();  // no administrator here: the program itself
    run.arguments.erase(run.arguments.begin());
    auto swapped = platform::run_tool(run);
    ASSERT_TRUE(swapped && swapped->succeeded()) << (swapped ? swapped->err : swapped.error());
    EXPECT_EQ(testing::read_bytes(odd / "zavo-crm/zavo-crm"), "version 2");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
    EXPECT_FALSE(fs::exists(odd / "zavo-crm.previous-update"));

    // The unpacked folder is gone now: the move fails and the old folder returns.
    auto failed = platform::run_tool(run);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(testing::read_bytes(odd / "zavo-crm/zavo-crm"), "version 2");
}

TEST(InstallPath, TheInstalledFolderIsTheBundleOnMacOsAndTheProgramsFolderElsewhere) {
    EXPECT_EQ(installed_folder("/opt/zavo-crm/zavo-crm"), fs::path("/opt/zavo-crm"));
    EXPECT_EQ(installed_folder("/Applications/ZAVO CRM.app/Contents/MacOS/zavo-crm"),
              fs::path("/Applications/ZAVO CRM.app"));
    EXPECT_EQ(installed_folder(""), std::nullopt);
    EXPECT_EQ(installed_folder("zavo-crm"), std::nullopt);
}

TEST(InstallPath, TheRelaunchStartsWhatTheNewBundlesInfoPlistNames) {
    testing::TempDir dir;
    const fs::path macos = dir / "ZAVO CRM.app/Contents/MacOS";
    fs::create_directories(macos);
    const fs::path old_program = macos / "zavo-crm";
    auto plist = [&](const std::string& name) {
        std::ofstream(macos.parent_path() / "Info.plist")
            << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n  <key>CFBundleName</key>\n"
               "  <string>ZAVO CRM</string>\n  <key>CFBundleExecutable</key>\n  <string>"
            << name << "</string>\n</dict>\n</plist>\n";
    };
    EXPECT_EQ(relaunch_program(old_program), old_program) << "no Info.plist";
    plist("zavo-crm-next");
    EXPECT_EQ(relaunch_program(old_program), macos / "zavo-crm-next");
    plist("../../../evil");
    EXPECT_EQ(relaunch_program(old_program), old_program);
    EXPECT_EQ(relaunch_program("/opt/zavo-crm/zavo-crm"), fs::path("/opt/zavo-crm/zavo-crm"));
    EXPECT_EQ(bundle_executable("<key>CFBundleExecutable</key><integer>1</integer>"), std::nullopt);
}

}  // namespace
}  // namespace zavo::update
