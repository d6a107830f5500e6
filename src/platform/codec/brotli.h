#pragma once
// Brotli decompression of bytes whose decompressed size is known.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zavo::codec {

// The decompressed bytes, or nothing when the input does not decompress to
// exactly `size` bytes.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t length, std::size_t size);

}  // namespace zavo::codec
