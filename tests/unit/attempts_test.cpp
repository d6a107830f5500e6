// The auto-print attempts log: cleaning of labels and details, the file
// reader, and adding records with the repeat rule and the limit of 30.
#include "attempts/attempts.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Spaces, non-ASCII letters, "№" and punctuation are dropped, and only letters, digits, '#' and
// '-' are kept; the limit of 16 counts what is left, so the spaced alphabet still gives 16
// letters.
TEST(AttemptsClean, LabelKeepsSixteenAsciiLettersDigitsHyphensAndNumberSigns) {
    const std::pair<std::string, std::string> rows[] = {
        {"Table #12 - A", "Table#12-A"},
        {"Заказ на кухню", ""},
        {"Заказ 17", "17"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"a b c d e f g h i j k l m n o p q r", "abcdefghijklmnop"},
        {"№5 (VIP)!", "5VIP"},
        {"", ""},
    };
    for (const auto& [label, expected] : rows) EXPECT_EQ(attempts::clean_label(label), expected) << label;
}

// Cutting happens before trimming, so " " plus 199 x keeps the space and 159 x, and the space is
// then trimmed away; the same holds for 159 x plus " y". The limit counts characters, not bytes:
// 200 two-byte "ж" keep their first 320 bytes.
TEST(AttemptsClean, DetailTurnsControlsIntoSpacesCutsAt160CharactersAndTrims) {
    const std::string cyrillic200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "ж";
        return s;
    }();
    const std::pair<std::string, std::string> rows[] = {
        {"Printer offline\nretry later", "Printer offline retry later"},
        {"\ttab\r\n", "tab"},
        {"a\x7f"
         "b\u0085c",
         "a b c"},
        {"\x01\x1f \u00a0", ""},
        {"Ошибка: принтер не отвечает", "Ошибка: принтер не отвечает"},
        {std::string(200, 'x'), std::string(160, 'x')},
        {" " + std::string(199, 'x'), std::string(159, 'x')},
        {std::string(159, 'x') + " y", std::string(159, 'x')},
        {cyrillic200, cyrillic200.substr(0, 320)},
        {"", ""},
    };
    for (const auto& [detail, expected] : rows) EXPECT_EQ(attempts::clean_detail(detail), expected) << detail;
}

// Writes one stored record with its members in file order, the reason defaulting to "printed"; the
// extra text goes after the closing brace.
std::string record_json(std::uint64_t at, const std::string& key, const std::string& reason = "printed",
                        const std::string& extra = "") {
    return R"({"at":)" + std::to_string(at) + R"(,"key":")" + key + R"(","label":"","reason":")" + reason +
           R"(","detail":""})" + extra;
}

// Gives count records with at 1000 + i and keys k0, k1, … in that order.
std::string array_of(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + record_json(1000 + i, "k" + std::to_string(i));
    return out + "]";
}

// A single bad record (no detail, a reason in another case, a negative or fractional time, a null
// label) empties the whole list, as do a non-array, two arrays, a byte-order mark or non-JSON
// text. Whitespace and extra members are accepted, more than 30 records keep the first 30, and
// load never rewrites the file.
TEST(AttemptsLoad, StrictAboutRecordsLenientAboutTheFile) {
    struct Row {
        const char* name;
        std::string content;
        std::size_t count;
    };
    const Row rows[] = {
        {"two records", "[" + record_json(2, "b") + "," + record_json(1, "a", "no_printer") + "]", 2},
        {"whitespace around", " \n[" + record_json(1, "a") + "]\n ", 1},
        {"40 records: the first 30", array_of(40), 30},
        {"empty array", "[]", 0},
        {"record without detail", "[" + record_json(1, "a") + R"(,{"at":2,"key":"b","label":"","reason":"printed"}])",
         0},
        {"reason in another case", "[" + record_json(1, "a") + "," + record_json(2, "b", "Printed") + "]", 0},
        {"extra member is ignored", R"([{"at":1,"key":"a","label":"","reason":"taken","detail":"","x":[1]}])", 1},
        {"negative time", "[" + record_json(1, "a") + R"(,{"at":-1,"key":"b","label":"","reason":"off","detail":""}])",
         0},
        {"time with a fraction", R"([{"at":1.0,"key":"a","label":"","reason":"off","detail":""}])", 0},
        {"label as null", R"([{"at":1,"key":"a","label":null,"reason":"off","detail":""}])", 0},
        {"an object, not an array", R"({"at":1})", 0},
        {"two arrays", "[][]", 0},
        {"byte-order mark", "\xEF\xBB\xBF[]", 0},
        {"not JSON", "garbage", 0},
    };
    for (const Row& row : rows) {
        TempDir dir;
        dir.put("auto-print-attempts.json", row.content);
        const Attempts log = Attempts::load(dir / "auto-print-attempts.json");
        EXPECT_EQ(log.list.size(), row.count) << row.name;
        EXPECT_EQ(read_bytes(dir / "auto-print-attempts.json"), row.content) << row.name << ": never written";
    }
    // "before_switch" loads as Reason::BeforeSwitch, with the fields in the order at, key, label,
    // reason, detail.
    TempDir dir;
    dir.put("auto-print-attempts.json", "[" + record_json(7, "k", "before_switch") + "]");
    const Attempts log = Attempts::load(dir / "auto-print-attempts.json");
    ASSERT_EQ(log.list.size(), 1u);
    EXPECT_EQ(log.list.front(), (Attempt{7, "k", "", Reason::BeforeSwitch, ""}));
}

// Records go in at the front and push returns true when one is added. After 1, 2, 4 and 5, the 27
// more make 31 added records, so the oldest (at 1) is pushed out, leaving at 2 at the back and at
// 36 at the front.
TEST(AttemptsPush, RepeatsAreDroppedAndThe31stPushesOutTheOldest) {
    TempDir dir;
    const auto file = dir / "records" / "auto-print-attempts.json";
    Attempts log = Attempts::load(file);

    EXPECT_TRUE(log.push({1, "order-1", "T1", Reason::Printed, ""}));
    EXPECT_TRUE(log.push({2, "order-1", "T1", Reason::Skipped, ""}));
    // With the file gone, its absence after the next push proves a dropped repeat saves nothing.
    std::filesystem::remove(file);
    // Same key, reason and detail as a stored record: dropped, whatever the label.
    EXPECT_FALSE(log.push({3, "order-1", "other", Reason::Printed, ""}));
    EXPECT_FALSE(std::filesystem::exists(file)) << "a dropped record writes nothing";
    EXPECT_EQ(log.list.back().label, "T1");
    // Another detail is another record.
    EXPECT_TRUE(log.push({4, "order-1", "T1", Reason::Failed, "timeout"}));
    EXPECT_TRUE(log.push({5, "order-1", "T1", Reason::Failed, "refused"}));
    EXPECT_EQ(log.list.size(), 4u);

    for (std::uint64_t i = 0; i < 27; ++i)
        EXPECT_TRUE(log.push({10 + i, "k" + std::to_string(i), "", Reason::Taken, ""}));
    ASSERT_EQ(log.list.size(), 30u);
    EXPECT_EQ(log.list.back().at, 2u) << "the first record recorded is gone";
    EXPECT_EQ(log.list.front().at, 36u);
    EXPECT_TRUE(log.push({1, "order-1", "T1", Reason::Printed, ""})) << "no longer a repeat once pushed out";

    // The save reached a "records" directory that the test never made, and must leave no .tmp file
    // behind.
    const std::string saved = read_bytes(file);
    EXPECT_EQ(Attempts::load(file).list, log.list);
    EXPECT_EQ(saved.find(R"([{"at":1,"key":"order-1","label":"T1","reason":"printed","detail":""},)"), 0u) << saved;
    EXPECT_FALSE(std::filesystem::exists(dir / "records" / "auto-print-attempts.tmp"));
}

// Loading cuts 40 records to the first 30 in memory only. Pushing "new" gives new, k0…k29, and the
// cap drops k29, so k28 is last in the saved file.
TEST(AttemptsPush, FileKeepsItsRecordsUntilTheNextAddedOne) {
    TempDir dir;
    const std::string forty = array_of(40);
    dir.put("auto-print-attempts.json", forty);
    Attempts log = Attempts::load(dir / "auto-print-attempts.json");
    EXPECT_EQ(read_bytes(dir / "auto-print-attempts.json"), forty);
    EXPECT_TRUE(log.push({99, "new", "", Reason::ServerError, "503"}));
    const auto saved = nlohmann::json::parse(read_bytes(dir / "auto-print-attempts.json"));
    ASSERT_EQ(saved.size(), 30u);
    EXPECT_EQ(saved[0]["key"], "new");
    EXPECT_EQ(saved[29]["key"], "k28");

    // An extra member loads and is gone after the next save.
    dir.put("auto-print-attempts.json", R"([{"at":1,"key":"a","label":"","reason":"taken","detail":"","x":1}])");
    log = Attempts::load(dir / "auto-print-attempts.json");
    EXPECT_TRUE(log.push({2, "b", "", Reason::Taken, ""}));
    EXPECT_EQ(read_bytes(dir / "auto-print-attempts.json"),
              R"([{"at":2,"key":"b","label":"","reason":"taken","detail":""},)"
              R"({"at":1,"key":"a","label":"","reason":"taken","detail":""}])");
}

// A directory at the .tmp path makes the save fail, yet push still returns true and keeps the
// record; once the obstacle is gone, the next save writes both records.
TEST(AttemptsPush, FailedSaveKeepsTheRecordInMemory) {
    TempDir dir;
    Attempts log = Attempts::load(dir / "auto-print-attempts.json");
    std::filesystem::create_directory(dir / "auto-print-attempts.tmp");
    EXPECT_TRUE(log.push({1, "a", "", Reason::Off, ""}));
    EXPECT_EQ(log.list.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "auto-print-attempts.json"));
    std::filesystem::remove(dir / "auto-print-attempts.tmp");
    EXPECT_TRUE(log.push({2, "b", "", Reason::Off, ""}));
    EXPECT_EQ(Attempts::load(dir / "auto-print-attempts.json").list.size(), 2u) << "the next record saves both";
}

// Each reason has a snake_case JSON text and a CamelCase name, but parse_reason accepts only the
// text, so "NoPrinter" gives nullopt.
TEST(AttemptsReason, JsonTextsAndValueNames) {
    const std::tuple<Reason, const char*, const char*> rows[] = {
        {Reason::Printed, "printed", "Printed"},
        {Reason::Skipped, "skipped", "Skipped"},
        {Reason::Failed, "failed", "Failed"},
        {Reason::Off, "off", "Off"},
        {Reason::NoPrinter, "no_printer", "NoPrinter"},
        {Reason::Taken, "taken", "Taken"},
        {Reason::BeforeSwitch, "before_switch", "BeforeSwitch"},
        {Reason::AwaitingPayment, "awaiting_payment", "AwaitingPayment"},
        {Reason::ServerError, "server_error", "ServerError"},
    };
    for (const auto& [reason, text, name] : rows) {
        EXPECT_EQ(attempts::reason_text(reason), text);
        EXPECT_EQ(attempts::reason_name(reason), name);
        EXPECT_EQ(attempts::parse_reason(text), reason);
    }
    EXPECT_EQ(attempts::parse_reason("NoPrinter"), std::nullopt);
}

}  // namespace
}  // namespace zavo
