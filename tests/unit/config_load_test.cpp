// Loading "settings.json": the lenient reading of every field, the repair
// comparison that decides about a backup, and the backups themselves.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "config/config.h"
#include "core/clock.h"
#include "journal/journal.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::read_bytes;
using testing::TempDir;

// The default settings in the file form.
const std::string kDefaults = R"({
  "printerHost": "",
  "printerPort": 9100,
  "printerWidthMm": 80,
  "printerName": "",
  "printerRaw": false,
  "copies": 1,
  "kitchen": {
    "enabled": false,
    "printerHost": "",
    "printerPort": 9100,
    "printerWidthMm": 80,
    "printerName": "",
    "printerRaw": false,
    "copies": 1
  },
  "autoPrint": false,
  "autoPrintReceipt": false,
  "autoPrintSince": 0,
  "locale": "ru",
  "autostart": false,
  "closeToTray": false
})";

// kDefaults with the first occurrence of `from` (a top-level member comes
// before the kitchen's) replaced.
std::string edit(const std::string& from, const std::string& to, std::string text = kDefaults) {
    // A fixture typo throws instead of silently leaving the default text unchanged.
    auto at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text not found: " + from);
    return text.replace(at, from.size(), to);
}

std::string edit2(const std::pair<std::string, std::string>& a, const std::pair<std::string, std::string>& b) {
    // b is searched for in a's result, so both edits apply to the same text.
    return edit(b.first, b.second, edit(a.first, a.second));
}

// kDefaults with the kitchen object replaced by `value`.
std::string without_kitchen_object(const std::string& value) {
    // This finds the kitchen object's opening brace. The end is taken just past "\n  }" (four
    // characters), so the closing brace is replaced too.
    const auto begin = kDefaults.find("{\n    \"enabled\"");
    const auto end = kDefaults.find("\n  }", begin) + 4;
    return kDefaults.substr(0, begin) + value + kDefaults.substr(end);
}

// The backup files beside "settings.json".
std::vector<std::string> backups(const TempDir& dir) {
    std::vector<std::string> out;
    // rfind with start position 0 tests only for the prefix, so any name beginning
    // "settings.before-" counts, whatever follows.
    for (const std::string& name : dir.names())
        if (name.rfind("settings.before-", 0) == 0) out.push_back(name);
    return out;
}

struct LoadCase {
    const char* name;
    std::string content;
    // The case starts from a default Config, and this lambda changes only the fields the file
    // should set.
    std::function<void(Config&)> expected;  // applied to the defaults
    bool backup;
};

// 256 bytes is the longest printer name kept; the 257-byte case is reset and backed up.
const std::string k256(256, 'n');

std::vector<LoadCase> load_cases() {
    auto same = [](Config&) {};
    // A backup is expected whenever a value was reset or trimmed or the text was not the saved
    // form. 80.0, 5.0 and 5e3 count as changed because fractions differ from integers, while
    // 2^64-1 fits an unsigned 64-bit value and 2^64 does not.
    return {
        {"saved file", kDefaults, same, false},
        {"keys in another order",
         R"({"closeToTray":false,"autostart":false,"locale":"ru","autoPrintSince":0,"autoPrintReceipt":false,)"
         R"("autoPrint":false,"kitchen":{"copies":1,"printerRaw":false,"printerName":"","printerWidthMm":80,)"
         R"("printerPort":9100,"printerHost":"","enabled":false},"copies":1,"printerRaw":false,"printerName":"",)"
         R"("printerWidthMm":80,"printerPort":9100,"printerHost":""})",
         same, false},
        {"empty file", "", same, true},
        {"byte-order mark", "\xEF\xBB\xBF" + kDefaults, same, true},
        {"not an object", "[]", same, true},
        {"older file without closeToTray", edit(",\n  \"closeToTray\": false", ""), same, true},
        {"extra key", edit("\n}", ",\n  \"theme\": \"dark\"\n}"), same, true},
        {"width 80.0", edit("\"printerWidthMm\": 80,", "\"printerWidthMm\": 80.0,"), same, true},
        {"width 58", edit("\"printerWidthMm\": 80,", "\"printerWidthMm\": 58,"),
         [](Config& c) { c.receipt.printerWidthMm = 58; }, false},
        {"width 60", edit("\"printerWidthMm\": 80,", "\"printerWidthMm\": 60,"), same, true},
        {"copies 4", edit("\"copies\": 1,", "\"copies\": 4,"), same, true},
        {"copies 3", edit("\"copies\": 1,", "\"copies\": 3,"), [](Config& c) { c.receipt.copies = 3; }, false},
        {"port 0", edit("\"printerPort\": 9100,", "\"printerPort\": 0,"), same, true},
        {"port 70000", edit("\"printerPort\": 9100,", "\"printerPort\": 70000,"), same, true},
        {"host between spaces", edit("\"printerHost\": \"\",", "\"printerHost\": \" 192.168.1.50 \","),
         [](Config& c) { c.receipt.printerHost = "192.168.1.50"; }, true},
        {"host between Unicode spaces",
         edit("\"printerHost\": \"\",", "\"printerHost\": \"\u00a0192.168.1.50\u3000\\n\","),
         [](Config& c) { c.receipt.printerHost = "192.168.1.50"; }, true},
        {"valid host clears the name",
         edit2({"\"printerHost\": \"\",", "\"printerHost\": \"192.168.1.50\","},
               {"\"printerName\": \"\",", "\"printerName\": \"Bar\","}),
         [](Config& c) { c.receipt.printerHost = "192.168.1.50"; }, true},
        {"public host dropped, name kept",
         edit2({"\"printerHost\": \"\",", "\"printerHost\": \"203.0.113.10\","},
               {"\"printerName\": \"\",", "\"printerName\": \"Bar\","}),
         [](Config& c) { c.receipt.printerName = "Bar"; }, true},
        {"host with port 0 falls back to 9100 and stays",
         edit2({"\"printerHost\": \"\",", "\"printerHost\": \"10.0.0.7\","},
               {"\"printerPort\": 9100,", "\"printerPort\": 0,"}),
         [](Config& c) { c.receipt.printerHost = "10.0.0.7"; }, true},
        {"locale EN", edit("\"locale\": \"ru\"", "\"locale\": \"EN\""), same, true},
        {"locale en", edit("\"locale\": \"ru\"", "\"locale\": \"en\""), [](Config& c) { c.locale = "en"; }, false},
        {"locale with a space", edit("\"locale\": \"ru\"", "\"locale\": \"am \""), same, true},
        {"kitchen null", without_kitchen_object("null"), same, true},
        {"kitchen as a list", without_kitchen_object("[]"), same, true},
        {"enabled kitchen printer",
         edit2({"\"enabled\": false,", "\"enabled\": true,"},
               {"\"printerHost\": \"\",\n    \"printerPort\": 9100",
                "\"printerHost\": \"172.16.0.9\",\n    \"printerPort\": 9100"}),
         [](Config& c) {
             // A host in a private range is kept while the kitchen printer is enabled, and no
             // backup is needed.
             c.kitchen.enabled = true;
             c.kitchen.printer.printerHost = "172.16.0.9";
         },
         false},
        {"kitchen copies 0", edit("\"copies\": 1\n", "\"copies\": 0\n"), same, true},
        {"name of 256 bytes", edit("\"printerName\": \"\",", "\"printerName\": \"" + k256 + "\","),
         [](Config& c) { c.receipt.printerName = k256; }, false},
        {"name of 257 bytes", edit("\"printerName\": \"\",", "\"printerName\": \"" + k256 + "n\","), same, true},
        {"raw as a string", edit("\"printerRaw\": false,", "\"printerRaw\": \"true\","), same, true},
        {"autoPrint as 1", edit("\"autoPrint\": false,", "\"autoPrint\": 1,"), same, true},
        {"since 5.0", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": 5.0,"), same, true},
        {"since 5e3", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": 5e3,"), same, true},
        {"since negative", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": -5,"), same, true},
        {"since as text", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": \"12\","), same, true},
        {"since 2^64-1", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": 18446744073709551615,"),
         [](Config& c) { c.autoPrintSince = 18446744073709551615ull; }, false},
        {"since 2^64", edit("\"autoPrintSince\": 0,", "\"autoPrintSince\": 18446744073709551616,"), same, true},
        {"trailing garbage", kDefaults + "x", same, true},
    };
}

TEST(ConfigLoad, ReadsEveryFieldLenientlyAndBacksUpWhatItChanged) {
    for (const LoadCase& row : load_cases()) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.put("settings.json", row.content);
        Config expected;
        row.expected(expected);

        // Loading only reads the file; any backup goes beside it.
        const Config loaded = Config::load(dir / "settings.json");

        EXPECT_EQ(loaded, expected);
        EXPECT_TRUE(loaded.validate()) << "a repaired config always passes validation";
        // The directory holds the settings file alone, or that file plus exactly one backup.
        EXPECT_EQ(dir.names().size(), row.backup ? 2u : 1u);
        EXPECT_EQ(read_bytes(dir / "settings.json"), row.content) << "the loader never writes the file";
        const auto saved = backups(dir);
        if (row.backup && saved.size() == 1) {
            // The backup holds the file's bytes exactly as they were before any repair.
            EXPECT_EQ(read_bytes(dir / saved[0]), row.content);
        }
    }
}

TEST(ConfigLoad, MissingFileGivesDefaultsAndCreatesNothing) {
    TempDir dir;
    EXPECT_EQ(Config::load(dir / "settings.json"), Config{});
    EXPECT_TRUE(dir.names().empty());
    // A directory path is treated like a missing file: defaults, and nothing created.
    EXPECT_EQ(Config::load(dir.path()), Config{}) << "a directory cannot be read as a file";
    EXPECT_TRUE(dir.names().empty());
}

TEST(ConfigLoad, BackupIsNamedByTheClockAndNeverWrittenTwice) {
    TempDir dir;
    const std::string old_file = edit(",\n  \"closeToTray\": false", "");
    dir.put("settings.json", old_file);
    const std::uint64_t before = clock::now_ms();
    Config::load(dir / "settings.json");
    const std::uint64_t after = clock::now_ms();

    auto names = backups(dir);
    ASSERT_EQ(names.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(names[0], match, std::regex(R"(settings\.before-(\d+)\.json)"))) << names[0];
    // The backup's name carries the millisecond clock read during the load, so it must lie between
    // the two readings taken around it.
    const std::uint64_t stamp = std::stoull(match[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // Every later start compares again and finds the identical backup.
    for (int start = 0; start < 3; ++start) Config::load(dir / "settings.json");
    EXPECT_EQ(dir.names().size(), 2u);

    // Other damaged bytes get a backup of their own; any name with the prefix counts.
    std::filesystem::rename(dir / names[0], dir / "settings.before-hand-made");
    dir.put("settings.json", "");
    Config::load(dir / "settings.json");
    EXPECT_EQ(dir.names().size(), 3u);
    dir.put("settings.json", old_file);
    Config::load(dir / "settings.json");
    EXPECT_EQ(dir.names().size(), 3u) << "the renamed backup still holds these bytes";
}

TEST(ConfigLoad, BackupsAreComparedByteForByte) {
    TempDir dir;
    const std::string old_file = edit(",\n  \"closeToTray\": false", "");
    std::string same_size = old_file;
    // Only the last byte differs, so a size check alone would wrongly find a match.
    same_size.back() = ' ';
    dir.put("settings.before-1.json", same_size);
    dir.put("settings.json", old_file);
    Config::load(dir / "settings.json");
    const auto saved = backups(dir);
    ASSERT_EQ(saved.size(), 2u) << "a backup of the same size holds other bytes";
    EXPECT_EQ(read_bytes(dir / "settings.before-1.json"), same_size);
    EXPECT_EQ(read_bytes(dir / saved[1]), old_file);
}

// The plain name is taken when two repairs fall in one millisecond, and
// every time while the clock is before the epoch (the stamp is then 0).
TEST(ConfigBackup, NeverOverwritesWhatHoldsTheName) {
    TempDir dir;
    const auto path = dir / "settings.json";
    dir.put("outside", "not a backup");
    std::filesystem::create_symlink(dir / "outside", dir / "settings.before-0-1.json");

    // The first write at stamp 0 takes the plain name; "other" finds that name holding different
    // bytes and the -1 name held by the link, so it lands at -2; the repeated "first" finds its
    // bytes at the plain name and writes nothing.
    config::backup(path, "first", 0);
    config::backup(path, "other", 0);  // same size, other bytes
    config::backup(path, "first", 0);  // already kept
    config::backup(path, "third", 1'700'000'000'123);

    EXPECT_EQ(backups(dir), (std::vector<std::string>{"settings.before-0-1.json", "settings.before-0-2.json",
                                                      "settings.before-0.json", "settings.before-1700000000123.json"}));
    EXPECT_EQ(read_bytes(dir / "settings.before-0.json"), "first");
    EXPECT_EQ(read_bytes(dir / "settings.before-0-2.json"), "other");
    EXPECT_EQ(read_bytes(dir / "settings.before-1700000000123.json"), "third");
    EXPECT_EQ(read_bytes(dir / "outside"), "not a backup") << "a link holding the name is not written through";
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings.before-0-1.json"));
}

// Without listing, the loader cannot look for an identical backup, so every
// changed load writes one; only a taken name is checked for these bytes.
TEST(ConfigBackup, WrittenWhenTheDirectoryCannotBeListed) {
    TempDir dir;
    const auto path = dir / "settings.json";
    dir.put("settings.json", "{");
    {
        // With listing blocked, the load cannot search for an identical backup and writes one
        // under its own clock stamp.
        testing::UnreadableDirectory unlistable(dir.path());
        EXPECT_EQ(testing::as_plain_user([&] { return Config::load(path); }), Config{});
        testing::as_plain_user([&] {
            // The first call takes settings.before-5.json. The second finds that name holding the
            // same bytes and writes nothing, and "}" finds it holding other bytes and goes to
            // -5-1.
            config::backup(path, "{", 5);
            config::backup(path, "{", 5);
            config::backup(path, "}", 5);
        });
    }
    const auto saved = backups(dir);
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(read_bytes(dir / saved[0]), "{") << "the load's own backup: " << saved[0];
    EXPECT_EQ(saved[1], "settings.before-5-1.json");
    EXPECT_EQ(read_bytes(dir / saved[1]), "}");
    EXPECT_EQ(saved[2], "settings.before-5.json");
    EXPECT_EQ(read_bytes(dir / saved[2]), "{");
}

TEST(ConfigLoad, SavedSettingsLoadUnchanged) {
    TempDir dir;
    Config config;
    // Non-ASCII letters, quotes, a backslash and a tab check that saving escapes them and loading
    // gives them back.
    config.receipt.printerName = "Кухня «1» \"A\\B\"\t";
    config.receipt.printerRaw = true;
    // The fields follow the file's kitchen order: enabled, host, port, width, name, raw, copies.
    config.kitchen = {true, "192.168.0.20", 9101, 58, "", false, 2};
    config.autoPrint = true;
    config.autoPrintSince = 1'700'000'000'123;
    config.locale = "am";
    config.closeToTray = true;
    ASSERT_TRUE(config.save(dir / "settings.json"));
    EXPECT_EQ(Config::load(dir / "settings.json"), config);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"settings.json"});
}

TEST(ConfigJsonEqual, TellsIntegersFromFractionsAndIgnoresKeyOrder) {
    using nlohmann::json;
    struct Row {
        const char* a;
        const char* b;
        bool equal;
    };
    // 80.0 and 8e1 are both fractions and so equal. -1 and 2^64-1 differ although they share a
    // 64-bit pattern. Object key order does not matter, but array order does.
    const Row rows[] = {
        {"80", "80", true},
        {"80", "80.0", false},
        {"80.0", "8e1", true},
        {"-1", "-1", true},
        {"-1", "18446744073709551615", false},
        {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
        {"{\"a\":1}", "{\"a\":1,\"b\":2}", false},
        {"[1,2]", "[2,1]", false},
        {"null", "false", false},
        {"\"1\"", "1", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(config::json_equal(json::parse(row.a), json::parse(row.b)), row.equal) << row.a << " vs " << row.b;
        // Each pair is also checked in reverse order, so the comparison must give the same answer
        // both ways.
        EXPECT_EQ(config::json_equal(json::parse(row.b), json::parse(row.a)), row.equal) << row.b << " vs " << row.a;
    }
}

}  // namespace
}  // namespace zavo
