/*
 * Decodes a Brotli stream in one call into a string preallocated at the expected size.
 */
#include "platform/codec/brotli.h"

#include <brotli/decode.h>

namespace zavo::codec {

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t length, std::size_t size) {
    std::string body(size, '\0');
    // The decoder overwrites this with the count it wrote, so a shorter output fails the size
    // check.
    std::size_t decoded = body.size();
    auto result = BrotliDecoderDecompress(length, data, &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) return std::nullopt;
    return body;
}

}  // namespace zavo::codec
