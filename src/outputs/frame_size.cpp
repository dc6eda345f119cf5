/*
 * Reads frame sizes written as text and fits them to the grid's proportion. All proportions go
 * through scaled(), in 64-bit whole numbers, so rounding is the same everywhere and no floating
 * point is involved. gridFrameSize works out or checks the frame's size, while letterboxArea gives
 * the largest area of the grid's proportion inside a frame that may have another one.
 */
#include "nebrix/outputs/frame_size.hpp"

#include <algorithm>
#include <cstdint>

namespace nebrix {

namespace {

// 1 to kMaxFrameSide in decimal digits; "" when allowed gives 0.
bool side(const std::string& digits, int& value, bool allowEmpty) {
    // A 0 with a true result can only mean a side left out, since a typed 0 fails the range check
    // below.
    if (digits.empty()) {
        value = 0;
        return allowEmpty;
    }
    // Five digits at most keep stoi from overflowing, and it sees digits only, so it cannot throw.
    if (digits.size() > 5) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    value = std::stoi(digits);
    return value >= 1 && value <= kMaxFrameSide;
}

// a * b / c rounded to the nearest whole number, halves up.
std::int64_t scaled(std::int64_t a, std::int64_t b, std::int64_t c) { return (2 * a * b + c) / (2 * c); }

}  // namespace

bool parseFrameSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    // Both sides must be there: 640x and x480 are refused. In 640x480x2 the second part is 480x2,
    // which fails on its x.
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    return side(text.substr(0, x), width, false) && side(text.substr(x + 1), height, false);
}

void letterboxArea(GridSize grid, int width, int height, int& areaWidth, int& areaHeight) {
    areaWidth = width;
    areaHeight = height;
    if (grid.width <= 0 || grid.height <= 0) return;
    // Compares width / grid.width with height / grid.height by cross-multiplying, so nothing is
    // rounded. A 16x9 grid in 1000x1000 has 9000 <= 16000: the width is filled and the height
    // becomes 563. The clamp keeps a very flat grid, such as 1000x1 in 100x100, from rounding to 0
    // pixels.
    if (std::int64_t{width} * grid.height <= std::int64_t{height} * grid.width)
        areaHeight = static_cast<int>(std::clamp<std::int64_t>(scaled(width, grid.height, grid.width), 1, height));
    else
        areaWidth = static_cast<int>(std::clamp<std::int64_t>(scaled(height, grid.width, grid.height), 1, width));
}

std::optional<std::string> gridFrameSize(const std::string& text, bool given, GridSize grid, int& width, int& height,
                                         bool letterbox) {
    // Both sides of the grid must be above 0 from here on, as they serve as divisors.
    const std::string proportion = std::to_string(grid.width) + "x" + std::to_string(grid.height);
    if (!given) {
        // The longer side as long as a square grid's default frame.
        if (grid.width >= grid.height) {
            width = kDefaultFrameSide;
            height = static_cast<int>(std::max<std::int64_t>(1, scaled(kDefaultFrameSide, grid.height, grid.width)));
        } else {
            height = kDefaultFrameSide;
            width = static_cast<int>(std::max<std::int64_t>(1, scaled(kDefaultFrameSide, grid.width, grid.height)));
        }
        return std::nullopt;
    }
    const std::size_t x = text.find_first_of("xX");
    // The length test refuses a lone x, so at most one side is 0 after this.
    const bool ok = x != std::string::npos && text.size() > 1 && side(text.substr(0, x), width, true) &&
                    side(text.substr(x + 1), height, true);
    if (!ok)
        return "--size must be WxH, Wx or xH with each side 1 to " + std::to_string(kMaxFrameSide) + " (got '" + text +
               "').";
    // One side given: the other from the grid's proportion.
    if (height == 0) {
        // For 1000x on a 16x9 grid: (2 * 1000 * 9 + 16) / 32 = 563. The result stays in 64 bits
        // until it is known to be within the limit, since a narrow, tall grid can make it very
        // large.
        const std::int64_t h = std::max<std::int64_t>(1, scaled(width, grid.height, grid.width));
        if (h > kMaxFrameSide)
            return "--size " + text + " on the grid " + proportion + " would be " + std::to_string(width) + "x" +
                   std::to_string(h) + ", more than " + std::to_string(kMaxFrameSide) + " pixels high.";
        height = static_cast<int>(h);
        return std::nullopt;
    }
    if (width == 0) {
        const std::int64_t w = std::max<std::int64_t>(1, scaled(height, grid.width, grid.height));
        if (w > kMaxFrameSide)
            return "--size " + text + " on the grid " + proportion + " would be " + std::to_string(w) + "x" +
                   std::to_string(height) + ", more than " + std::to_string(kMaxFrameSide) + " pixels wide.";
        width = static_cast<int>(w);
        return std::nullopt;
    }
    // Both: the grid's proportion to the pixel, either side rounded from
    // the other (1920x1080 on 480x270, 1000x563 on 16x9).
    const bool inProportion = scaled(width, grid.height, grid.width) == height ||
                              scaled(height, grid.width, grid.height) == width;
    // Both directions are tried because rounding can break one of them: 563x1000 on 9x16 gives a
    // height of 1001 from the width, but a width of 563 from the height. With letterbox any
    // proportion passes and the sides stay as typed.
    if (!inProportion && !letterbox)
        return "--size " + text + " is not the grid's proportion (" + proportion + "), and frames show square cells; " +
               "give one side (--size " + std::to_string(width) + "x or --size x" + std::to_string(height) +
               ") and the other follows, or --fit contain to letterbox the grid in it.";
    return std::nullopt;
}

}  // namespace nebrix
