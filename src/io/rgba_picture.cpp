/*
 * Turns interleaved 8-bit RGBA samples into an N by N grid of bytes, one picture row at a time:
 * each row becomes levels over black, goes into the area resampler, and the finished grid replaces
 * the image.
 */
#include "nebrix/io/rgba_picture.hpp"

#include <vector>

#include "nebrix/io/picture_limits.hpp"
#include "nebrix/io/resample.hpp"
#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> rgbaToSolverImage(std::string_view rgba, int width, int height, std::int32_t N,
                                             RawImage& image) {
    if (width < 1 || height < 1) return std::string("the picture has no pixels");
    if (auto why = checkPixelCount(width, height, kMaxPicturePixels)) return why;
    const std::size_t w = static_cast<std::size_t>(width);
    // Four bytes a pixel, exactly: a 2 by 3 picture needs 24. The loop below advances p without
    // any further bound.
    if (rgba.size() != w * static_cast<std::size_t>(height) * 4)
        return std::string("the picture's samples do not fill its size");
    AreaResampler resampler(width, height, N);
    std::vector<double> levels(w);
    const auto* p = reinterpret_cast<const unsigned char*>(rgba.data());
    for (int y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < w; ++x, p += 4) levels[x] = overBlack(luma(p[0], p[1], p[2]), p[3]);
        resampler.addRow(levels.data());
    }
    const std::vector<std::uint8_t> grid = resampler.take();
    image.assign(grid.begin(), grid.end());
    return std::nullopt;
}

}  // namespace nebrix
