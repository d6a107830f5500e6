#pragma once
// A rendered receipt and its ESC/POS raster stream: initialise, left
// justification, GS v 0 bands of at most 256 rows, feed three lines, partial
// cut. The same bytes go to network printers and, in raw mode, to system
// queues.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zavo::printing {

// A rendered receipt as it travels from the renderer to a printer: one grey
// level per dot, 0 black to 255 white, rows from the top and each row from
// the left. `pixels` is meant to hold width x height bytes; check() makes
// sure of that before anything is sent.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

inline constexpr std::string_view kInvalidDimensions = "Invalid receipt dimensions";
inline constexpr std::string_view kBlankReceipt = "Blank receipt";
// A grey level below this prints a dot.
inline constexpr std::uint8_t kDarkBelow = 160;
// Fewer dark dots than this is a receipt that rendered empty.
inline constexpr std::size_t kMinDarkPixels = 20;
inline constexpr std::uint32_t kMaxRows = 10'000;
inline constexpr std::uint32_t kBandRows = 256;

// Dots per row: 384 on 58 mm paper, 576 on anything else.
std::uint16_t dot_width(std::uint16_t paper_mm);

// Width 384 or 576, 1 to 10,000 rows, width x height pixels, then at least
// 20 dark pixels; the first rule broken gives its text.
Result<void> check(const Raster& raster);

// The stream for a raster that passes check(), built in one pass into one
// buffer; otherwise check()'s text.
Result<std::vector<std::uint8_t>> escpos(const Raster& raster);

// The stream's length for a valid raster: 5 + 8 x bands + height x width / 8 + 7.
std::size_t escpos_size(std::uint32_t width, std::uint32_t height);

}  // namespace zavo::printing
