#include "printing/escpos.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zavo::printing {
namespace {

constexpr std::array<std::uint8_t, 5> kStart = {0x1B, 0x40, 0x1B, 0x61, 0x00};            // ESC @, ESC a 0
constexpr std::array<std::uint8_t, 7> kEnd = {0x1B, 0x64, 0x03, 0x1D, 0x56, 0x42, 0x00};  // ESC d 3, GS V 66 0
constexpr std::size_t kBandHeader = 8;

std::uint32_t band_count(std::uint32_t height) { return (height + kBandRows - 1) / kBandRows; }

// Bit i of a byte moved to bit 7 - i.
constexpr std::array<std::uint8_t, 256> make_reversed() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kReversed = make_reversed();

#if defined(__SSE2__)
// 0xFF in each lane whose grey level is below 160 (unsigned: min(g, 159) == g).
__m128i dark_lanes(const std::uint8_t* pixels) {
    const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    return _mm_cmpeq_epi8(_mm_min_epu8(grey, _mm_set1_epi8(static_cast<char>(kDarkBelow - 1))), grey);
}
#endif

// Dark pixels among the first `size`, counted until at least `enough` are
// found. Sixteen at a time: a test per pixel would make a nearly white
// receipt cost six copies of its pixels.
std::size_t count_dark(const std::uint8_t* pixels, std::size_t size, std::size_t enough) {
    std::size_t count = 0;
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (at + 16 <= size && count < enough) {
        // Up to 255 steps per byte lane before the lanes are summed.
        __m128i lanes = zero;
        for (int step = 0; step < 255 && at + 16 <= size; ++step, at += 16)
            lanes = _mm_sub_epi8(lanes, dark_lanes(pixels + at));
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; at < size && count < enough; ++at) count += pixels[at] < kDarkBelow ? 1 : 0;
    return count;
}

// One row: byte k holds pixels 8k..8k+7, the leftmost in the top bit, 1 for
// a dark pixel. Valid widths are multiples of 16.
void pack_row(const std::uint8_t* pixels, std::uint32_t width, std::uint8_t* out) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(dark_lanes(pixels + x)));  // pixel i in bit i
        *out++ = kReversed[mask & 0xFF];
        *out++ = kReversed[mask >> 8];
    }
#endif
    for (; x < width; x += 8) {
        std::uint8_t byte = 0;
        for (std::uint32_t i = 0; i < 8; ++i)
            byte |= static_cast<std::uint8_t>((pixels[x + i] < kDarkBelow) << (7 - i));
        *out++ = byte;
    }
}

std::uint8_t* put(std::uint8_t* out, std::span<const std::uint8_t> bytes) {
    std::memcpy(out, bytes.data(), bytes.size());
    return out + bytes.size();
}

}  // namespace

std::uint16_t dot_width(std::uint16_t paper_mm) { return paper_mm == 58 ? 384 : 576; }

Result<void> check(const Raster& raster) {
    // Dimensions, even for a blank image.
    const bool width_ok = raster.width == 384 || raster.width == 576;
    const bool height_ok = raster.height >= 1 && raster.height <= kMaxRows;
    if (!width_ok || !height_ok || raster.pixels.size() != static_cast<std::size_t>(raster.width) * raster.height) {
        return fail(std::string(kInvalidDimensions));
    }
    // Enough ink: one pass, ended once the count is reached.
    if (count_dark(raster.pixels.data(), raster.pixels.size(), kMinDarkPixels) >= kMinDarkPixels) return {};
    return fail(std::string(kBlankReceipt));
}

std::size_t escpos_size(std::uint32_t width, std::uint32_t height) {
    return kStart.size() + kBandHeader * band_count(height) + static_cast<std::size_t>(height) * (width / 8) +
           kEnd.size();
}

Result<std::vector<std::uint8_t>> escpos(const Raster& raster) {
    // Only a raster that passes the check is encoded.
    ZAVO_TRY(check(raster));
    const std::uint32_t row_bytes = raster.width / 8;
    std::vector<std::uint8_t> stream(escpos_size(raster.width, raster.height));
    // Initialise, left justification.
    std::uint8_t* out = put(stream.data(), kStart);
    // Bands of 256 rows, the last one with the rest.
    for (std::uint32_t top = 0; top < raster.height; top += kBandRows) {
        const std::uint32_t rows = std::min(kBandRows, raster.height - top);
        const std::array<std::uint8_t, kBandHeader> header = {0x1D,
                                                              0x76,
                                                              0x30,
                                                              0x00,
                                                              static_cast<std::uint8_t>(row_bytes & 0xFF),
                                                              static_cast<std::uint8_t>(row_bytes >> 8),
                                                              static_cast<std::uint8_t>(rows & 0xFF),
                                                              static_cast<std::uint8_t>(rows >> 8)};
        out = put(out, header);
        const std::uint8_t* pixels = raster.pixels.data() + static_cast<std::size_t>(top) * raster.width;
        for (std::uint32_t row = 0; row < rows; ++row, pixels += raster.width, out += row_bytes) {
            pack_row(pixels, raster.width, out);
        }
    }
    // Feed and cut.
    put(out, kEnd);
    return stream;
}

}  // namespace zavo::printing
