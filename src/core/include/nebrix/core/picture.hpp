#pragma once
// In-memory pictures the renderer draws into before they are encoded.
// Row 0 is the top row; pixels run left to right within a row.
#include <cstdint>
#include <vector>

namespace nebrix {

struct GreyPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height

    GreyPicture() = default;
    GreyPicture(int w, int h, std::uint8_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), fill) {}
    std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3, r g b

    RgbPicture() = default;
    RgbPicture(int w, int h, Colour fill)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
        for (std::size_t k = 0; k < pixels.size(); k += 3) {
            pixels[k] = fill.r;
            pixels[k + 1] = fill.g;
            pixels[k + 2] = fill.b;
        }
    }
    // Ignores points outside the picture, so drawing code need not clip.
    void set(int x, int y, Colour c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const std::size_t k = (static_cast<std::size_t>(y) * width + x) * 3;
        pixels[k] = c.r;
        pixels[k + 1] = c.g;
        pixels[k + 2] = c.b;
    }
    Colour get(int x, int y) const {
        const std::size_t k = (static_cast<std::size_t>(y) * width + x) * 3;
        return {pixels[k], pixels[k + 1], pixels[k + 2]};
    }
};

}  // namespace nebrix
