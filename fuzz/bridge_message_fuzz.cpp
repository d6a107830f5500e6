// The reader of command bridge messages, which come from web pages: any
// bytes are read or refused with one of its texts; arguments that it reads
// never nest deeper than its bound, and arguments within the bound that a
// JSON parser accepts are read (its scan for their end and depth never
// refuses valid JSON); the fast path for a raster's pixels agrees with it.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/bridge/message.h"

namespace {

using namespace zavo::bridge;

// Levels of arrays and objects, counted without recursion.
int depth_of(const nlohmann::json& root) {
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> stack{{&root, root.is_structured() ? 1 : 0}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (value->is_structured())
            for (const auto& child : *value) stack.push_back({&child, child.is_structured() ? depth + 1 : depth});
    }
    return deepest;
}

bool one_of_the_texts(const std::string& error) {
    return error == kInvalidMessage || error == kTooLarge || error == kTooDeep;
}

// The fast path for a raster's pixels reads exactly what read_args reads.
void check_bytes_path(const Request& request, const zavo::Result<nlohmann::json>& args) {
    auto fast = read_args_with_bytes(request, "pixels");
    FUZZ_CHECK(fast.ok() == args.ok());
    if (!fast) {
        FUZZ_CHECK(fast.error() == args.error());
        return;
    }
    nlohmann::json expected = args.value();
    if (fast->bytes) {
        FUZZ_CHECK(expected.is_object() && expected.contains("pixels"));
        FUZZ_CHECK(expected["pixels"] == nlohmann::json(*fast->bytes));
        expected.erase("pixels");
    }
    FUZZ_CHECK(fast->args == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)message_id(message);
    auto envelope = read_envelope(message);
    if (!envelope) {
        FUZZ_CHECK(one_of_the_texts(envelope.error()));
        return 0;
    }
    auto request = read_request(envelope->request);
    if (!request) {
        FUZZ_CHECK(request.error() == kInvalidMessage);
        return 0;
    }
    FUZZ_CHECK(request->command.size() <= kMaxCommandBytes);
    auto args = read_args(request.value());
    check_bytes_path(request.value(), args);
    const auto parsed = nlohmann::json::parse(request->args, nullptr, /*allow_exceptions=*/false);
    if (args) {
        FUZZ_CHECK(!request->args.empty() || args->is_null());
        FUZZ_CHECK(depth_of(args.value()) <= kMaxArgsDepth);
    } else {
        FUZZ_CHECK(one_of_the_texts(args.error()));
        // The parser takes a NUL byte for the end of its input; JSON has none.
        const bool has_nul = request->args.find('\0') != std::string_view::npos;
        FUZZ_CHECK(parsed.is_discarded() || depth_of(parsed) > kMaxArgsDepth || has_nul);
    }
    return 0;
}
