// The raster check and the ESC/POS stream, against the stream layout of
// thermal receipt printers: ESC @, ESC a 0, GS v 0 bands of up to 256 rows,
// ESC d 3, GS V 66 0.
#include "printing/escpos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavo::printing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A white raster with `dark` pixels of grey 0 at the end of the image.
Raster with_dark(std::uint32_t width, std::uint32_t height, std::size_t dark, std::size_t size) {
    Raster raster{width, height, Bytes(size, 255)};
    for (std::size_t i = 0; i < dark && i < size; ++i) raster.pixels[size - 1 - i] = 0;
    return raster;
}
Raster with_dark(std::uint32_t width, std::uint32_t height, std::size_t dark) {
    return with_dark(width, height, dark, std::size_t{width} * height);
}

// `dark` pixels of grey 159 spread evenly over a 576 x 10,000 raster.
Raster spread_dark(std::size_t dark) {
    Raster raster{576, 10'000, Bytes(5'760'000, 255)};
    for (std::size_t i = 0; i < dark; ++i) raster.pixels[i * 287'999 + 7] = 159;
    return raster;
}

TEST(RasterCheck, DimensionsComeBeforeInkAndInkNeedsTwentyDarkPixels) {
    Raster nineteen_and_159 = with_dark(384, 1, 19);
    nineteen_and_159.pixels[0] = 159;
    Raster nineteen_and_160 = with_dark(384, 1, 19);
    nineteen_and_160.pixels[0] = 160;
    struct Row {
        const char* name;
        Raster raster;
        const char* error;  // nullptr: accepted
    };
    const std::vector<Row> rows = {
        {"384 x 1 with 20 dark", with_dark(384, 1, 20), nullptr},
        {"576 x 1 with 20 dark", with_dark(576, 1, 20), nullptr},
        {"576 x 10,000", with_dark(576, 10'000, 20), nullptr},
        {"width 577", with_dark(577, 1, 100), "Invalid receipt dimensions"},
        {"width 0", with_dark(0, 1, 0), "Invalid receipt dimensions"},
        {"height 0", with_dark(384, 0, 0), "Invalid receipt dimensions"},
        {"height 10,001", with_dark(576, 10'001, 100), "Invalid receipt dimensions"},
        {"one byte short", with_dark(384, 2, 100, 767), "Invalid receipt dimensions"},
        {"one byte over", with_dark(384, 2, 100, 769), "Invalid receipt dimensions"},
        {"blank with a bad width", with_dark(383, 1, 0), "Invalid receipt dimensions"},
        {"white", with_dark(576, 3, 0), "Blank receipt"},
        {"19 dark", with_dark(384, 1, 19), "Blank receipt"},
        {"19 dark and one of 159", nineteen_and_159, nullptr},
        {"19 dark and one of 160", nineteen_and_160, "Blank receipt"},
        {"20 dark spread over the image", spread_dark(20), nullptr},
        {"19 dark spread over the image", spread_dark(19), "Blank receipt"},
    };
    for (const Row& row : rows) {
        const Result<void> checked = check(row.raster);
        const Result<Bytes> encoded = escpos(row.raster);
        if (row.error) {
            ASSERT_FALSE(checked) << row.name;
            EXPECT_EQ(checked.error(), row.error) << row.name;
            ASSERT_FALSE(encoded) << row.name;
            EXPECT_EQ(encoded.error(), row.error) << row.name;
        } else {
            EXPECT_TRUE(checked) << row.name << ": " << checked.error();
            EXPECT_TRUE(encoded) << row.name;
        }
    }
}

// The whole stream of one 384-dot row, byte by byte: 21 dark pixels (the
// last of grey 159), then one of 160 and white.
TEST(Escpos, OneRowStreamIsTheLayoutByteForByte) {
    Raster raster{384, 1, Bytes(384, 255)};
    for (int x = 0; x < 20; ++x) raster.pixels[x] = 0;
    raster.pixels[20] = 159;
    raster.pixels[21] = 160;
    Bytes expected = {0x1B, 0x40, 0x1B, 0x61, 0x00,                    // ESC @, ESC a 0
                      0x1D, 0x76, 0x30, 0x00, 0x30, 0x00, 0x01, 0x00,  // GS v 0, m 0, 48 bytes, 1 row
                      0xFF, 0xFF, 0xF8};
    expected.resize(expected.size() + 45, 0x00);
    expected.insert(expected.end(), {0x1B, 0x64, 0x03, 0x1D, 0x56, 0x42, 0x00});  // ESC d 3, GS V 66 0
    const Result<Bytes> stream = escpos(raster);
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream.value(), expected);
    EXPECT_EQ(stream->size(), 68u);
}

struct Band {
    unsigned row_bytes, rows;
    bool operator==(const Band&) const = default;
};

// Walks the band headers the way a printer does; the stream must be exactly
// start, bands, end.
std::vector<Band> bands_of(const Bytes& stream) {
    std::vector<Band> bands;
    std::size_t at = 5;
    while (at + 7 < stream.size()) {
        EXPECT_EQ(Bytes(stream.begin() + at, stream.begin() + at + 4), (Bytes{0x1D, 0x76, 0x30, 0x00})) << at;
        const Band band{stream[at + 4] + 256u * stream[at + 5], stream[at + 6] + 256u * stream[at + 7]};
        bands.push_back(band);
        at += 8 + std::size_t{band.row_bytes} * band.rows;
    }
    EXPECT_EQ(at + 7, stream.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 5), (Bytes{0x1B, 0x40, 0x1B, 0x61, 0x00}));
    EXPECT_EQ(Bytes(stream.end() - 7, stream.end()), (Bytes{0x1B, 0x64, 0x03, 0x1D, 0x56, 0x42, 0x00}));
    return bands;
}

TEST(Escpos, RowsAreCutIntoBandsOf256) {
    std::vector<Band> forty(39, Band{72, 256});
    forty.push_back({72, 16});
    struct Row {
        std::uint32_t width, height;
        std::vector<Band> bands;
        std::size_t size;
    };
    const std::vector<Row> rows = {
        {384, 1, {{48, 1}}, 68},
        {576, 256, {{72, 256}}, 5 + 8 + 256 * 72 + 7},
        {576, 257, {{72, 256}, {72, 1}}, 5 + 16 + 257 * 72 + 7},
        {384, 512, {{48, 256}, {48, 256}}, 5 + 16 + 512 * 48 + 7},
        {576, 10'000, forty, 720'332},  // the largest stream
    };
    for (const Row& row : rows) {
        const Result<Bytes> stream = escpos(with_dark(row.width, row.height, 20));
        ASSERT_TRUE(stream) << row.width << "x" << row.height;
        EXPECT_EQ(stream->size(), row.size) << row.width << "x" << row.height;
        EXPECT_EQ(escpos_size(row.width, row.height), row.size);
        EXPECT_EQ(bands_of(stream.value()), row.bands) << row.width << "x" << row.height;
    }
}

// Every grey level in every bit position, on both widths: byte k of a row
// holds pixels 8k..8k+7, leftmost in the top bit, 1 below 160.
TEST(Escpos, DataBitsFollowTheThresholdLeftmostPixelFirst) {
    for (std::uint32_t width : {384u, 576u}) {
        const std::uint32_t height = 300;
        Raster raster{width, height, Bytes(std::size_t{width} * height)};
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                raster.pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(x * 37 + y * 11);
        const Result<Bytes> stream = escpos(raster);
        ASSERT_TRUE(stream);
        for (std::uint32_t y = 0; y < height; ++y) {
            // Second band after 256 rows: one more 8-byte header.
            const std::size_t row_at = 5 + 8 * (y / 256 + 1) + std::size_t{y} * (width / 8);
            for (std::uint32_t k = 0; k < width / 8; ++k) {
                unsigned expected = 0;
                for (unsigned i = 0; i < 8; ++i)
                    if (raster.pixels[std::size_t{y} * width + 8 * k + i] < 160) expected |= 0x80u >> i;
                ASSERT_EQ(stream.value()[row_at + k], expected) << "width " << width << " row " << y << " byte " << k;
            }
        }
    }
}

TEST(Escpos, OneDarkPixelThenSevenLightIs0x80) {
    Raster raster = with_dark(384, 2, 20);
    raster.pixels[0] = 0;
    const Result<Bytes> stream = escpos(raster);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream.value()[13], 0x80);
}

}  // namespace
}  // namespace zavo::printing
