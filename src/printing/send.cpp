#include "printing/send.h"

#include "printing/escpos.h"

namespace zavo::printing {

Task<Result<void>> send(const Target& target, Raster raster, const NetworkLimits& limits) {
    if (target.host.empty()) co_return co_await send_system_target(target, std::move(raster));
    // 1. Encoded once for all copies; a raster that fails the check sends nothing.
    const auto stream = ZAVO_CO_TRY(escpos(raster));
    // 2-3. Every copy delivered, or the first failure.
    co_return co_await send_network(target, stream, limits);
}

}  // namespace zavo::printing
