// The lenient reading of "settings.json": any bytes give settings that pass
// validation, and those settings, once saved, read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavo;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const config::Repaired repaired = config::repair(bytes);
    FUZZ_CHECK(repaired.config.validate().ok());

    const config::Repaired again = config::repair(config::to_pretty(repaired.config));
    FUZZ_CHECK(!again.changed);
    FUZZ_CHECK(again.config == repaired.config);
    return 0;
}
