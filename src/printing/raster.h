#pragma once
// A rendered receipt as it travels from the renderer to a printer.
#include <cstdint>
#include <vector>

namespace zavo::printing {

// One grey level per dot, 0 black to 255 white, rows from the top and each
// row from the left. `pixels` is meant to hold width x height bytes; the
// encoder checks that before anything is sent.
struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace zavo::printing
