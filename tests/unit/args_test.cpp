// Reading command arguments: the argument-error text, null as absent, and
// the readers' reasons.
#include "core/args.h"

#include <gtest/gtest.h>

namespace zavo {
namespace {

using nlohmann::json;

// An empty object has no `url`, so the lookup's own reason ("command open_external missing
// required key url") follows the common prefix that names both the key and the command.
TEST(Args, MissingRequiredKeyNamesKeyAndCommand) {
    const json given = json::object();
    Args args("open_external", given);
    auto url = args.required<std::string>("url", read_string);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(),
              "invalid args `url` for command `open_external`: command open_external missing required key url");
}

// An explicit null and a missing key both succeed with an empty optional, while false comes back
// as a present false, so a caller can tell "not given" from "given as false" but never null from
// absent.
TEST(Args, NullOptionalIsTheSameAsAbsent) {
    for (const json& given : {json::object(), json{{"channel", nullptr}}}) {
        Args args("open_support", given);
        auto channel = args.optional<bool>("channel", read_bool);
        // Streaming `given` shows which of the two inputs broke the expectation.
        ASSERT_TRUE(channel) << given;
        EXPECT_FALSE(channel.value().has_value()) << given;
    }
    const json given_false{{"channel", false}};
    Args args("open_support", given_false);
    EXPECT_EQ(args.optional<bool>("channel", read_bool).value(), std::optional<bool>(false));
}

// Every case is expected to fail, and the text after the prefix is the reader's own reason, passed
// through unchanged by required.
TEST(Args, WrongTypesAndRangesGiveTheReadersReason) {
    struct Case {
        const char* command;
        const char* key;
        json value;
        std::function<Result<bool>(const json&)> read;
        const char* expected;
    };
    // as_bool turns a reader of any result type into one returning Result<bool>: failures keep
    // their text and any success becomes true, so readers of different types fit in one table.
    auto as_bool = [](auto reader) {
        return [reader](const json& v) -> Result<bool> {
            auto r = reader(v);
            if (!r) return fail(r.error());
            return true;
        };
    };
    // 70000 is above 65535 and -1 below 0, so both give "invalid value" for u16, while 9100.5 and
    // the string "576" give "invalid type", even though the number and the digits would fit.
    const std::vector<Case> cases = {
        {"open_support", "channel", "yes", as_bool(read_bool),
         "invalid args `channel` for command `open_support`: invalid type: string \"yes\", expected a boolean"},
        {"test_printer", "port", 70000, as_bool(read_u16),
         "invalid args `port` for command `test_printer`: invalid value: integer `70000`, expected u16"},
        {"test_printer", "port", -1, as_bool(read_u16),
         "invalid args `port` for command `test_printer`: invalid value: integer `-1`, expected u16"},
        {"test_printer", "port", 9100.5, as_bool(read_u16),
         "invalid args `port` for command `test_printer`: invalid type: floating point `9100.5`, expected u16"},
        {"finish_receipt", "width", "576", as_bool(read_u32),
         "invalid args `width` for command `finish_receipt`: invalid type: string \"576\", expected u32"},
        {"open_external", "url", 5, as_bool(read_string),
         "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a string"},
    };
    for (const Case& c : cases) {
        const json given{{c.key, c.value}};
        Args args(c.command, given);
        auto read = args.required<bool>(c.key, c.read);
        ASSERT_FALSE(read) << c.expected;
        EXPECT_EQ(read.error(), c.expected);
    }
}

// 0 and 65535 are the two ends of the u16 range and both read back, next to the -1 and 70000 cases
// refused above.
TEST(Args, BoundaryValuesAreRead) {
    const json given{{"port", 0}, {"max", 65535}};
    Args args("test_printer", given);
    EXPECT_EQ(args.required<std::uint16_t>("port", read_u16).value(), 0);
    EXPECT_EQ(args.required<std::uint16_t>("max", read_u16).value(), 65535);
}

}  // namespace
}  // namespace zavo
