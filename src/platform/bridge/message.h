#pragma once
// Reading one message of the command bridge. Messages come from web pages,
// which are untrusted: every bound (size, nesting depth, length of the
// command name) is checked before the part it guards is parsed or copied,
// and the arguments are read last, so that a call the permission table
// refuses never costs a parse of its arguments.
//
// A message, as the bridge's relay script posts it:
//   DOCUMENT "\n" PAGE-URL "\n" REQUEST
// DOCUMENT: the decimal token that the application gave the sending
// document when it was committed; PAGE-URL: that document's URL when it
// sent the call; REQUEST: the page's JSON text {"id":N,"cmd":NAME,"args":{...}}.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zavo::bridge {

// The largest message: a receipt window's raster of 576 x 10,000 grey
// levels written as JSON ("255," per pixel, 23,040,000 bytes) fits with room.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{24} * 1024 * 1024;
// No command reads arguments nested more than a few levels deep.
inline constexpr int kMaxArgsDepth = 32;
// The longest command name is far shorter.
inline constexpr std::size_t kMaxCommandBytes = 128;

inline constexpr std::string_view kInvalidMessage = "invalid command message";
inline constexpr std::string_view kTooLarge = "command message too large (the limit is 25165824 bytes)";
inline constexpr std::string_view kTooDeep = "command arguments nested too deeply (the limit is 32 levels)";
static_assert(kMaxMessageBytes == 25165824 && kMaxArgsDepth == 32, "the error texts name the limits");

struct Envelope {
    std::uint64_t document = 0;
    std::string_view page_url;
    std::string_view request;
};

// Checks the size and splits a message into its parts; the views point
// into `message`.
Result<Envelope> read_envelope(std::string_view message);

// The page's call number, read from the start of the request without
// reading anything else, so that every message can be answered (even one
// that is too large or cannot be read); null when there is none.
nlohmann::json message_id(std::string_view message);

// The request with its arguments still unread: `args` views the text of
// their value (empty when the request has none).
struct Request {
    std::string command;
    std::string_view args;
};

// The request as the page's invoke function writes it, and nothing else:
// {"id":N,"cmd":NAME} with an optional ,"args":VALUE before the closing brace.
Result<Request> read_request(std::string_view request);

// The arguments as JSON; their depth is bounded before they are parsed.
// Absent arguments read as null.
Result<nlohmann::json> read_args(const Request& request);

// The arguments with one top-level array member, `bytes_key`, read
// straight into bytes (a raster of millions of grey levels, for which a JSON
// document would cost a second to build and free). When that member is not
// an array of integers 0 to 255 written plainly, or its key is written with
// escapes or twice, everything is read as read_args does and `bytes` is
// absent, so the command's own reader sees (and refuses) the value.
struct ArgsWithBytes {
    nlohmann::json args;
    std::optional<std::vector<std::uint8_t>> bytes;
};
Result<ArgsWithBytes> read_args_with_bytes(const Request& request, std::string_view bytes_key);

}  // namespace zavo::bridge
