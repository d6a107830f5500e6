#pragma once
// Receipts through the system's print service with lp, one job per copy: as
// a black-and-white PNG scaled to the page, or as printer bytes passed
// through untouched.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "printing/escpos.h"
#include "printing/system/queues.h"

namespace zavo::printing {

inline constexpr std::string_view kLp = "/usr/bin/lp";
// The job title; the hidden receipt windows carry the same text.
inline constexpr std::string_view kJobTitle = "ZAVO receipt";
inline constexpr std::string_view kPrinterRejected = "System printer rejected the receipt";

// The sanity test every raster passes before it is printed in any mode.
using RasterCheck = std::function<Result<void>(const Raster&)>;
// Turns a raster into the printer's own bytes (it checks the raster first).
using RasterEncoder = std::function<Result<std::vector<std::uint8_t>>(const Raster&)>;

// Prints `target.copies` copies on the queue `target.name`, one lp job per
// copy: in raw mode the bytes of `encode`, built once before the first copy;
// else the raster as an image, checked by `check` before each copy. The
// first failure ends the job (earlier copies stay printed). Every copy runs
// as one piece of work on the blocking pool while the caller's coroutine
// waits without holding a runtime thread; a job that fails to complete
// gives the runtime's failed-task text.
async::Task<Result<void>> send_to_system(Target target, Raster raster, RasterCheck check, RasterEncoder encode,
                                         std::chrono::milliseconds limit = kToolLimit);

// One copy, blocking while the tools run (blocking pool only): checks the
// raster, makes sure the queue is still there, and submits the raster as an
// 8-bit greyscale PNG of pure black (0) and white (255).
Result<void> send_system(const std::string& name, const Raster& raster, const RasterCheck& check,
                         std::chrono::milliseconds limit = kToolLimit);

// One copy in raw mode, blocking likewise: makes sure the queue is still
// there and submits `bytes`.
Result<void> send_system_raw(const std::string& name, const std::string& bytes,
                             std::chrono::milliseconds limit = kToolLimit);

}  // namespace zavo::printing
