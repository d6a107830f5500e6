#pragma once
// One copy of a receipt through the system's print service with lp: as a
// black-and-white PNG scaled to the page, or as printer bytes passed
// through untouched. Blocks while the tools run: blocking pool only.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "printing/raster.h"
#include "printing/system_listing.h"

namespace zavo::printing {

inline constexpr std::string_view kLp = "/usr/bin/lp";
// The job title; the hidden receipt windows carry the same text.
inline constexpr std::string_view kJobTitle = "ZAVO receipt";
inline constexpr std::string_view kPrinterRejected = "System printer rejected the receipt";

// The sanity test every raster passes before it is printed in any mode.
using RasterCheck = std::function<Result<void>(const Raster&)>;

// Checks the raster, makes sure the queue is still there, and submits the
// raster as an 8-bit greyscale PNG of pure black (0) and white (255).
Result<void> send_system(const std::string& name, const Raster& raster, const RasterCheck& check,
                         std::chrono::milliseconds limit = kToolLimit);

// Makes sure the queue is still there and submits `bytes` in raw mode.
Result<void> send_system_raw(const std::string& name, const std::string& bytes,
                             std::chrono::milliseconds limit = kToolLimit);

}  // namespace zavo::printing
