// The PNG handed to the print service: the header the PNG standard lays
// down for 8-bit greyscale without interlace, the pixels as given, and no
// read past a pixel buffer of the wrong size.
#include "platform/codec/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace zavo::codec {
namespace {

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

std::vector<std::uint8_t> decode(const std::string& file, png_image& image) {
    image = png_image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, file.data(), file.size())) << image.message;
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    return pixels;
}

TEST(Png, WritesAnEightBitGreyImageOfTheGivenPixels) {
    std::vector<std::uint8_t> pixels(576 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
    Result<std::string> file = encode_grey_png(576, 3, pixels);
    ASSERT_TRUE(file.ok()) << file.error();
    // Signature, then IHDR: width, height, bit depth 8, colour type 0 (grey),
    // compression 0, filter 0, interlace 0.
    ASSERT_GT(file->size(), 33u);
    EXPECT_EQ(file->substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(file->substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian(*file, 16), 576u);
    EXPECT_EQ(big_endian(*file, 20), 3u);
    EXPECT_EQ(file->substr(24, 5), std::string("\x08\x00\x00\x00\x00", 5));
    png_image image;
    EXPECT_EQ(decode(*file, image), pixels);
}

TEST(Png, RefusesAPixelCountThatDoesNotMatch) {
    for (const auto& [width, height, count] :
         {std::tuple{576u, 3u, 576u * 2}, std::tuple{576u, 2u, 576u * 2 + 1}, std::tuple{0u, 2u, 0u},
          std::tuple{576u, 0u, 0u}, std::tuple{0x10000u, 0x10000u, 0u}}) {
        std::vector<std::uint8_t> given(count);
        EXPECT_FALSE(encode_grey_png(width, height, given).ok()) << width << "x" << height << " with " << count;
    }
}

}  // namespace
}  // namespace zavo::codec
