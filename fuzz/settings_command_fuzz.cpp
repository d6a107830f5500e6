// The strict reader of the settings command argument: any JSON either is
// refused with a message or gives settings whose command form reads back to
// the same settings; validation and target resolution never fail hard.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavo;
    const auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    (void)config::read_kind(value);
    auto read = Config::from_command(value);
    if (!read) {
        FUZZ_CHECK(!read.error().empty());
        return 0;
    }
    const Config& config = read.value();
    const auto back = Config::from_command(nlohmann::json::parse(config::to_compact(config)));
    FUZZ_CHECK(back.ok() && back.value() == config);
    // Valid settings load back unchanged, except a port 0 beside an empty
    // host: validation accepts it, the loader takes the default port.
    if (config.validate() && config.receipt.printerPort != 0 && config.kitchen.printer.printerPort != 0) {
        const config::Repaired loaded = config::repair(config::to_pretty(config));
        FUZZ_CHECK(!loaded.changed && loaded.config == config);
    }
    (void)config.target(Kind::Kitchen);
    (void)config.target(Kind::Receipt);
    return 0;
}
