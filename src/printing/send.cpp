#include "printing/send.h"

#include "printing/escpos.h"
#include "printing/system_send.h"

namespace zavo::printing {

async::Task<Result<void>> send(const Target& target, Raster raster, const NetworkLimits& limits) {
    if (target.host.empty()) {
        auto job = send_to_system(target, std::move(raster), check, escpos);
        co_return co_await std::move(job);
    }
    // Encoded once for all copies; a raster that fails the check sends nothing.
    const auto stream = ZAVO_CO_TRY(escpos(raster));
    // Every copy delivered, or the first failure.
    co_return co_await send_network(target, stream, limits);
}

}  // namespace zavo::printing
