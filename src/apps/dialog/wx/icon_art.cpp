#include "icon_art.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace nebrix {

// A puff of grey smoke on a dark blue tile, drifting into a star's outline:
// the program's theme at a glance, and legible at 16 px.
std::vector<std::uint8_t> iconRgba(int size) {
    if (size <= 0) return {};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    const double half = size / 2.0;
    std::size_t at = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = (x + 0.5 - half) / half;  // -1..1
            const double py = (y + 0.5 - half) / half;
            // Rounded tile.
            const double edge = std::pow(std::pow(std::abs(px), 6) + std::pow(std::abs(py), 6), 1.0 / 6);
            const unsigned char alpha = edge <= 0.98 ? 255 : 0;
            // Smoke: two soft blobs, bottom left, fading towards a five-point star.
            const double b1 = std::exp(-((px + 0.35) * (px + 0.35) + (py - 0.3) * (py - 0.3)) / 0.12);
            const double b2 = std::exp(-((px + 0.05) * (px + 0.05) + (py - 0.0) * (py - 0.0)) / 0.08);
            const double angle = std::atan2(py + 0.25, px - 0.35);
            const double radius = std::hypot(px - 0.35, py + 0.25);
            const double starRadius = 0.38 * (0.6 + 0.4 * std::cos(5 * angle));
            const double star = radius < starRadius ? 0.85 : 0.0;
            const double smoke = std::min(1.0, std::max({0.9 * b1, 0.8 * b2, star}));
            const double background = 0.35 - 0.15 * py;
            pixels[at++] = static_cast<unsigned char>(255 * (0.08 * (1 - smoke) + smoke * 0.95));
            pixels[at++] = static_cast<unsigned char>(255 * (0.12 * (1 - smoke) + smoke * 0.95));
            pixels[at++] = static_cast<unsigned char>(255 * (background * (1 - smoke) + smoke * 0.97));
            pixels[at++] = alpha;
        }
    }
    return pixels;
}

}  // namespace nebrix
