// A records file is saved once its new content has been renamed into place.
// When the directory cannot be flushed to disk afterwards (here for real: a
// directory a plain user may write into but not open), every writer reports
// the save as done, keeps memory and disk in agreement, and the log names
// the directory step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "config/config_commands.h"
#include "core/clock.h"
#include "lib/app_state.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;
using testing::as_plain_user;
using testing::LogCapture;
using testing::read_bytes;
using testing::TempDir;
using testing::UnreadableDirectory;

// This builds the exact WARN line logged when a rename succeeded but its directory could not be
// flushed with error 13. Whole lines are compared, so any change to the prefix or wording must be
// made here too.
std::string unflushed(const fs::path& file) {
    return "[zavo_platform::file] " + file.string() +
           " replaced, but its directory was not flushed to disk: Permission denied (os error 13)";
}

// This turns a writer's bool into a Result, so every row's save shares one Result<void> signature.
// The reason text is used only when ok is false.
Result<void> done(bool ok, const std::string& why) { return ok ? Result<void>() : fail(why); }

TEST(UnflushedDirectory, EveryRecordsWriterCountsTheSaveAsDone) {
    TempDir dir;
    const fs::path records = dir / "records";
    const fs::path entry = dir / "autostart" / "ZAVO CRM.desktop";
    // The settings file must exist before AppState is built from it; the journal and attempts are
    // loaded before their files exist.
    ASSERT_TRUE(Config{}.save(records / "settings.json"));
    AppState state({records / "settings.json", Config{}, ""}, Journal::load(records / "print-journal.json"), "",
                   Attempts::load(records / "auto-print-attempts.json"));
    // Launch at login writes its entry under autostart, a second directory the test also makes
    // unreadable.
    os::XdgAutostart login(entry, "ZAVO CRM", "/usr/bin/zavo-crm");
    // This config differs from the default in printer name and autostart. Storing it therefore
    // rewrites settings.json and also writes the desktop entry.
    Config next;
    next.receipt.printerName = "Bar";
    next.autostart = true;
    const std::uint64_t now = clock::now_ms();
    const Attempt attempt{now, "order-1", "T1", Reason::Printed, ""};

    // Each row has a name for the trace, a save run as the plain user, a check that memory and
    // disk agree afterwards, and the files whose replacement must each log one warning, in this
    // order.
    struct Row {
        const char* name;
        std::function<Result<void>()> save;
        std::function<void()> check;
        std::vector<fs::path> replaced;
    };
    const Row rows[] = {
        {"set_config switching launch at login on",
         [&] {
             // The window factory returns an empty pointer, so no window is involved in storing.
             auto stored = config::store_config(
                 state.config, next, [] { return platform::WindowPtr(); }, login);
             return done(stored.ok(), stored ? "" : stored.error());
         },
         [&] {
             EXPECT_EQ(config::to_pretty(*state.config.config.lock()), config::to_pretty(next)) << "memory as on disk";
             EXPECT_EQ(read_bytes(records / "settings.json"), config::to_pretty(next));
             EXPECT_EQ(read_bytes(entry), os::desktop_entry("ZAVO CRM", "/usr/bin/zavo-crm"));
         },
         {records / "settings.json", entry}},
        {"journal record",
         [&] { return state.journal.lock()->record("order-1", now); },
         [&] { EXPECT_TRUE(Journal::load(records / "print-journal.json").contains("order-1")); },
         {records / "print-journal.json"}},
        {"attempts push",
         [&] { return done(state.attempts.lock()->push(attempt), "dropped as a repeat"); },
         [&] { EXPECT_EQ(Attempts::load(records / "auto-print-attempts.json").list, std::deque{attempt}); },
         {records / "auto-print-attempts.json"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh capture, so only its own warnings are compared.
        LogCapture log;
        Result<void> saved;
        {
            // The inner block limits both guards to the save itself. The checks that follow read
            // the records again.
            UnreadableDirectory unreadable_records(records), unreadable_autostart(entry.parent_path());
            // The save runs as a plain user because root ignores a directory's mode, and then the
            // flush would not fail.
            saved = as_plain_user(row.save);
        }
        EXPECT_TRUE(saved) << saved.error();
        row.check();
        std::vector<std::string> expected;
        // Expected warnings follow the order of the row's replaced files: settings.json before the
        // desktop entry.
        for (const fs::path& file : row.replaced) expected.push_back(unflushed(file));
        EXPECT_EQ(log.lines("WARN"), expected);
    }
    // The test folder must hold only the two directories, and the listing below must hold only the
    // three records.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"autostart", "records"}));
    std::vector<std::string> left;
    for (const auto& file : fs::directory_iterator(records)) left.push_back(file.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"auto-print-attempts.json", "print-journal.json", "settings.json"}))
        << "no temporary file is left behind";
}

}  // namespace
}  // namespace zavo
