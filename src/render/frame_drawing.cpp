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

}  // namespace

// Where pixel centre p of `pixels` falls between cell centres: the lower cell
// and the weight of the upper one. Cell k's centre lies at (k - 0.5) / N.
std::vector<DensitySampler::Sample> DensitySampler::samples(int pixels, std::int32_t N, bool flip) {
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

DensitySampler::DensitySampler(const std::vector<double>& field, std::int32_t N, int width, int height)
    : width_(std::max(width, 0)), stride_(std::int64_t{N} + 2) {
    height = std::max(height, 0);
    empty_ = N <= 0 || field.size() != static_cast<std::size_t>(stride_ * stride_);
    if (empty_) return;
    plain_.resize(field.size());
    clamped_.resize(field.size());
    std::transform(field.begin(), field.end(), plain_.begin(), finiteCell);
    std::transform(field.begin(), field.end(), clamped_.begin(), clampedCell);
    across_ = samples(width_, N, false);
    // Picture rows run downwards, grid rows upwards.
    down_ = samples(height, N, true);
}

const double* DensitySampler::across(bool clampCells, std::int64_t cell, std::int64_t keep) {
    const int r = clampCells ? 1 : 0;
    for (int slot = 0; slot < 2; ++slot)
        if (blendedCell_[r][slot] == cell) return blended_[r][slot].data();
    const int slot = blendedCell_[r][0] == keep ? 1 : 0;
    std::vector<double>& out = blended_[r][slot];
    out.resize(static_cast<std::size_t>(width_));
    const double* grid = &(clampCells ? clamped_ : plain_)[static_cast<std::size_t>(cell * stride_)];
    for (int x = 0; x < width_; ++x) {
        const Sample& sx = across_[static_cast<std::size_t>(x)];
        const std::int64_t i = sx.cell;
        out[static_cast<std::size_t>(x)] = grid[i] + sx.weight * (grid[i + 1] - grid[i]);
    }
    blendedCell_[r][slot] = cell;
    return out.data();
}

void DensitySampler::row(int y, bool clampCells, double* out) {
    if (empty_) {
        std::fill(out, out + width_, 0.0);
        return;
    }
    const Sample& sy = down_[static_cast<std::size_t>(y)];
    const double* bottom = across(clampCells, sy.cell, sy.cell + 1);
    const double* top = across(clampCells, sy.cell + 1, sy.cell);
    const double w = sy.weight;
    for (int x = 0; x < width_; ++x) out[x] = bottom[x] + w * (top[x] - bottom[x]);
}

std::vector<double> sampleDensity(const std::vector<double>& field, std::int32_t N, int width, int height,
                                  bool clampCells) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0);
    DensitySampler sampler(field, N, width, height);
    for (int y = 0; y < height; ++y) sampler.row(y, clampCells, out.data() + static_cast<std::size_t>(y) * width);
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
