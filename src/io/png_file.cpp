#include "nebrix/io/png_file.hpp"

#include <stb_image_write.h>

#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

void append(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

std::string encode(int width, int height, int components, const unsigned char* pixels) {
    std::string bytes;
    if (width <= 0 || height <= 0) return bytes;
    if (stbi_write_png_to_func(append, &bytes, width, height, components, pixels,
                               width * components) == 0)
        bytes.clear();
    return bytes;
}

std::optional<std::string> write(const std::string& path, const std::string& bytes) {
    if (bytes.empty()) return "cannot encode the picture for " + path;
    return writeFileAtomically(path, bytes);
}

}  // namespace

std::string encodePng(const GreyPicture& p) { return encode(p.width, p.height, 1, p.pixels.data()); }
std::string encodePng(const RgbPicture& p) { return encode(p.width, p.height, 3, p.pixels.data()); }

std::optional<std::string> writePng(const std::string& path, const GreyPicture& picture) {
    return write(path, encodePng(picture));
}
std::optional<std::string> writePng(const std::string& path, const RgbPicture& picture) {
    return write(path, encodePng(picture));
}

}  // namespace nebrix
