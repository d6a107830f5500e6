#include "platform/codec/png.h"

#include <png.h>

#include <limits>

namespace zavo::codec {
namespace {

// libpng's simplified interface: no setjmp in our code, errors come back as
// a return value with the message in the image record.
struct Image {
    png_image image{};
    Image(std::uint32_t width, std::uint32_t height) {
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = PNG_FORMAT_GRAY;
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { png_image_free(&image); }

    std::string message() const { return image.message[0] != '\0' ? image.message : "PNG encoding failed"; }
};

}  // namespace

Result<std::string> encode_grey_png(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels) {
    // libpng reads width x height bytes whatever the span holds.
    if (width == 0 || height == 0 || pixels.size() / width != height || pixels.size() % width != 0 ||
        width > static_cast<std::uint32_t>(std::numeric_limits<png_int_32>::max()))
        return fail("Invalid image dimensions");

    // The size first, then the file itself into a buffer of that size.
    Image sizing(width, height);
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&sizing.image, nullptr, &bytes, 0, pixels.data(), 0, nullptr))
        return fail(sizing.message());
    std::string out(bytes, '\0');
    Image writing(width, height);
    if (!png_image_write_to_memory(&writing.image, out.data(), &bytes, 0, pixels.data(), 0, nullptr))
        return fail(writing.message());
    out.resize(bytes);
    return out;
}

}  // namespace zavo::codec
