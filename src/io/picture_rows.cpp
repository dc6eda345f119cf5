#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    if (width <= 0 || height <= 0) return "the picture has no pixels (" + dimensions(int(width), int(height)) + ")";
    if (width * height > maxPixels)
        return "the picture is " + dimensions(int(width), int(height)) + " pixels; at most " +
               std::to_string(maxPixels) + " pixels are accepted";
    return std::nullopt;
}

}  // namespace nebrix
