// The reader of "auto-print-attempts.json" and the cleaning of page texts:
// any bytes give at most 30 records that survive a save and a reload, and
// cleaned texts are short, well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attempts/attempts.h"
#include "fuzz_check.h"
#include "platform/codec/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto list = attempts::parse_list(bytes);
    FUZZ_CHECK(list.size() <= attempts::kMaxRecords);
    FUZZ_CHECK(attempts::parse_list(attempts::serialize(list)) == list);

    const std::string label = attempts::clean_label(bytes);
    FUZZ_CHECK(label.size() <= attempts::kMaxLabelChars);
    const std::string detail = attempts::clean_detail(bytes);
    FUZZ_CHECK(codec::utf8_valid(detail));
    FUZZ_CHECK(detail.size() <= 4 * attempts::kMaxDetailChars);
    FUZZ_CHECK(detail == codec::utf8_trim(detail));
    return 0;
}
