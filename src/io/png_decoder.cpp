// PNG pictures through libpng's simplified reader.
#include <png.h>

#include <vector>

#include "decoders.hpp"
#include "nebrix/core/printable.hpp"

namespace nebrix {

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaPicture& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    struct Release {
        png_image* image;
        ~Release() { png_image_free(image); }
    } release{&image};
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    if (auto why = checkPixelCount(image.width, image.height, maxPixels)) return why;
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        return "cannot decode the PNG picture (" + printableAscii(image.message) + ")";
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.values.resize(std::size_t(image.width) * image.height);
    for (std::size_t k = 0; k < picture.values.size(); ++k) {
        const png_byte* p = &pixels[4 * k];
        picture.values[k] = overBlack(luma(p[0], p[1], p[2]), p[3]);
    }
    return std::nullopt;
}

}  // namespace nebrix
