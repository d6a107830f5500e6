// Validation, saving, printer resolution, the strict command reader and the
// two written forms of the settings.
#include <gtest/gtest.h>

#include <functional>

#include "config/config.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using nlohmann::json;
using testing::read_bytes;
using testing::TempDir;

// Each of these two error texts is shared by several validation rows, so they are compared word
// for word.
const std::string kIpv4 = "Use the printer's local IPv4 address";
const std::string kPrivate = "Only a private network printer is allowed";

// Starts from a default Config and applies one change, so each row states only how it differs from
// the defaults.
Config with(const std::function<void(Config&)>& change) {
    Config config;
    change(config);
    return config;
}

// Runs each row through validate(), which returns only the first failure it finds, so each row
// names that single message.
TEST(ConfigValidate, AcceptsValidSettingsAndNamesTheFirstFault) {
    struct Row {
        const char* name;
        Config config;
        std::string error;  // empty: valid
    };
    // Rows marking edges: locale "EN" fails where "am" passes, so the check is case-sensitive. A
    // 256-byte name passes and 257 fails. A public host with a name reports kPrivate, not the mode
    // clash, so the address is judged first. Port 0 fails with the private-network text. A
    // disabled kitchen printer is still checked. A receipt fault is reported before a kitchen
    // fault.
    const Row rows[] = {
        {"defaults", Config{}, ""},
        {"all three locales", with([](Config& c) { c.locale = "am"; }), ""},
        {"locale EN", with([](Config& c) { c.locale = "EN"; }), "Invalid settings"},
        {"empty locale", with([](Config& c) { c.locale = ""; }), "Invalid settings"},
        {"width 58", with([](Config& c) { c.receipt.printerWidthMm = 58; }), ""},
        {"width 60", with([](Config& c) { c.receipt.printerWidthMm = 60; }), "Invalid settings"},
        {"copies 0", with([](Config& c) { c.receipt.copies = 0; }), "Invalid settings"},
        {"copies 4", with([](Config& c) { c.receipt.copies = 4; }), "Invalid settings"},
        {"name of 256 bytes", with([](Config& c) { c.receipt.printerName = std::string(256, 'x'); }), ""},
        {"name of 257 bytes", with([](Config& c) { c.receipt.printerName = std::string(257, 'x'); }),
         "Invalid settings"},
        {"network printer", with([](Config& c) { c.receipt.printerHost = "192.168.1.50"; }), ""},
        {"host and name",
         with([](Config& c) { c.receipt.printerHost = "192.168.1.50", c.receipt.printerName = "Bar"; }),
         "Choose one printer mode"},
        {"public host and name",
         with([](Config& c) { c.receipt.printerHost = "203.0.113.10", c.receipt.printerName = "Bar"; }), kPrivate},
        {"host name instead of an address", with([](Config& c) { c.receipt.printerHost = "printer.local"; }), kIpv4},
        {"untrimmed host", with([](Config& c) { c.receipt.printerHost = " 192.168.1.50"; }), kIpv4},
        {"port 0", with([](Config& c) { c.receipt.printerHost = "10.1.2.3", c.receipt.printerPort = 0; }), kPrivate},
        {"disabled kitchen with copies 0", with([](Config& c) { c.kitchen.printer.copies = 0; }), "Invalid settings"},
        {"kitchen host and name",
         with([](Config& c) { c.kitchen.printer.printerHost = "172.16.5.5", c.kitchen.printer.printerName = "Bar"; }),
         "Choose one printer mode"},
        {"receipt printer before the kitchen printer",
         with([](Config& c) { c.receipt.printerHost = "8.8.8.8", c.kitchen.printer.printerWidthMm = 60; }), kPrivate},
    };
    // When a row expects a failure and the config passes anyway, the text "passed" is compared
    // with the expected error, so the mismatch shows what happened.
    for (const Row& row : rows) {
        auto outcome = row.config.validate();
        if (row.error.empty())
            EXPECT_TRUE(outcome) << row.name << ": " << (outcome ? "" : outcome.error());
        else
            EXPECT_EQ(outcome ? std::string("passed") : outcome.error(), row.error) << row.name;
    }
}

// Target is compared in the order host, name, port, width, raw, copies. Unset fields keep their
// defaults of 9100 and 80. A network printer always resolves with raw false, whatever printerRaw
// holds.
TEST(ConfigTarget, ResolvesThePrinterOfAJob) {
    struct Row {
        const char* name;
        Config config;
        Kind kind;
        std::optional<Target> expected;
    };
    const Row rows[] = {
        {"nothing set", Config{}, Kind::Receipt, std::nullopt},
        {"network receipt printer",
         with([](Config& c) { c.receipt.printerHost = "192.168.1.50", c.receipt.copies = 2; }), Kind::Receipt,
         Target{"192.168.1.50", "", 9100, 80, false, 2}},
        {"raw is off for a network printer",
         with([](Config& c) { c.receipt.printerHost = "192.168.1.50", c.receipt.printerRaw = true; }), Kind::Receipt,
         Target{"192.168.1.50", "", 9100, 80, false, 1}},
        {"raw through a system queue", with([](Config& c) {
             // The comma operator chains the three assignments in a single expression statement.
             c.receipt.printerName = "TM-T20", c.receipt.printerRaw = true, c.receipt.printerWidthMm = 58;
         }),
         Kind::Receipt, Target{"", "TM-T20", 9100, 58, true, 1}},
        {"kitchen ticket with the kitchen printer disabled",
         with([](Config& c) { c.receipt.printerName = "Bar", c.kitchen.printer.printerName = "Kitchen"; }),
         Kind::Kitchen, Target{"", "Bar", 9100, 80, false, 1}},
        {"kitchen ticket on the enabled kitchen printer", with([](Config& c) {
             c.receipt.printerName = "Bar";
             // Here the kitchen printer is enabled, then set to host, port, width, name, raw and
             // copies. Its raw true still comes back false because it is a network printer.
             c.kitchen = {true, {"10.0.0.9", 9101, 58, "", true, 3}};
         }),
         Kind::Kitchen, Target{"10.0.0.9", "", 9101, 58, false, 3}},
        {"enabled but empty kitchen printer has no fallback",
         with([](Config& c) { c.receipt.printerName = "Bar", c.kitchen.enabled = true; }), Kind::Kitchen, std::nullopt},
        {"receipt ignores the kitchen printer", with([](Config& c) {
             // A receipt job reads only the receipt printer, so an empty receipt printer gives
             // nullopt even with an enabled kitchen printer.
             c.kitchen = {true, {"10.0.0.9", 9101, 58, "", false, 3}};
         }),
         Kind::Receipt, std::nullopt},
    };
    // An absent printer compares as std::nullopt, so "no printer" rows and printer rows share the
    // same check.
    for (const Row& row : rows) EXPECT_EQ(row.config.target(row.kind), row.expected) << row.name;
}

TEST(ConfigSave, WritesValidSettingsAndLeavesThePreviousFileOnFailure) {
    TempDir dir;
    // The nested directories do not exist yet, so this first save must create the parents.
    const auto path = dir / "nested" / "dir" / "settings.json";
    ASSERT_TRUE(Config{}.save(path));
    const std::string previous = read_bytes(path);
    // A successful save leaves no settings.tmp beside the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "dir" / "settings.tmp"));

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::filesystem::path path;
        Config config;
        std::string error;
    };
    // An invalid config fails before anything is written. A path of "/" has no parent directory. A
    // directory sitting on the temporary name makes the write fail with the system's message.
    const Row rows[] = {
        {"invalid settings", [] {}, path, with([](Config& c) { c.kitchen.printer.copies = 0; }), "Invalid settings"},
        {"root has no directory", [] {}, "/", Config{}, "Missing config directory"},
        {"temporary name taken by a directory",
         [&] { std::filesystem::create_directory(dir / "nested" / "dir" / "settings.tmp"); }, path,
         with([](Config& c) { c.locale = "en"; }), "Is a directory (os error 21)"},
    };
    for (const Row& row : rows) {
        // Each arrange step stays in effect for later rows, so rows that block the save must come
        // last.
        row.arrange();
        auto saved = row.config.save(row.path);
        EXPECT_EQ(saved ? std::string("saved") : saved.error(), row.error) << row.name;
        // Each row checks the first file, even for rows that wrote somewhere else, so a failed
        // save must never touch it.
        EXPECT_EQ(read_bytes(path), previous) << row.name;
    }

    // A parent that is a file: the operating system's text.
    dir.put("blocker", "x");
    // Only the "(os error " part is checked, because the rest of the message depends on the
    // system.
    auto blocked = Config{}.save(dir / "blocker" / "settings.json");
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();
}

// A config that exercises every field and the string escapes.
Config golden_config() {
    Config c;
    c.receipt.printerPort = 9100;
    c.receipt.printerWidthMm = 58;
    // This name holds non-ASCII text, a quote, a backslash, a tab and a control byte, so the
    // golden files pin how each one is escaped.
    c.receipt.printerName = "EPSON «Бар» \"A\\B\"\t\x01";
    c.receipt.printerRaw = true;
    c.receipt.copies = 2;
    // Brace elision fills the kitchen printer: enabled first, then host, port, width, name, raw
    // and copies.
    c.kitchen = {true, "192.168.1.50", 9101, 80, "", false, 3};
    c.autoPrint = true;
    // The value needs more than 32 bits, so the golden files show it is written without rounding.
    c.autoPrintSince = 1'700'000'000'123;
    c.locale = "am";
    c.autostart = true;
    c.closeToTray = true;
    return c;
}

// Golden files are read from ZAVO_TESTS_DIR/unit/golden.
std::string golden(const char* name) {
    return read_bytes(std::filesystem::path(ZAVO_TESTS_DIR) / "unit/golden" / name);
}

// save() writes the pretty form and to_compact the command form. Both must match their golden
// files byte for byte.
TEST(ConfigWriters, FileAndCommandFormsMatchTheGoldenFiles) {
    const std::string pretty = golden("settings.json");
    const std::string compact = golden("settings.compact.json");
    // If a golden file reads back empty, the test stops here instead of comparing against nothing.
    ASSERT_FALSE(pretty.empty());
    ASSERT_FALSE(compact.empty());

    TempDir dir;
    ASSERT_TRUE(golden_config().save(dir / "settings.json"));
    EXPECT_EQ(read_bytes(dir / "settings.json"), pretty);
    EXPECT_EQ(config::to_compact(golden_config()), compact);
}

TEST(ConfigFromCommand, ReadsStrictlyAndLeavesValueRulesToValidation) {
    struct Row {
        const char* name;
        const char* argument;
        std::string error;  // empty: accepted
        std::function<void(Config&)> expected;
    };
    // Keeps the default Config, for rows that expect the defaults or an error.
    auto same = [](Config&) {};
    // The reader lists every allowed top-level key in this order when it meets an unknown one.
    const std::string config_keys =
        "`printerHost`, `printerPort`, `printerWidthMm`, `printerName`, `printerRaw`, `copies`, `kitchen`, "
        "`autoPrint`, `autoPrintReceipt`, `autoPrintSince`, `locale`, `autostart`, `closeToTray`";
    const Row rows[] = {
        {"empty object gives the defaults", "{}", "", same},
        {"every key",
         R"({"printerHost":"10.0.0.2","printerPort":9101,"printerWidthMm":58,"printerName":"","printerRaw":true,
             "copies":3,"kitchen":{"enabled":true,"printerName":"K","copies":2},"autoPrint":true,
             "autoPrintReceipt":true,"autoPrintSince":18446744073709551615,"locale":"en","autostart":true,
             "closeToTray":true})",
         "",
         [](Config& c) {
             // The receipt fields come first through brace elision. The kitchen fields the JSON
             // leaves out keep their defaults (host empty, port 9100, width 80, raw false). The
             // largest u64 is accepted for autoPrintSince.
             c = {"10.0.0.2",
                  9101,
                  58,
                  "",
                  true,
                  3,
                  {true, "", 9100, 80, "K", false, 2},
                  true,
                  true,
                  18446744073709551615ull,
                  "en",
                  true,
                  true};
         }},
        {"copies 4 passes the reader", R"({"copies":4})", "", [](Config& c) { c.receipt.copies = 4; }},
        {"port 0 passes the reader", R"({"printerPort":0})", "", [](Config& c) { c.receipt.printerPort = 0; }},
        {"port 70000", R"({"printerPort":70000})", "invalid value: integer `70000`, expected u16", same},
        {"copies 256", R"({"copies":256})", "invalid value: integer `256`, expected u8", same},
        {"copies 1.0", R"({"copies":1.0})", "invalid type: floating point `1.0`, expected u8", same},
        {"negative since", R"({"autoPrintSince":-1})", "invalid value: integer `-1`, expected u64", same},
        {"locale null", R"({"locale":null})", "invalid type: null, expected a string", same},
        {"raw as text", R"({"printerRaw":"true"})", "invalid type: string \"true\", expected a boolean", same},
        {"extra key", R"({"locale":"ru","theme":"dark"})", "unknown field `theme`, expected one of " + config_keys,
         same},
        {"extra kitchen key", R"({"kitchen":{"port":9100}})",
         "unknown field `port`, expected one of `enabled`, `printerHost`, `printerPort`, `printerWidthMm`, "
         "`printerName`, `printerRaw`, `copies`",
         same},
        {"kitchen null", R"({"kitchen":null})", "invalid type: null, expected struct KitchenPrinter", same},
        {"not an object", "[]", "invalid type: sequence, expected struct Config", same},
    };
    // Copies 4 and port 0 are read without error, though validate() rejects both. Out-of-range
    // integers, floats, nulls and strings fail in the reader itself.
    for (const Row& row : rows) {
        auto read = Config::from_command(json::parse(row.argument));
        if (!row.error.empty()) {
            // If a row that should fail is accepted, the text "accepted" is compared with the
            // expected error, so the mismatch shows what happened.
            EXPECT_EQ(read ? std::string("accepted") : read.error(), row.error) << row.name;
            continue;
        }
        ASSERT_TRUE(read) << row.name << ": " << read.error();
        Config expected;
        row.expected(expected);
        EXPECT_EQ(read.value(), expected) << row.name;
    }
    // An empty object gives the defaults, and those defaults pass validation.
    EXPECT_TRUE(Config::from_command(json::object())->validate());
}

// read_kind takes a JSON value and accepts only the two lowercase strings. kind_name gives the
// capitalised name.
TEST(ConfigKind, ReadsTheTwoKindsExactly) {
    EXPECT_EQ(config::read_kind("receipt").value(), Kind::Receipt);
    EXPECT_EQ(config::read_kind("kitchen").value(), Kind::Kitchen);
    EXPECT_EQ(config::read_kind("Kitchen").error(), "unknown variant `Kitchen`, expected `receipt` or `kitchen`");
    EXPECT_EQ(config::read_kind(1).error(), "invalid type: integer `1`, expected string or map");
    EXPECT_EQ(config::kind_name(Kind::Kitchen), "Kitchen");
}

}  // namespace
}  // namespace zavo
