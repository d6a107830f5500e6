#include "printing/system_print.h"

#include <vector>

#include "platform/codec/png.h"
#include "platform/os/child_process.h"
#include "printing/escpos.h"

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

}  // namespace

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
