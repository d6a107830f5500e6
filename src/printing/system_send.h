#pragma once
// The system-printer branch of sending a rendered receipt: every copy of one
// job runs as one piece of work on the blocking pool while the caller's
// coroutine waits without holding a runtime thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "config/config.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "printing/raster.h"
#include "printing/system_print.h"

namespace zavo::printing {

// Turns a raster into the printer's own bytes (it checks the raster first).
using RasterEncoder = std::function<Result<std::vector<std::uint8_t>>(const Raster&)>;

// Prints `target.copies` copies on the queue `target.name`, one lp job per
// copy: in raw mode the bytes of `encode`, built once before the first copy;
// else the raster as an image, checked by `check` before each copy. The
// first failure ends the job (earlier copies stay printed). A job that fails
// to complete gives the runtime's failed-task text.
async::Task<Result<void>> send_to_system(Target target, Raster raster, RasterCheck check, RasterEncoder encode,
                                         std::chrono::milliseconds limit = kToolLimit);

}  // namespace zavo::printing
