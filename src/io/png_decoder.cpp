// PNG pictures through libpng's simplified reader.
#include <png.h>

#include <vector>

#include "decoders.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    if (auto why = checkPixelCount(image.width, image.height, maxPixels)) return why;
    // The reader gives the whole picture at once, as 8-bit RGBA (4 bytes a
    // pixel); the grey levels are made from it a row at a time.
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    const std::size_t width = image.width;
    rows.begin(static_cast<int>(image.width), static_cast<int>(image.height));
    std::vector<double> levels(width);
    for (std::size_t y = 0; y < image.height; ++y) {
        const png_byte* p = &pixels[4 * width * y];
        for (std::size_t x = 0; x < width; ++x, p += 4) levels[x] = overBlack(luma(p[0], p[1], p[2]), p[3]);
        rows.row(levels.data());
    }
    return std::nullopt;
}

}  // namespace nebrix
