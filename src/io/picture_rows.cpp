#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    if (width <= 0 || height <= 0) return "the picture has no pixels (" + dimensions(width, height) + ")";
    // Each on its own first: two sides of 2^32 would overflow the product.
    if (width > maxPixels || height > maxPixels || width * height > maxPixels)
        return "the picture is " + dimensions(width, height) + " pixels; at most " +
               std::to_string(maxPixels) + " pixels are accepted";
    return std::nullopt;
}

}  // namespace nebrix
