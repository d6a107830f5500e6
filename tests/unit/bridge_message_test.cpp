// The bounded reader of command bridge messages: the size and depth bounds
// hold before anything is parsed, and the command name is read without
// touching the arguments.
#include <gtest/gtest.h>

#include <string>

#include "platform/bridge/message.h"

namespace zavo {
namespace {

using namespace bridge;

// Builds `depth` opening brackets, the optional inner text, then as many closing brackets; for
// example, nested(2, "{}") gives "[[{}]]", which is three levels: two arrays around one object.
std::string nested(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// {"a":{"a":...{}...}}, `depth` objects.
std::string objects(std::size_t depth) {
    std::string text;
    // The loop opens depth - 1 keyed objects and the innermost "{}" is the last one, so objects(3)
    // gives {"a":{"a":{}}}; `depth` must be at least 1, since depth - 1 is taken on an unsigned
    // size.
    for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
    return text + "{}" + std::string(depth - 1, '}');
}

// Writes the one layout the reader accepts: id first, then cmd, then args, with no white space.
// The id is always 7, which the size test later reads back through message_id.
std::string request(std::string_view command, std::string_view args) {
    return "{\"id\":7,\"cmd\":\"" + std::string(command) + "\",\"args\":" + std::string(args) + "}";
}

TEST(BridgeMessage, EnvelopeNamesTheSendingDocumentAndItsPage) {
    // The envelope is three lines: the document number in decimal, the page URL, then the request
    // text, kept to the end exactly as written.
    auto envelope = read_envelope("12\nhttps://crm.zavo.am/orders?a=1#b\n{\"id\":1,\"cmd\":\"x\"}");
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    EXPECT_EQ(envelope->document, 12u);
    EXPECT_EQ(envelope->page_url, "https://crm.zavo.am/orders?a=1#b");
    EXPECT_EQ(envelope->request, "{\"id\":1,\"cmd\":\"x\"}");

    // Each of these lacks a line, has an empty, non-numeric, negative or space-padded number, or
    // has a 20-digit number too large for an unsigned 64-bit value; all of them give the same
    // kInvalidMessage text.
    for (const char* broken : {"", "12", "12\nhttps://x/", "\nhttps://x/\n{}", "null\nhttps://x/\n{}",
                               "-1\nhttps://x/\n{}", "12 \nhttps://x/\n{}", "99999999999999999999\nx\n{}"}) {
        auto read = read_envelope(broken);
        ASSERT_FALSE(read.ok()) << broken;
        EXPECT_EQ(read.error(), kInvalidMessage) << broken;
    }
}

TEST(BridgeMessage, SizeIsBoundedBeforeAnythingIsRead) {
    // The envelope lines count toward the limit too; the request starts a string argument that the
    // resize below pads with 'a'.
    std::string message = "1\nzavo://localhost/index.html\n";
    message += request("get_app_version", "{\"text\":\"");
    // Cutting to the limit minus 2 and then appending the two closing bytes makes the message
    // exactly kMaxMessageBytes long, which is still accepted.
    message.resize(kMaxMessageBytes - 2, 'a');
    message += "\"}";
    EXPECT_TRUE(read_envelope(message).ok());
    // Inserting one more 'a' before the closing bytes puts the message one byte over the limit. It
    // is refused with the size text, and message_id still finds the id of 7.
    message.insert(message.size() - 2, "a");
    EXPECT_EQ(read_envelope(message).error(), "command message too large (the limit is 25165824 bytes)");
    // The page still gets its answer.
    EXPECT_EQ(message_id(message), 7);
}

// The largest message a receipt window sends: its raster of 576 x 10,000
// grey levels, every one written with three digits.
TEST(BridgeMessage, AFullReceiptRasterFitsAndReads) {
    // 576 × 10,000 = 5,760,000 values of "255", each with a comma except the first: 23,039,999
    // bytes, under the 25,165,824-byte limit. The reserve of four bytes per value avoids regrowth.
    std::string pixels;
    pixels.reserve(4 * 576 * 10000);
    for (int i = 0; i < 576 * 10000; ++i) pixels += i == 0 ? "255" : ",255";
    const std::string message =
        "3\nzavo://localhost/index.html?view=receipt\n" +
        request("finish_receipt", "{\"width\":576,\"height\":10000,\"pixels\":[" + pixels + "]}");
    // Each stage reads the previous stage's output: the envelope, then the request inside it, then
    // the arguments as full JSON.
    auto envelope = read_envelope(message);
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    auto request = read_request(envelope->request);
    ASSERT_TRUE(request.ok()) << request.error();
    auto args = read_args(request.value());
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(args.value()["pixels"].size(), 5760000u);
}

// Each case has arguments that cannot be read, yet read_request still gives the command name. Only
// read_args fails, and for the million-deep case it reports the depth bound rather than a parse
// error.
TEST(BridgeMessage, CommandNameIsReadWithoutTheArguments) {
    struct Case {
        const char* name;
        std::string args;
        const char* args_error;  // what reading the arguments says afterwards
    };
    // The NUL case uses the std::string constructor that takes a length, so the '\0' and the "{}"
    // after it stay in the text.
    const std::vector<Case> cases = {
        {"a million levels deep", nested(1000000), "command arguments nested too deeply (the limit is 32 levels)"},
        {"not JSON", "{\"a\":}", "invalid command message"},
        {"an unclosed string", "{\"a\":\"b}", "invalid command message"},
        {"two values", "{}{}", "invalid command message"},
        {"a closing bracket too many", "{}}", "invalid command message"},
        {"a NUL byte after a number", std::string("5\0{}", 4), "invalid command message"},
    };
    for (const Case& c : cases) {
        const std::string text = request("quit_app", c.args);  // the views point into it
        auto read = read_request(text);
        ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
        EXPECT_EQ(read->command, "quit_app") << c.name;
        auto args = read_args(read.value());
        ASSERT_FALSE(args.ok()) << c.name;
        EXPECT_EQ(args.error(), c.args_error) << c.name;
    }
}

// The depth counts brackets and braces alike. Brackets inside a string do not count, and `\"`
// keeps the string open while `\\"` closes it, so the 40 levels after it count.
TEST(BridgeMessage, DepthIsBoundedByBracketsOutsideStrings) {
    // Failing cases are compared against this one shared text from kTooDeep.
    const std::string too_deep(kTooDeep);
    struct Case {
        const char* name;
        std::string args;
        std::string error;  // empty: readable
    };
    // "objects and arrays, 32 levels" is the outer object, 30 arrays and the inner {}: 1 + 30 + 1
    // = 32. With 31 arrays it is 33.
    const std::vector<Case> cases = {
        {"32 levels", nested(32), ""},
        {"33 levels", nested(33), too_deep},
        {"33 levels of objects", objects(33), too_deep},
        {"objects and arrays, 32 levels", "{\"a\":" + nested(30, "{}") + "}", ""},
        {"objects and arrays, 33 levels", "{\"a\":" + nested(31, "{}") + "}", too_deep},
        {"brackets inside a string", "{\"a\":\"" + std::string(100, '[') + "\"}", ""},
        {"an escaped quote does not end the string", "{\"a\":\"\\\"" + std::string(100, '{') + "\"}", ""},
        {"an escaped backslash does", "{\"a\":\"\\\\\"," + nested(40) + "}", too_deep},
        {"white space around the value", " \n" + nested(32) + "\r\n\t ", ""},
        {"white space around 33 levels", " " + nested(33) + " ", too_deep},
    };
    for (const Case& c : cases) {
        const std::string text = request("set_config", c.args);
        auto read = read_request(text);
        ASSERT_TRUE(read.ok()) << c.name;
        auto args = read_args(read.value());
        // A readable result becomes "" so that it matches the empty expected error.
        EXPECT_EQ(args.ok() ? "" : args.error(), c.error) << c.name;
    }
}

TEST(BridgeMessage, RequestIsReadOnlyInTheFormTheInvokeFunctionWrites) {
    struct Case {
        const char* name;
        std::string text;
        const char* command;  // null: refused as an invalid message
    };
    const std::vector<Case> cases = {
        {"with arguments", request("print_status", "{}"), "print_status"},
        {"without arguments", "{\"id\":1,\"cmd\":\"print_status\"}", "print_status"},
        {"escaped name", "{\"id\":1,\"cmd\":\"\\u0071uit_app\"}", "quit_app"},
        {"platform command", request("plugin:event|listen", "{\"event\":\"update-status\"}"), "plugin:event|listen"},
        {"name of 128 bytes", request(std::string(128, 'a'), "{}"), "aaaaaaaa"},
        {"name of 129 bytes", request(std::string(129, 'a'), "{}"), nullptr},
        {"name not a string", "{\"id\":1,\"cmd\":5}", nullptr},
        {"name with a raw control character", "{\"id\":1,\"cmd\":\"a\nb\"}", nullptr},
        {"no id", "{\"cmd\":\"print_status\"}", nullptr},
        {"id of 16 digits", "{\"id\":1234567890123456,\"cmd\":\"x\"}", nullptr},
        {"negative id", "{\"id\":-1,\"cmd\":\"x\"}", nullptr},
        {"command before id", "{\"cmd\":\"x\",\"id\":1}", nullptr},
        {"white space", "{\"id\": 1,\"cmd\":\"x\"}", nullptr},
        {"another member", "{\"id\":1,\"cmd\":\"x\",\"more\":{}}", nullptr},
        {"empty arguments", "{\"id\":1,\"cmd\":\"x\",\"args\":}", nullptr},
        {"no closing brace", "{\"id\":1,\"cmd\":\"x\",\"args\":{}", nullptr},
        {"not an object", "[1,\"x\"]", nullptr},
    };
    for (const Case& c : cases) {
        auto read = read_request(c.text);
        // A failed read_request becomes a failed args result with the same error text, so both
        // ways of failing reach the single kInvalidMessage check.
        auto args = read ? read_args(read.value()) : Result<nlohmann::json>(fail(read.error()));
        if (!c.command) {
            ASSERT_FALSE(args.ok()) << c.name;
            EXPECT_EQ(args.error(), kInvalidMessage) << c.name;
            continue;
        }
        ASSERT_TRUE(args.ok()) << c.name << ": " << args.error();
        // starts_with lets the 128-byte name case list only eight of its letters.
        EXPECT_TRUE(read->command.starts_with(c.command)) << c.name;
    }
}

TEST(BridgeMessage, ArgumentsReadAsJson) {
    const std::string text = request("auto_print_note", "{\"note\":{\"key\":\"order-1\",\"reason\":\"taken\"}}");
    auto read = read_request(text);
    ASSERT_TRUE(read.ok());
    auto args = read_args(read.value());
    ASSERT_TRUE(args.ok()) << args.error();
    // The whole argument object is compared as parsed JSON, so its key order and spacing do not
    // matter.
    EXPECT_EQ(args.value(), nlohmann::json::parse(R"({"note":{"key":"order-1","reason":"taken"}})"));
    auto none = read_request("{\"id\":1,\"cmd\":\"x\"}");
    ASSERT_TRUE(none.ok());
    // A request with no args member reads as JSON null, not as an error.
    EXPECT_TRUE(read_args(none.value()).value().is_null());
}

// message_id takes the full envelope text and reads only the start of the request. The id must be
// the first member and at most 15 digits, a million-deep command after it does not matter, and
// text with no envelope lines gives null.
TEST(BridgeMessage, IdIsReadFromTheStartOfTheRequestAlone) {
    const std::vector<std::pair<std::string, nlohmann::json>> cases = {
        {"1\nzavo://localhost/\n{\"id\":42,\"cmd\":\"x\"}", 42},
        {"1\nzavo://localhost/\n{\"id\":42,\"cmd\":" + nested(1000000), 42},
        {"1\nzavo://localhost/\n{\"id\":999999999999999}", 999999999999999},
        {"1\nzavo://localhost/\n{\"id\":1234567890123456}", nullptr},
        {"1\nzavo://localhost/\n{\"cmd\":\"x\",\"id\":42}", nullptr},
        {"1\nzavo://localhost/\n{\"id\":\"42\"}", nullptr},
        {"{\"id\":42,\"cmd\":\"x\"}", nullptr},
    };
    // Only the first 60 characters are printed on failure, which keeps the million-bracket case
    // readable.
    for (const auto& [message, id] : cases) EXPECT_EQ(message_id(message), id) << message.substr(0, 60);
}

}  // namespace
}  // namespace zavo

namespace zavo {
namespace {

using namespace bridge;

// The fast path gives exactly what the JSON reader gives, or stands aside.
TEST(BridgeBytes, PlainByteArraysAreReadStraightAndEverythingElseAsJson) {
    // read_args_with_bytes takes the named key out as bytes only when every element is an unsigned
    // integer from 0 to 255, written without a sign, fraction or exponent, and the key appears
    // once without escapes. Otherwise bytes is nullopt and the args equal those from read_args.
    struct Case {
        const char* name;
        std::string args;
        std::optional<std::vector<std::uint8_t>> bytes;  // nullopt: left in the JSON
    };
    using Bytes = std::vector<std::uint8_t>;
    const std::vector<Case> cases = {
        {"plain", R"({"width":3,"pixels":[0,128,255],"error":null})", Bytes{0, 128, 255}},
        {"white space anywhere", "{ \"pixels\" :\t[ 1 ,\n2 ] , \"width\":2 }", Bytes{1, 2}},
        {"empty", R"({"pixels":[]})", Bytes{}},
        {"above 255", R"({"pixels":[1,256]})", std::nullopt},
        {"negative", R"({"pixels":[-1]})", std::nullopt},
        {"fraction", R"({"pixels":[1.5]})", std::nullopt},
        {"exponent", R"({"pixels":[1e2]})", std::nullopt},
        {"minus zero", R"({"pixels":[-0]})", std::nullopt},
        {"string element", R"({"pixels":["1"]})", std::nullopt},
        {"not an array", R"({"pixels":{"0":1}})", std::nullopt},
        {"key written with an escape", R"({"pixel\u0073":[1]})", std::nullopt},
        {"key twice", R"({"pixels":[1],"pixels":[2]})", std::nullopt},
        {"no such key", R"({"width":1})", std::nullopt},
    };
    for (const Case& c : cases) {
        // The Request is built straight from a command and argument text, so no envelope or id is
        // involved.
        const Request request{"finish_receipt", c.args};
        auto fast = read_args_with_bytes(request, "pixels");
        auto plain = read_args(request);
        ASSERT_TRUE(fast.ok() && plain.ok()) << c.name;
        EXPECT_EQ(fast->bytes, c.bytes) << c.name;
        nlohmann::json expected = plain.value();
        // When the bytes are taken out, the fast path's args lack that key; when they are not, the
        // key stays in the JSON as read_args gives it.
        if (c.bytes) expected.erase("pixels");
        EXPECT_EQ(fast->args, expected) << c.name;
    }
}

// Every text here is malformed somewhere, the last one only by exceeding the depth bound after a
// valid byte array; the fast path must fail with the plain reader's exact text.
TEST(BridgeBytes, MalformedArgumentsFailAsTheJsonReaderFails) {
    const std::vector<std::string> texts = {
        R"({"pixels":[1,2})",        R"({"pixels":[1,,2]})",
        R"({"pixels":[01]})",        R"({"pixels":[1] "w":1})",
        R"({"pixels":[1],"w":})",    R"({"pixels":[1]}x)",
        R"({"pixels":[1],"w":tru})", R"({"pixels":[1],)",
        R"({"pixels" [1]})",         "{\"pixels\":[1],\"w\":" + nested(40) + "}",
    };
    for (const std::string& text : texts) {
        const Request request{"finish_receipt", text};
        auto fast = read_args_with_bytes(request, "pixels");
        auto plain = read_args(request);
        ASSERT_FALSE(plain.ok()) << text;
        ASSERT_FALSE(fast.ok()) << text;
        EXPECT_EQ(fast.error(), plain.error()) << text;
    }
}

TEST(BridgeBytes, AFullReceiptRasterReadsAsBytes) {
    std::string pixels = "0";
    pixels.reserve(4 * 576 * 10000);
    // The pattern is "0" first, then 255 at odd indexes and 7 at even ones, so index 5,759,999
    // (odd) must be 255.
    for (int i = 1; i < 576 * 10000; ++i) pixels += i % 2 ? ",255" : ",7";
    const std::string args = "{\"width\":576,\"height\":10000,\"pixels\":[" + pixels + "],\"error\":null}";
    auto read = read_args_with_bytes(Request{"finish_receipt", args}, "pixels");
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_TRUE(read->bytes);
    ASSERT_EQ(read->bytes->size(), 5760000u);
    EXPECT_EQ((*read->bytes)[0], 0);
    EXPECT_EQ((*read->bytes)[1], 255);
    EXPECT_EQ((*read->bytes)[5759999], 255);
    // The remaining keys, including a null value, stay in args after "pixels" is removed.
    EXPECT_EQ(read->args, nlohmann::json::parse(R"({"width":576,"height":10000,"error":null})"));
}

}  // namespace
}  // namespace zavo
