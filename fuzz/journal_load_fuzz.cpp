// The reader of "print-journal.json": any bytes give entries that, cleaned
// and pruned, are within the limits and survive a save and a reload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "journal/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavo;
    constexpr std::uint64_t kNow = 1'700'000'000'000;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    Journal journal{"unused", journal::parse_entries(bytes)};
    std::erase_if(journal.map, [](const auto& entry) { return !journal::valid_key(entry.first); });
    journal.prune(kNow);
    for (const auto& [key, time] : journal.map) FUZZ_CHECK(time > kNow || kNow - time < journal::kMaxAgeMs);

    FUZZ_CHECK(journal::parse_entries(journal::serialize(journal.map)) == journal.map);
    FUZZ_CHECK(journal::valid_device_id(journal::new_device_id()));
    return 0;
}
