#include "printing/system/submit.h"

#include <utility>

#include "platform/async/run_blocking.h"
#include "platform/codec/png.h"
#include "platform/os/child_process.h"

namespace zavo::printing {
namespace {

// Runs lp on one document; `mode` is its "-o" option. Its output is not
// read: only the exit status says whether the service took the job.
Result<void> submit(const std::string& name, std::string_view mode, std::string document,
                    std::chrono::milliseconds limit) {
    os::ToolRun run{.program = std::string(kLp),
                    .arguments = {"-d", name, "-t", std::string(kJobTitle), "-o", std::string(mode)},
                    .input = std::move(document),
                    .capture_output = false};
    run.time_limit = limit;
    const os::ToolOutcome outcome = ZAVO_TRY(os::run_tool(run));
    if (outcome.timed_out) return fail(std::string(kToolTimedOut));
    if (!outcome.succeeded()) return fail(std::string(kPrinterRejected));
    return {};
}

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

Result<void> send_system(const std::string& name, const Raster& raster, const RasterCheck& check,
                         std::chrono::milliseconds limit) {
    // A sound raster, on a queue that still exists.
    ZAVO_TRY(check(raster));
    ZAVO_TRY(ensure_installed(name, limit));
    // Black or white by the same threshold as the printer's own raster
    // mode, so both modes print the same dots.
    std::vector<std::uint8_t> mapped(raster.pixels.size());
    for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i] = raster.pixels[i] < kDarkBelow ? 0 : 255;
    // The image, then the job.
    std::string document = ZAVO_TRY(codec::encode_grey_png(raster.width, raster.height, mapped));
    return submit(name, "fit-to-page", std::move(document), limit);
}

Result<void> send_system_raw(const std::string& name, const std::string& bytes, std::chrono::milliseconds limit) {
    ZAVO_TRY(ensure_installed(name, limit));
    return submit(name, "raw", bytes, limit);
}

}  // namespace zavo::printing
