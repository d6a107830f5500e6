#pragma once
// The default window icon: the logo's emblem at 32 x 32, RGBA, as a PNG file.
#include <string_view>

namespace zavo::manifest {

std::string_view window_icon_png();

}  // namespace zavo::manifest
