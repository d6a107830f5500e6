// The lenient readers of the application's JSON files.
#include "core/json_read.h"

#include <gtest/gtest.h>

namespace zavo {
namespace {

using nlohmann::json;

// parse_document accepts white space around a value but refuses a leading UTF-8 byte-order mark,
// empty input, a cut-short document, trailing text and a misspelled literal.
TEST(JsonRead, DocumentsWithAByteOrderMarkOrBrokenSyntaxAreNone) {
    EXPECT_TRUE(json_read::parse_document(R"({"a":1})"));
    EXPECT_TRUE(json_read::parse_document(" [] "));
    for (std::string_view bytes : {"\xEF\xBB\xBF{}", "", "{", "{} x", "nul"})
        EXPECT_FALSE(json_read::parse_document(bytes)) << bytes;
}

// integer_member returns a value only for a JSON integer that fits the requested type. 7.0 and 1e2
// are refused though they are whole numbers. -3 fits int32 but not uint32, and 4294967296 (2^32)
// fits neither 32-bit type but does fit uint64. Nothing is converted.
TEST(JsonRead, MembersAreExactlyOfTheirTypeAndRange) {
    const json object = json::parse(R"({"u": 7, "neg": -3, "big": 4294967296, "frac": 7.0, "exp": 1e2,
                                        "flag": true, "text": "x", "null": null})");
    struct Row {
        const char* key;
        std::optional<std::uint32_t> as_u32;
        std::optional<std::int32_t> as_i32;
    };
    const Row rows[] = {
        {"u", 7, 7},
        {"neg", std::nullopt, -3},
        {"big", std::nullopt, std::nullopt},
        {"frac", std::nullopt, std::nullopt},
        {"exp", std::nullopt, std::nullopt},
        {"flag", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(json_read::integer_member<std::uint32_t>(object, row.key), row.as_u32) << row.key;
        EXPECT_EQ(json_read::integer_member<std::int32_t>(object, row.key), row.as_i32) << row.key;
    }
    EXPECT_EQ(json_read::integer_member<std::uint64_t>(object, "big"), 4294967296u);
    EXPECT_EQ(json_read::bool_member(object, "flag"), true);
    // bool_member does not treat a number as a boolean.
    EXPECT_EQ(json_read::bool_member(object, "u"), std::nullopt);
    ASSERT_NE(json_read::string_member(object, "text"), nullptr);
    EXPECT_EQ(*json_read::string_member(object, "text"), "x");
    // string_member returns a pointer, which is null when the member has another type, here JSON
    // null.
    EXPECT_EQ(json_read::string_member(object, "null"), nullptr);
    // member looks up names only in objects, so "0" finds nothing in an array.
    EXPECT_EQ(json_read::member(json::array({1}), "0"), nullptr) << "an array has no members";
}

}  // namespace
}  // namespace zavo
