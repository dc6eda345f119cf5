/*
 * Turns a grey or an RGB picture into a PNG in memory, then hands the finished bytes to
 * writeFileAtomically. A picture that cannot be encoded is reported before the path is touched.
 */
#include "nebrix/io/png_file.hpp"

#include <stb_image_write.h>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// pixels holds height rows from the top, each of width * components bytes with no padding between
// them, as the stride given to the encoder says.
std::optional<std::string> write(const std::string& path, int width, int height, int components,
                                 const unsigned char* pixels) {
    std::string bytes;
    // The encoder fails only on an empty picture or when out of memory.
    if (width <= 0 || height <= 0 ||
        stbi_write_png_to_func(append, &bytes, width, height, components, pixels, width * components) == 0)
        return "cannot encode the picture for " + path;
    return writeFileAtomically(path, bytes);
}

}  // namespace

std::optional<std::string> writePng(const std::string& path, const GreyPicture& p) {
    return write(path, p.width, p.height, 1, p.pixels.data());
}

std::optional<std::string> writePng(const std::string& path, const RgbPicture& p) {
    return write(path, p.width, p.height, 3, p.pixels.data());
}

}  // namespace nebrix
