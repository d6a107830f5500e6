#include "printing/system_send.h"

#include <string>
#include <utility>

#include "platform/async/run_blocking.h"

namespace zavo::printing {
namespace {

Result<void> print_copies(const Target& target, const Raster& raster, const RasterCheck& check,
                          const RasterEncoder& encode, std::chrono::milliseconds limit) {
    // Raw mode: the stream once, for every copy; a bad raster prints nothing.
    std::string stream;
    if (target.raw) {
        const std::vector<std::uint8_t> bytes = ZAVO_TRY(encode(raster));
        stream.assign(bytes.begin(), bytes.end());
    }
    // One job of the service per copy; the first failure ends the loop.
    for (unsigned copy = 0; copy < target.copies; ++copy) {
        if (target.raw) {
            ZAVO_TRY(send_system_raw(target.name, stream, limit));
        } else {
            ZAVO_TRY(send_system(target.name, raster, check, limit));
        }
    }
    return {};
}

}  // namespace

async::Task<Result<void>> send_to_system(Target target, Raster raster, RasterCheck check, RasterEncoder encode,
                                         std::chrono::milliseconds limit) {
    auto job = async::run_blocking([target = std::move(target), raster = std::move(raster), check = std::move(check),
                                    encode = std::move(encode),
                                    limit] { return print_copies(target, raster, check, encode, limit); });
    co_return co_await std::move(job);
}

}  // namespace zavo::printing
