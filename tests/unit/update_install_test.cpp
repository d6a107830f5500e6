// Installing a package into a program folder that also holds the user's own
// files: only what the package brings and what the previous installation
// listed is replaced; what a hostile or broken archive may not do even when
// signed; that a failure leaves the old installation and the user's files
// exactly as they were with no temporary folder behind; the cleaning of an
// installation that was killed; the administrator's fixed program; and the
// folder and relaunch rules on fake macOS bundle trees.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/os/child_process.h"
#include "platform/os/file_owner.h"
#include "support/folder_snapshot.h"
#include "support/tar_gz.h"
#include "support/temp_dir.h"
#include "update/elevated.h"
#include "update/install.h"
#include "update/install_path.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;
using testing::bytes;
using testing::Entry;
using testing::make_tar_gz;
using testing::snapshot;

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(installed_);
        fs::create_directories(temp_);
        write(installed_ / "zavo-crm", "version 1");
        fs::permissions(installed_ / "zavo-crm", fs::perms(0755));
        // The user's own files beside the program, as in a downloads folder.
        write(installed_ / "invoice-2026-12.pdf", "the user's invoice");
        fs::create_directories(installed_ / "photos");
        write(installed_ / "photos/menu-photo.jpg", "the user's photo");
    }
    InstallSteps steps() {
        return {installed_, "zavo-crm", temp_, nullptr, [this](const fs::path& path) { touched_.push_back(path); }};
    }
    Result<Installed> install(const std::vector<Entry>& entries) {
        return install_package(bytes(make_tar_gz(dir_.path(), entries)), steps());
    }
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempDir dir_;
    fs::path installed_ = dir_ / "opt/zavo-crm";
    fs::path temp_ = dir_ / "tmp";
    std::vector<fs::path> touched_;
};

TEST_F(Install, AnUpdateReplacesOnlyWhatThePackageBringsAndWhatThePreviousOneListed) {
    auto first = install({{"Other Name", 'd', ""},
                          {"Other Name/zavo-crm", 'f', "version 2"},
                          {"Other Name/share/data.txt", 'f', "new data"},
                          {"Other Name/share/link", 'l', "data.txt"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 2");
    EXPECT_EQ(testing::read_bytes(installed_ / "share/link"), "new data");
    EXPECT_EQ(testing::read_bytes(installed_ / "invoice-2026-12.pdf"), "the user's invoice");
    EXPECT_EQ(testing::read_bytes(installed_ / "photos/menu-photo.jpg"), "the user's photo");
    EXPECT_EQ(testing::read_bytes(installed_ / kFilesList), "share/data.txt\nshare/link\nzavo-crm\n");
    EXPECT_EQ(touched_, std::vector<fs::path>{installed_});
    EXPECT_TRUE(names(temp_).empty());

    // The previous program stays aside until the new one has started: the
    // repair at its start keeps it, the clean-up after its first wait not.
    ASSERT_FALSE(first->previous.empty());
    remove_leftovers(installed_, temp_, true);
    EXPECT_EQ(testing::read_bytes(first->previous / "zavo-crm"), "version 1");
    remove_leftovers(installed_, temp_);
    EXPECT_EQ(names(installed_),
              (std::vector<std::string>{"invoice-2026-12.pdf", "photos", "share", "zavo-crm", "zavo-crm.files"}));

    // The next version drops what only the last one listed, folder and all.
    auto second = install({{"top/zavo-crm", 'f', "version 3"}});
    ASSERT_TRUE(second) << second.error();
    remove_leftovers(installed_, temp_);
    EXPECT_EQ(names(installed_),
              (std::vector<std::string>{"invoice-2026-12.pdf", "photos", "zavo-crm", "zavo-crm.files"}));
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 3");
    EXPECT_EQ(testing::read_bytes(installed_ / "photos/menu-photo.jpg"), "the user's photo");
}

// What `tar -C DIR -czf p.tar.gz .` writes: "./" and "./zavo-crm".
TEST_F(Install, APackageMadeInsideItsFolderInstallsItsProgram) {
    fs::create_directories(dir_ / "release");
    write(dir_ / "release/zavo-crm", "version 2");
    fs::permissions(dir_ / "release/zavo-crm", fs::perms(0755));
    auto packed =
        os::run_tool({"/usr/bin/tar", {"-C", (dir_ / "release").string(), "-czf", (dir_ / "p.tar.gz").string(), "."}});
    ASSERT_TRUE(packed && packed->succeeded());
    auto done = install_package(bytes(testing::read_bytes(dir_ / "p.tar.gz")), steps());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 2");
    EXPECT_EQ(testing::read_bytes(installed_ / kFilesList), "zavo-crm\n");
}

// Each refusal names why, and the folder, the user's files and the
// temporary places are exactly as before.
TEST_F(Install, APackageThatMustNotBeInstalledChangesNothing) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string error;  // a part of the error text
    };
    const std::vector<Case> cases = {
        {"empty package", {}, "does not contain the program `zavo-crm`"},
        {"no program", {{"top/zavo-crm-helper", 'f', "x"}}, "does not contain the program `zavo-crm`"},
        {"program is a folder", {{"top/zavo-crm/x", 'f', "x"}}, "does not contain the program `zavo-crm`"},
        {"program is a link", {{"top/real", 'f', "x"}, {"top/zavo-crm", 'l', "real"}}, "does not contain the program"},
        {"program without its run bit", {{"top/zavo-crm", 'f', "version 2", 0644}}, "cannot be run"},
        {"would replace the user's file",
         {{"top/zavo-crm", 'f', "v2"}, {"top/invoice-2026-12.pdf", 'f', "evil"}},
         "`invoice-2026-12.pdf`, which the installed version did not put there"},
        {"would replace the user's folder",
         {{"top/zavo-crm", 'f', "v2"}, {"top/photos", 'f', "evil"}},
         "`photos`, which the installed version did not put there"},
        {"dot-dot", {{"top/zavo-crm", 'f', "v2"}, {"top/../../escaped", 'f', "evil"}}, "refused"},
        {"absolute", {{"/escaped-absolute", 'f', "evil"}}, "refused"},
        {"link to an absolute path", {{"top/zavo-crm", 'f', "v2"}, {"top/link", 'l', "/etc"}}, "refused"},
        {"link climbing out", {{"top/sub/link", 'l', "../../../escaped"}}, "refused"},
        {"chain of links climbing out",
         {{"top/d", 'd', ""}, {"top/d/up", 'l', ".."}, {"top/esc2", 'l', "d/up/../.."}},
         "refused link"},
        {"hard link to an outside file", {{"top/hard", 'h', "../outside"}}, "refused"},
        {"FIFO", {{"top/zavo-crm", 'f', "v2"}, {"top/fifo", 'p', ""}}, "refused special file"},
        {"setuid program", {{"top/zavo-crm", 'f', "v2", 04755}}, "refused setuid"},
        {"setgid folder", {{"top/lib", 'd', "", 02755}, {"top/zavo-crm", 'f', "v2"}}, "refused setuid or setgid"},
        {"world-writable file", {{"top/zavo-crm", 'f', "v2", 0777}}, "anybody may write"},
        {"more than 2 GiB announced", {{"top/zavo-crm", 'f', "v2"}, {"top/huge", 'a', "2147483649"}}, "more than"},
        {"a path longer than the unpacker takes",
         {{"top/zavo-crm", 'f', "v2"},
          {"top/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
               std::string(200, 'd') + "/" + std::string(200, 'd') + "/" + std::string(200, 'f'),
           'f', "x"}},
         "refused path longer than"},
        {"files list as a link to the user's file",
         {{"top/zavo-crm", 'f', "v2"},
          {"top/notes.txt", 'f', "invoice-2026-12.pdf\n"},
          {"top/zavo-crm.files", 'l', "notes.txt"}},
         "`zavo-crm.files`"},
        {"files list as a hard link to the program",
         {{"top/zavo-crm", 'f', "v2"}, {"top/zavo-crm.files", 'h', "top/zavo-crm"}},
         "`zavo-crm.files`"},
        {"files list as a folder",
         {{"top/zavo-crm", 'f', "v2"}, {"top/zavo-crm.files/x", 'f', "x"}},
         "`zavo-crm.files`"},
        {"a staging folder's name",
         {{"top/zavo-crm", 'f', "v2"}, {"top/.zavo-crm-update-abc/previous/zavo-crm", 'f', "evil"}},
         "`.zavo-crm-update-abc`"},
        {"a kept previous version's name",
         {{"top/zavo-crm", 'f', "v2"}, {"top/.zavo-crm-previous-abc", 'd', ""}},
         "`.zavo-crm-previous-abc`"},
    };
    const auto before = snapshot(installed_);
    for (const Case& c : cases) {
        auto done = install(c.entries);
        ASSERT_FALSE(done) << c.name;
        EXPECT_NE(done.error().find(c.error), std::string::npos) << c.name << ": " << done.error();
        EXPECT_EQ(snapshot(installed_), before) << c.name;
        EXPECT_TRUE(names(temp_).empty()) << c.name;
        EXPECT_FALSE(fs::exists(dir_ / "escaped") || fs::exists(dir_ / "opt/escaped") ||
                     fs::exists("/escaped-absolute"))
            << c.name;
    }
    EXPECT_TRUE(touched_.empty());
}

TEST_F(Install, ACorruptPackageFailsWithTheReadersTextAndChangesNothing) {
    std::string broken = make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', std::string(4096, 'x')}});
    broken.resize(broken.size() / 2);
    const auto before = snapshot(installed_);
    auto done = install_package(bytes(broken), steps());
    ASSERT_FALSE(done);
    EXPECT_FALSE(done.error().empty());
    EXPECT_EQ(snapshot(installed_), before);
}

// Whichever move fails, every file moved so far goes back.
TEST_F(Install, WhenAMoveFailsEveryFileGoesBack) {
    write(installed_ / kFilesList, "zavo-crm\nold.dat\n");
    write(installed_ / "old.dat", "old data");
    const auto before = snapshot(installed_);
    const std::vector<std::pair<const char*, std::function<bool(const fs::path&, const fs::path&)>>> cases = {
        {"moving the new files list in",
         [this](const fs::path&, const fs::path& to) { return to == installed_ / kFilesList; }},
        {"moving the new program in",
         [this](const fs::path&, const fs::path& to) { return to == installed_ / "zavo-crm"; }},
        {"moving the new data in",
         [this](const fs::path&, const fs::path& to) { return to == installed_ / "lib/new.dat"; }},
    };
    for (const auto& [name, fails] : cases) {
        InstallSteps s = steps();
        bool failed = false;  // once: putting back works
        s.rename = [&fails, &failed](const fs::path& from, const fs::path& to, std::error_code& ec) {
            if (!failed && (failed = fails(from, to)))
                ec = std::make_error_code(std::errc::no_space_on_device);
            else
                fs::rename(from, to, ec);
        };
        auto package = make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', "version 2"}, {"top/lib/new.dat", 'f', "n"}});
        auto done = install_package(bytes(package), s);
        ASSERT_FALSE(done) << name;
        EXPECT_EQ(done.error(), std::make_error_code(std::errc::no_space_on_device).message()) << name;
        EXPECT_EQ(snapshot(installed_), before) << name;
    }
    EXPECT_TRUE(touched_.empty());
}

// The temporary directory on another file system (a tmpfs) does not matter:
// the package is staged beside the installed files.
TEST_F(Install, ATemporaryDirectoryOnAnotherFileSystemDoesNotMatter) {
    fs::path other = "/dev/shm/zavo-update-test-" + dir_.path().filename().string();
    fs::create_directories(other);
    InstallSteps s = steps();
    s.temp_root = other;
    auto done = install_package(bytes(make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', "version 2"}})), s);
    std::error_code ec;
    const bool empty = fs::is_empty(other, ec);
    fs::remove_all(other, ec);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 2");
    EXPECT_TRUE(empty);
}

// A new program that cannot start: the relaunch puts the previous one back.
TEST_F(Install, ThePreviousVersionCanBePutBackAfterASuccess) {
    const auto before = snapshot(installed_);
    auto done = install({{"top/zavo-crm", 'f', "version 2"}, {"top/share/new.txt", 'f', "new"}});
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(restore_previous(*done));
    EXPECT_EQ(snapshot(installed_), before);
}

// An installation killed halfway: at the next start the previous files whose
// places are empty go back, and nothing of the update is left, while a
// folder of another user with a like name stays.
TEST_F(Install, TheLeftoversOfAKilledInstallationAreCleanedAtTheNextStart) {
    const fs::path stage = installed_ / ".zavo-crm-update-killed";
    fs::create_directories(stage / "previous/lib");
    fs::create_directories(stage / "new");
    write(stage / "previous/lib/old.dat", "old data");
    write(stage / "previous/zavo-crm", "version 0");  // its place is taken: stays aside
    for (int i = 0; i < 50; ++i) write(stage / "new" / std::to_string(i), "x");
    fs::create_directories(installed_ / ".zavo-crm-previous-done/previous");
    fs::create_directories(temp_ / "zavo-crm-update-unpacking/new");
    fs::create_directories(temp_ / "zavo-crm-update-of-someone-else");
    ASSERT_TRUE(os::set_owner(temp_ / "zavo-crm-update-of-someone-else", {4321, 4321}));

    remove_leftovers(installed_, temp_);
    EXPECT_EQ(names(installed_), (std::vector<std::string>{"invoice-2026-12.pdf", "lib", "photos", "zavo-crm"}));
    EXPECT_EQ(testing::read_bytes(installed_ / "lib/old.dat"), "old data");
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 1");
    EXPECT_EQ(names(temp_), std::vector<std::string>{"zavo-crm-update-of-someone-else"});
}

// The files list the folder holds is read without following a link: a
// list that an older installer let a package make into a link to the user's
// notes names none of the user's files.
TEST_F(Install, AFilesListThatIsALinkCountsAsNoList) {
    write(installed_ / "notes.txt", "invoice-2026-12.pdf\nphotos/menu-photo.jpg\n");
    fs::create_symlink("notes.txt", installed_ / kFilesList);
    auto before = snapshot(installed_);
    before.erase(std::string(kFilesList));
    before.erase("zavo-crm");
    auto done = install({{"top/zavo-crm", 'f', "version 2"}});
    ASSERT_TRUE(done) << done.error();
    remove_leftovers(installed_, temp_);
    auto after = snapshot(installed_);
    EXPECT_EQ(after[std::string(kFilesList)], "zavo-crm\n");
    EXPECT_EQ(after["zavo-crm"], "version 2 (x)");
    after.erase(std::string(kFilesList));
    after.erase("zavo-crm");
    EXPECT_EQ(after, before);
    EXPECT_EQ(fs::symlink_status(installed_ / kFilesList).type(), fs::file_type::regular);
}

// A release that compresses well (a small program beside a large
// translation file) is not judged by its package's size.
TEST_F(Install, APackageThatCompressesWellInstalls) {
    auto done =
        install({{"top/zavo-crm", 'f', std::string(16 * 1024, 'p')}, {"top/share/translations.dat", 'z', "9000000"}});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(fs::file_size(installed_ / "share/translations.dat"), 9000000U);
}

// A release of many files with long names installs, and what it installed
// takes the next update again: the list it wrote is read back whole.
TEST_F(Install, APackageOfManyFilesInstallsAndUpdatesAgain) {
    const std::string script =
        "import io, sys, tarfile\n"
        "out = tarfile.open(sys.argv[1], 'w:gz')\n"
        "def add(name, data, mode=0o644):\n"
        "    info = tarfile.TarInfo('top/' + name)\n"
        "    info.size, info.mode = len(data), mode\n"
        "    out.addfile(info, io.BytesIO(data))\n"
        "add('zavo-crm', sys.argv[2].encode(), 0o755)\n"
        "for i in range(9600):\n"
        "    add('share/locale/%02d/LC_MESSAGES/' % (i % 40) + 'a-rather-long-resource-name-as-releases-have-' * 2 +"
        " '%05d.txt' % i, b'x')\n"
        "out.close()\n";
    auto package = [&](const std::string& version) {
        auto made = os::run_tool({"/usr/bin/python3", {"-c", script, (dir_ / "many.tar.gz").string(), version}});
        EXPECT_TRUE(made && made->succeeded());
        return testing::read_bytes(dir_ / "many.tar.gz");
    };
    auto first = install_package(bytes(package("version 2")), steps());
    ASSERT_TRUE(first) << first.error();
    EXPECT_GT(fs::file_size(installed_ / kFilesList), std::uintmax_t{1} << 20);
    remove_leftovers(installed_, temp_);
    auto second = install_package(bytes(package("version 3")), steps());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(testing::read_bytes(installed_ / "zavo-crm"), "version 3");
    EXPECT_EQ(testing::read_bytes(installed_ / "invoice-2026-12.pdf"), "the user's invoice");
}

// The program's own check runs on the unpacked program before anything in
// the folder moves, on both paths; its failure is the refusal's text.
TEST_F(Install, AProgramThatFailsItsCheckChangesNothing) {
    const auto before = snapshot(installed_);
    for (const bool administrator : {false, true}) {
        InstallSteps s = steps();
        std::vector<std::string> checked;
        s.check_program = [&](const fs::path& program) -> Result<void> {
            checked.push_back(testing::read_bytes(program));
            EXPECT_NE(program.parent_path(), installed_);
            return fail("the new version did not answer its check");
        };
        bool elevated = false;
        s.elevated = [&](const ElevatedInstall&) -> Result<void> {
            elevated = true;
            return {};
        };
        if (administrator) {
            ASSERT_TRUE(os::set_owner(installed_, {1234, 2345}));
        }
        auto done = install_package(bytes(make_tar_gz(dir_.path(), {{"top/zavo-crm", 'f', "version 2"}})), s);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "the new version did not answer its check; nothing was changed");
        EXPECT_EQ(checked, std::vector<std::string>{"version 2"});
        EXPECT_FALSE(elevated);
        EXPECT_EQ(snapshot(installed_), before);
        EXPECT_TRUE(names(temp_).empty());
    }
}

// The room a package takes unpacked is judged against the free space of
// the installed folder's file system before anything is staged there.
TEST(InstallRoom, APackageThatDoesNotFitIsRefusedBeforeStaging) {
    testing::TempDir dir;
    const fs::path small = dir / "small";
    fs::create_directories(small);
    auto mounted =
        os::run_tool({"/usr/bin/mount", {"-t", "tmpfs", "-o", "size=4m", "zavo-test-small", small.string()}});
    if (!mounted || !mounted->succeeded()) GTEST_SKIP() << "mounting a small file system needs root";
    struct Unmount {
        fs::path folder;
        ~Unmount() { (void)os::run_tool({"/usr/bin/umount", {"-l", folder.string()}}); }
    } unmount{small};
    write(small / "zavo-crm", "version 1");
    fs::permissions(small / "zavo-crm", fs::perms(0755));
    const InstallSteps steps{small, "zavo-crm", dir / "tmp", nullptr, nullptr};

    auto big = install_package(
        bytes(make_tar_gz(dir.path(), {{"top/zavo-crm", 'f', "version 2"}, {"top/share/big", 'z', "6000000"}})), steps);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("There is not enough free space for the update in " + small.string()), std::string::npos)
        << big.error();
    EXPECT_NE(big.error().find("; nothing was changed"), std::string::npos);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"zavo-crm"});

    auto fits = install_package(
        bytes(make_tar_gz(dir.path(), {{"top/zavo-crm", 'f', "version 2"}, {"top/share/data", 'z', "1000000"}})),
        steps);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(testing::read_bytes(small / "zavo-crm"), "version 2");
}

TEST(FilesList, OnlyPlainRelativePathsAreTaken) {
    EXPECT_EQ(read_files_list("zavo-crm\nlib/a.so\n\n../up\n/etc/passwd\na/./b\nx\r\nlast"),
              (std::vector<fs::path>{"zavo-crm", "lib/a.so", "last"}));
}

// The administrator's program, run here by /bin/sh as root without pkexec:
// paths arrive as arguments, so quotes and $(...) in them stay names; the
// new files take the owner and mode of what they replace, new ones the
// folder's owner; a failed move puts everything back.
TEST(AdministratorProgram, ItTakesPathsAsArgumentsKeepsOwnersAndUndoesAFailure) {
    testing::TempDir dir;
    const fs::path installed = dir / "it's $(touch pwned) \"x\"";
    fs::create_directories(installed);
    write(installed / "zavo-crm", "version 1");
    write(installed / "old.dat", "old");
    fs::permissions(installed / "zavo-crm", fs::perms(0750));
    const os::FileOwner owner{1234, 2345};
    for (const char* name : {"", "zavo-crm", "old.dat"}) ASSERT_TRUE(os::set_owner(installed / name, owner));
    fs::create_directories(dir / "unpacked/share");
    write(dir / "unpacked/zavo-crm", "version 2");
    write(dir / "unpacked/share/new.txt", "new");
    fs::permissions(dir / "unpacked/zavo-crm", fs::perms(0777));

    auto run_as_root = [](os::ToolRun run) {
        EXPECT_EQ(run.program, "/usr/bin/pkexec");
        run.program = run.arguments.front();  // no prompt here: the program itself
        run.arguments.erase(run.arguments.begin());
        return os::run_tool(run);
    };
    // A new file whose folder the plan does not make: its move fails and all goes back.
    write(dir / "plan", "add share/new.txt\nreplace zavo-crm\nremove old.dat\n");
    auto failed = run_as_root(elevated_install_run(std::string(kPkexec), {installed, dir / "unpacked", dir / "plan"}));
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "version 1");
    EXPECT_EQ(testing::read_bytes(installed / "old.dat"), "old");

    write(dir / "plan", "folder share\nadd share/new.txt\nreplace zavo-crm\nremove old.dat\n");
    auto swapped = run_as_root(elevated_install_run(std::string(kPkexec), {installed, dir / "unpacked", dir / "plan"}));
    ASSERT_TRUE(swapped && swapped->succeeded()) << (swapped ? swapped->err : swapped.error());
    EXPECT_EQ(testing::read_bytes(installed / "zavo-crm"), "version 2");
    EXPECT_FALSE(fs::exists(installed / "old.dat"));
    EXPECT_EQ(fs::status(installed / "zavo-crm").permissions(), fs::perms(0750));
    for (const char* name : {"zavo-crm", "share", "share/new.txt"}) {
        auto now = os::owner_of(installed / name);
        ASSERT_TRUE(now) << name;
        EXPECT_EQ(now->uid, owner.uid) << name;
        EXPECT_EQ(now->gid, owner.gid) << name;
    }
    EXPECT_EQ(fs::status(installed / "share/new.txt").permissions() & fs::perms::others_write, fs::perms::none);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_EQ(std::count_if(fs::directory_iterator(installed), fs::directory_iterator(),
                            [](const auto& e) { return e.path().filename().string().starts_with("."); }),
              0);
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
