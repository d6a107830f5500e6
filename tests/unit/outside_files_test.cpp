// Files that the application did not write, found where its records belong:
// only a regular file within its size limit is read. A FIFO would block the
// open for ever and a link to /dev/zero would never end, so both count as
// unreadable, with a WARN line, and start-up goes on with the defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <regex>

#include "attempts/attempts.h"
#include "config/config.h"
#include "config/last_printer.h"
#include "journal/journal.h"
#include "platform/os/atomic_file.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::TempDir;

void make_fifo(const fs::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

std::string not_read(const fs::path& path, const std::string& why) {
    return "[zavo_platform::file] " + path.string() + " not read: " + why;
}

TEST(RecordFileRead, OnlyARegularFileWithinItsLimit) {
    constexpr std::size_t kLimit = 16;
    struct Row {
        const char* name;
        std::function<void(const TempDir&, const fs::path&)> make;
        std::optional<std::string> bytes;  // none: unreadable
        std::string warning;               // empty: nothing logged
    };
    const Row rows[] = {
        {"regular file", [](const TempDir& d, const fs::path&) { d.put("f", "0123"); }, "0123", ""},
        {"exactly the limit", [](const TempDir& d, const fs::path&) { d.put("f", std::string(kLimit, 'x')); },
         std::string(kLimit, 'x'), ""},
        {"one byte over", [](const TempDir& d, const fs::path&) { d.put("f", std::string(kLimit + 1, 'x')); },
         std::nullopt, "larger than 16 bytes"},
        {"link to a regular file",
         [](const TempDir& d, const fs::path& f) {
             d.put("target", "abc");
             fs::create_symlink(d / "target", f);
         },
         "abc", ""},
        {"FIFO", [](const TempDir&, const fs::path& f) { make_fifo(f); }, std::nullopt, "not a regular file"},
        {"link to /dev/zero", [](const TempDir&, const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         std::nullopt, "not a regular file"},
        {"directory", [](const TempDir&, const fs::path& f) { fs::create_directory(f); }, std::nullopt,
         "not a regular file"},
        // Sized 0 by stat, longer when read: the limit holds while reading.
        {"link to a /proc file", [](const TempDir&, const fs::path& f) { fs::create_symlink("/proc/self/status", f); },
         std::nullopt, "larger than 16 bytes"},
        {"missing", [](const TempDir&, const fs::path&) {}, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        LogCapture log;
        row.make(dir, dir / "f");
        auto read = os::read_file(dir / "f", kLimit);
        EXPECT_EQ(read ? std::optional(read.value()) : std::nullopt, row.bytes);
        const auto expected = row.warning.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{not_read(dir / "f", row.warning)};
        EXPECT_EQ(log.lines("WARN"), expected);
    }
}

// Each file that start-up reads, in turn replaced by a FIFO and by a link
// to /dev/zero: the loader gives what it gives for a missing file.
TEST(RecordFileRead, StartUpReadersTreatOutsideFilesAsUnreadable) {
    struct Loader {
        const char* file;
        std::function<void(const fs::path&)> check;
    };
    const Loader loaders[] = {
        {"settings.json", [](const fs::path& path) { EXPECT_EQ(Config::load(path), Config{}); }},
        {"print-journal.json", [](const fs::path& path) { EXPECT_TRUE(Journal::load(path).map.empty()); }},
        {"auto-print-attempts.json", [](const fs::path& path) { EXPECT_TRUE(Attempts::load(path).list.empty()); }},
        {"last-printer", [](const fs::path& path) { EXPECT_EQ(config::read_last_printer(path), ""); }},
        {"device-id",
         [](const fs::path& path) {
             // A new identifier serves the run; storing it fails without waiting.
             EXPECT_TRUE(std::regex_match(journal::device_id(path), std::regex("[0-9a-f]{32}")));
         }},
    };
    const std::pair<const char*, std::function<void(const fs::path&)>> outside[] = {
        {"FIFO", make_fifo},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
    };
    for (const auto& [kind, make] : outside) {
        for (const Loader& loader : loaders) {
            SCOPED_TRACE(std::string(loader.file) + " as a " + kind);
            TempDir dir;
            LogCapture log;
            const fs::path path = dir / loader.file;
            make(path);
            loader.check(path);
            EXPECT_EQ(log.lines("WARN"), std::vector<std::string>{not_read(path, "not a regular file")});
            EXPECT_EQ(dir.names(), std::vector<std::string>{loader.file}) << "nothing written beside it";
            EXPECT_FALSE(fs::is_regular_file(path)) << "left as it is";
        }
    }
}

TEST(RecordFileRead, SettingsOverTheLimitLoadTheDefaultsWithoutABackup) {
    TempDir dir;
    LogCapture log;
    dir.put("settings.json", std::string(config::kMaxSettingsBytes + 1, ' '));
    EXPECT_EQ(Config::load(dir / "settings.json"), Config{});
    EXPECT_EQ(dir.names(), std::vector<std::string>{"settings.json"});
    const std::string why = "larger than 4194304 bytes";  // 4 MiB
    EXPECT_EQ(log.lines("WARN"), std::vector<std::string>{not_read(dir / "settings.json", why)});
}

// Backups are found by their name alone, so anything may carry one.
TEST(RecordFileRead, BackupsThatAreNotRegularFilesAreSkipped) {
    TempDir dir;
    LogCapture log;
    dir.put("settings.json", "{");
    fs::create_symlink("/dev/zero", dir / "settings.before-1.json");
    make_fifo(dir / "settings.before-2.json");
    Config::load(dir / "settings.json");
    auto names = dir.names();
    ASSERT_EQ(names.size(), 4u);
    std::erase(names, "settings.before-1.json");
    std::erase(names, "settings.before-2.json");
    EXPECT_EQ(testing::read_bytes(dir / names.front()), "{") << "a new backup: " << names.front();
    auto warnings = log.lines("WARN");
    std::sort(warnings.begin(), warnings.end());  // in the directory's order
    EXPECT_EQ(warnings, (std::vector<std::string>{not_read(dir / "settings.before-1.json", "not a regular file"),
                                                  not_read(dir / "settings.before-2.json", "not a regular file")}));
}

}  // namespace
}  // namespace zavo
