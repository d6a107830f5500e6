#pragma once
// The send step of a print job: a rendered raster to its target, run while
// the job holds that printer's lock.
#include "config/config.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "printing/network.h"
#include "printing/raster.h"

namespace zavo::printing {

// A target with a host: the ESC/POS stream, encoded once, to every copy over
// TCP. Without a host: a queue of the system's print service.
async::Task<Result<void>> send(const Target& target, Raster raster, const NetworkLimits& limits);

}  // namespace zavo::printing
