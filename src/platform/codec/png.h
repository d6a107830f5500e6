#pragma once
// PNG encoding of grey images, for documents handed to the print service.
#include <cstdint>
#include <span>
#include <string>

#include "platform/result.h"

namespace zavo::codec {

// A PNG file (8-bit greyscale, not interlaced) of `width` x `height` grey
// levels given row by row, as bytes. Fails with the encoder's text, or when
// `pixels` does not hold exactly width x height values.
Result<std::string> encode_grey_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace zavo::codec
