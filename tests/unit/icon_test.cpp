// The default window icon is a 32 x 32 RGBA image (4,096 bytes of pixels).
#include "manifest/icon.h"

#include <gtest/gtest.h>

namespace zavo::manifest {
namespace {

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(WindowIcon, IsA32By32RgbaPng) {
    std::string_view png = window_icon_png();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(png, 16), 32u);      // width
    EXPECT_EQ(big_endian(png, 20), 32u);      // height
    EXPECT_EQ(static_cast<int>(png[24]), 8);  // bits per channel
    EXPECT_EQ(static_cast<int>(png[25]), 6);  // colour type: RGBA
}

}  // namespace
}  // namespace zavo::manifest
