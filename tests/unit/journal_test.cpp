// The print-once journal: the key rule, the file reader, the age and size
// limits, recording, and the device identifier.
#include "journal/journal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "core/clock.h"
#include "journal/siphash.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::read_bytes;
using testing::TempDir;

// Journal times are milliseconds since the epoch: kDay is one day, and kNow is a fixed instant, so
// the prune rows do not depend on the real clock.
constexpr std::uint64_t kDay = 86'400'000;
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The rows show that a key of 1 to 120 bytes passes when it uses letters, digits, '-', '.', ':'
// and '_'. A space, '/', '+', a newline, a NUL byte or non-ASCII letters make it fail.
TEST(JournalKey, OneTo120BytesOfTheAllowedCharacters) {
    const std::pair<std::string, bool> rows[] = {
        {"order-17.kitchen:2_A", true},
        {"a", true},
        {std::string(120, 'k'), true},
        {std::string(121, 'k'), false},
        {"", false},
        {"order 17", false},
        {"order/17", false},
        {"заказ", false},
        {"key\n", false},
        {"a+b", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& [key, valid] : rows) EXPECT_EQ(journal::valid_key(key), valid) << key;
}

TEST(JournalLoad, TakesOnlyAWholeObjectOfUnsignedIntegers) {
    // The stored times use the real clock because load also prunes by age. An old fixed value
    // would make every entry older than 48 hours and empty each row.
    const std::uint64_t fresh = clock::now_ms();
    const std::string t = std::to_string(fresh);
    struct Row {
        const char* name;
        std::string content;
        std::vector<std::string> keys;
    };
    // Reading is all-or-nothing on value types: one fraction, exponent, negative number or string
    // empties the whole map. A key that fails valid_key is dropped on its own and the others are
    // kept. For a repeated name, the last value wins.
    const Row rows[] = {
        {"two entries", R"({"a":)" + t + R"(,"b-1":)" + t + "}", {"a", "b-1"}},
        {"repeated name: the last counts", R"({"a":1,"a":)" + t + "}", {"a"}},
        {"a fraction empties everything", R"({"a":)" + t + R"(,"b":1.5})", {}},
        {"an exponent", R"({"a":1e3})", {}},
        {"a negative number", R"({"a":)" + t + R"(,"b":-1})", {}},
        {"a string value", R"({"a":")" + t + R"("})", {}},
        {"an array", "[" + t + "]", {}},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\":" + t + "}", {}},
        {"empty file", "", {}},
        {"cut short", R"({"a":)" + t, {}},
        {"invalid keys dropped, 120 bytes kept",
         "{\"" + std::string(120, 'k') + "\":" + t + ",\"" + std::string(121, 'k') + "\":" + t + R"(,"":)" + t +
             R"(,"a b":)" + t + R"(,"a/b":)" + t + "}",
         {std::string(120, 'k')}},
        {"entries older than 48 hours dropped", R"({"old":1,"new":)" + t + "}", {"new"}},
    };
    // Each row gets a fresh directory, so no file from an earlier row is seen.
    for (const Row& row : rows) {
        TempDir dir;
        dir.put("print-journal.json", row.content);
        const Journal journal = Journal::load(dir / "print-journal.json");
        std::vector<std::string> keys;
        for (const auto& entry : journal.map) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, row.keys) << row.name;
        // load must leave the file byte for byte as it was, even after dropping entries or
        // rejecting the whole content.
        EXPECT_EQ(read_bytes(dir / "print-journal.json"), row.content) << row.name << ": never written back";
    }
    // A missing file gives an empty journal, and load must not create the file.
    TempDir dir;
    EXPECT_TRUE(Journal::load(dir / "print-journal.json").map.empty());
    EXPECT_TRUE(dir.names().empty());
}

// Names entries k0, k1, ... with times first, first + step, ...; for example, entries(3, 100, 1)
// gives k0=100, k1=101, k2=102. A step of 0 gives every entry the same time.
std::unordered_map<std::string, std::uint64_t> entries(std::size_t count, std::uint64_t first, std::uint64_t step) {
    std::unordered_map<std::string, std::uint64_t> map;
    for (std::size_t i = 0; i < count; ++i) map["k" + std::to_string(i)] = first + i * step;
    return map;
}

TEST(JournalPrune, AgeAndSizeLimits) {
    struct Row {
        const char* name;
        std::unordered_map<std::string, std::uint64_t> map;
        std::size_t remaining;
        std::vector<std::string> gone;
    };
    // The rows fix the prune rules. An entry 48 hours old or older is dropped. Of the rest, the
    // 5,000 newest times are kept, along with every entry that ties the 5,000th newest. An entry
    // dated in the future is never dropped for age, but it takes a place among the newest.
    const Row rows[] = {
        {"exactly 48 hours old is dropped, a millisecond younger stays",
         {{"old", kNow - 2 * kDay}, {"young", kNow - 2 * kDay + 1}},
         1,
         {"old"}},
        {"an entry in the future stays", {{"future", kNow + 10 * kDay}}, 1, {}},
        {"5,000 entries stay", entries(5'000, kNow - 5'000, 1), 5'000, {}},
        {"5,001 distinct times: the oldest goes", entries(5'001, kNow - 5'001, 1), 5'000, {"k0"}},
        {"5,001 equal times all stay", entries(5'001, kNow - 1, 0), 5'001, {}},
        {"ties at the cutoff stay",
         [] {
             auto map = entries(5'001, kNow - 10'000, 1);
             // Times run from kNow-10000 (k0) to kNow-5000 (k5000), so the 5,000th newest is k1 at
             // kNow-9999. Giving k0 that same time makes it a tie at the cutoff, so all 5,001
             // entries stay.
             map["k0"] = map["k1"];  // two entries at the 5,000th newest time
             return map;
         }(),
         5'001,
         {}},
        {"future entries count among the newest",
         [] {
             auto map = entries(5'000, kNow - 10'000, 1);
             // The entry a day ahead counts as the newest, so the 5,000 past entries plus it
             // exceed the limit and k0, the oldest, goes.
             map["future"] = kNow + kDay;
             return map;
         }(),
         5'000,
         {"k0"}},
    };
    for (const Row& row : rows) {
        Journal journal{"unused", row.map};
        journal.prune(kNow);
        EXPECT_EQ(journal.map.size(), row.remaining) << row.name;
        for (const std::string& key : row.gone) EXPECT_FALSE(journal.contains(key)) << row.name << ": " << key;
    }
}

TEST(JournalRecord, SavesTheWholeMapAndKeepsTheKeyWhenTheSaveFails) {
    TempDir dir;
    const std::uint64_t now = clock::now_ms();
    // The records directory is not created beforehand, yet the file is found there after the first
    // record.
    Journal journal = Journal::load(dir / "records" / "print-journal.json");
    // Recording a time older than 48 hours still succeeds, but prune removes it at once, so only b
    // and c remain.
    ASSERT_TRUE(journal.record("a", now - 3 * kDay));  // pruned at once: older than 48 hours
    ASSERT_TRUE(journal.record("b", now - 5));
    ASSERT_TRUE(journal.record("c", now - 5));
    // Recording an existing key replaces its time, so b is kept once with the newer time.
    ASSERT_TRUE(journal.record("b", now));
    EXPECT_EQ(journal.map.size(), 2u);
    EXPECT_EQ(journal.map.at("b"), now);
    const std::string saved = read_bytes(dir / "records" / "print-journal.json");
    // The saved text is compared as parsed JSON, so member order does not matter. The next check
    // requires compact output with no spaces or newlines.
    EXPECT_EQ(nlohmann::json::parse(saved), nlohmann::json({{"b", now}, {"c", now - 5}}));
    EXPECT_EQ(saved.find_first_of(" \n"), std::string::npos);
    // The save goes through print-journal.tmp, as the blocked save below shows, and a successful
    // save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "records" / "print-journal.tmp"));
    EXPECT_EQ(Journal::load(dir / "records" / "print-journal.json").map, journal.map);

    // A directory in the way of the temporary file makes the save fail.
    std::filesystem::create_directory(dir / "records" / "print-journal.tmp");
    // When the save fails, record returns the operating system's error text. The new key stays in
    // memory, and the file on disk keeps its last saved content.
    auto failed = journal.record("d", now);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(journal.contains("d"));
    EXPECT_EQ(read_bytes(dir / "records" / "print-journal.json"), saved);
}

TEST(JournalClock, MillisecondsSinceTheEpoch) {
    const auto expected =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto got = static_cast<std::int64_t>(clock::now_ms());
    // The two clock readings are taken one after the other, so they may differ by at most a
    // second.
    EXPECT_LE(std::abs(got - expected), 1000);
}

// A file whose content is exactly 32 hexadecimal digits in either case is kept as it is, once
// white space is trimmed (including a newline, a tab and an ideographic space). Any other length,
// a non-hex digit, invalid UTF-8 or a missing file makes device_id write a fresh lower-case
// identifier without a newline.
TEST(DeviceId, KeepsAValidIdentifierAndReplacesAnythingElse) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    struct Row {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::optional<std::string> kept;     // none: a new identifier is written
    };
    const Row rows[] = {
        {"upper case with a newline", upper + "\n", upper},
        {"lower case between spaces", " \t" + std::string(32, 'a') + "\u3000", std::string(32, 'a')},
        {"31 digits", upper.substr(1), std::nullopt},
        {"33 digits", upper + "0", std::nullopt},
        {"a non-hexadecimal digit", upper.substr(1) + "g", std::nullopt},
        {"not UTF-8", upper + "\xff", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    const std::regex fresh("[0-9a-f]{32}");
    for (const Row& row : rows) {
        TempDir dir;
        // The sub directory is created only when a row puts a file there. The missing row
        // therefore also requires device_id to create the parent directory.
        const auto path = dir / "sub" / "device-id";
        if (row.content) {
            std::filesystem::create_directory(dir / "sub");
            dir.put("sub/device-id", *row.content);
        }
        const std::string id = journal::device_id(path);
        if (row.kept) {
            EXPECT_EQ(id, *row.kept) << row.name;
            EXPECT_EQ(read_bytes(path), *row.content) << row.name << ": file left as it is";
        } else {
            EXPECT_TRUE(std::regex_match(id, fresh)) << row.name << ": " << id;
            EXPECT_EQ(read_bytes(path), id) << row.name << ": 32 bytes, no newline";
            EXPECT_EQ(journal::device_id(path), id) << row.name << ": stable from then on";
        }
    }
    // Two new identifiers must differ.
    EXPECT_NE(journal::new_device_id(), journal::new_device_id()) << "fresh keys for every identifier";
}

TEST(SipHash, ReferenceVectorsOfSipHash24) {
    // The reference key 00..0f with messages 00, 01, ... of growing length.
    const journal::SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::string message;
    // The message is the 15 bytes 0, 1, ..., 14, checked along with the empty message against
    // fixed expected hashes.
    for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
    EXPECT_EQ(journal::siphash(key, "", 2, 4), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(journal::siphash(key, message, 2, 4), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace zavo
