#include "nebrix/render/frame_drawing.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

double clampedCell(double value) {
    if (!(value > 0.0)) return 0.0;  // also not-a-number
    return value < 1.0 ? value : 1.0;
}

double finiteCell(double value) { return std::isfinite(value) ? value : 0.0; }

// Where pixel centre p of `pixels` falls between cell centres: the lower cell
// and the weight of the upper one. Cell k's centre lies at (k - 0.5) / N.
struct Sample {
    std::int64_t cell = 0;
    double weight = 0.0;
};

std::vector<Sample> samples(int pixels, std::int32_t N, bool flip) {
    std::vector<Sample> out(static_cast<std::size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
        double position = (p + 0.5) / pixels;  // 0..1 across the unit square
        if (flip) position = 1.0 - position;
        const double g = position * N + 0.5;
        std::int64_t cell = static_cast<std::int64_t>(std::floor(g));
        cell = std::clamp<std::int64_t>(cell, 0, N);
        out[static_cast<std::size_t>(p)] = {cell, std::clamp(g - static_cast<double>(cell), 0.0, 1.0)};
    }
    return out;
}

}  // namespace

std::vector<double> sampleDensity(const std::vector<double>& field, std::int32_t N, int width, int height,
                                  bool clampCells) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0);
    const std::int64_t stride = std::int64_t{N} + 2;
    if (N <= 0 || field.size() != static_cast<std::size_t>(stride * stride)) return out;

    std::vector<double> cells(field.size());
    std::transform(field.begin(), field.end(), cells.begin(), clampCells ? clampedCell : finiteCell);
    const auto across = samples(width, N, false);
    // Picture rows run downwards, grid rows upwards.
    const auto down = samples(height, N, true);
    for (int y = 0; y < height; ++y) {
        const Sample& sy = down[static_cast<std::size_t>(y)];
        const double* lower = &cells[static_cast<std::size_t>(sy.cell * stride)];
        const double* upper = lower + stride;
        double* row = &out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)];
        for (int x = 0; x < width; ++x) {
            const Sample& sx = across[static_cast<std::size_t>(x)];
            const std::int64_t i = sx.cell;
            const double bottom = lower[i] + sx.weight * (lower[i + 1] - lower[i]);
            const double top = upper[i] + sx.weight * (upper[i + 1] - upper[i]);
            row[x] = bottom + sy.weight * (top - bottom);
        }
    }
    return out;
}

GreyPicture drawDensity(const std::vector<double>& field, std::int32_t N, int width, int height) {
    GreyPicture picture(std::max(width, 0), std::max(height, 0), 0);
    const std::vector<double> values = sampleDensity(field, N, picture.width, picture.height, true);
    std::transform(values.begin(), values.end(), picture.pixels.begin(), [](double value) {
        return static_cast<std::uint8_t>(std::clamp(std::floor(value * 255.0 + 0.5), 0.0, 255.0));
    });
    return picture;
}

}  // namespace nebrix
