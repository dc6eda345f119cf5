/*
 * Turns a cell field into pixel rows, from the grid's bottom-left origin to a picture with row 0
 * at the top. The sampler's constructor copies the field in two readings (clamped and merely
 * finite) and works out, for each pixel column and row, which cells it blends and how strongly.
 * Each row request then blends the needed grid rows across to picture width, keeps them cached per
 * reading, and blends those down into the output. The whole-picture functions are loops over that
 * sampler, and the 8-bit one rounds their result.
 */
#include "nebrix/render/frame_drawing.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

// The negated test sends every value that fails the comparison to 0. Infinity becomes 1 here but 0
// in finiteCell, so the two readings differ on such a cell.
double clampedCell(double value) {
    if (!(value > 0.0)) return 0.0;  // also not-a-number
    return value < 1.0 ? value : 1.0;
}

double finiteCell(double value) { return std::isfinite(value) ? value : 0.0; }

// Catmull-Rom through p0..p3 at t (0 at p1, 1 at p2), kept between p1 and
// p2: the spline alone overshoots next to a step, which would show as a
// bright or dark ring and take alpha outside 0..1.
double clampedCubic(const double* w, double p0, double p1, double p2, double p3) {
    // At t = 0.5 the weights are -0.0625, 0.5625, 0.5625, -0.0625: cells 0, 1, 1, 0 sum to 1.125
    // and are held at 1.
    const double v = w[0] * p0 + w[1] * p1 + w[2] * p2 + w[3] * p3;
    const double low = std::min(p1, p2), high = std::max(p1, p2);
    return v < low ? low : v > high ? high : v;
}

}  // namespace

std::optional<FrameFilter> parseFrameFilter(std::string_view text) {
    if (text == "linear") return FrameFilter::Linear;
    if (text == "cubic") return FrameFilter::Cubic;
    return std::nullopt;
}

const char* frameFilterName(FrameFilter filter) { return filter == FrameFilter::Cubic ? "cubic" : "linear"; }

// Where pixel centre p of `pixels` falls between cell centres: the lower cell
// and the weight of the upper one. Cell k's centre lies at (k - 0.5) / N,
// N the cells along this side.
std::vector<DensitySampler::Sample> DensitySampler::samples(int pixels, int first, int count, std::int32_t N,
                                                            bool flip) {
    // With N = 4 over 8 pixels, pixel 0 has position 0.0625 and g = 0.75: cell 0, weight 0.75, a
    // blend of the ring and the first interior cell. Flipped, it has position 0.9375 and g = 4.25:
    // cell 4, weight 0.25.
    std::vector<Sample> out(static_cast<std::size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
        if (p < first || p >= first + count) {
            out[static_cast<std::size_t>(p)].inside = false;
            continue;
        }
        double position = (p - first + 0.5) / count;  // 0..1 across the unit square
        if (flip) position = 1.0 - position;
        const double g = position * N + 0.5;
        std::int64_t cell = static_cast<std::int64_t>(std::floor(g));
        // At most N, so that cell + 1 is at most N + 1, the last index of a row or column with its
        // ring.
        cell = std::clamp<std::int64_t>(cell, 0, N);
        Sample& s = out[static_cast<std::size_t>(p)];
        s.cell = cell;
        s.weight = std::clamp(g - static_cast<double>(cell), 0.0, 1.0);
        const double t = s.weight, t2 = t * t, t3 = t2 * t;
        s.cubic[0] = 0.5 * (-t3 + 2.0 * t2 - t);
        s.cubic[1] = 0.5 * (3.0 * t3 - 5.0 * t2 + 2.0);
        s.cubic[2] = 0.5 * (-3.0 * t3 + 4.0 * t2 + t);
        s.cubic[3] = 0.5 * (t3 - t2);
        // At the border a tap repeats the ring cell: cell 0 reads 0, 0, 1, 2.
        for (int k = 0; k < 4; ++k) s.taps[k] = std::clamp<std::int64_t>(cell - 1 + k, 0, std::int64_t{N} + 1);
    }
    return out;
}

DensitySampler::DensitySampler(const std::vector<double>& field, FrameGrid grid, int width, int height)
    : width_(std::max(width, 0)), stride_(std::int64_t{grid.size.width} + 2), cubic_(grid.filter == FrameFilter::Cubic) {
    height = std::max(height, 0);
    const std::int32_t W = grid.size.width, H = grid.size.height;
    // The size must match exactly, since later indexing into the copies is unchecked. On a
    // mismatch the tables stay unbuilt and row() writes zeros.
    empty_ = W <= 0 || H <= 0 || field.size() != static_cast<std::size_t>(stride_ * (std::int64_t{H} + 2));
    if (empty_) return;
    plain_.resize(field.size());
    clamped_.resize(field.size());
    std::transform(field.begin(), field.end(), plain_.begin(), finiteCell);
    std::transform(field.begin(), field.end(), clamped_.begin(), clampedCell);
    // Letterboxed: the grid's area in the middle of the frame.
    const bool boxed = grid.areaWidth > 0 && grid.areaHeight > 0;
    const int areaWidth = boxed ? std::min(grid.areaWidth, width_) : width_;
    const int areaHeight = boxed ? std::min(grid.areaHeight, height) : height;
    // The margin is split evenly: an area 60 wide in a frame of 100 starts at pixel 20. An odd
    // leftover pixel goes to the far side.
    across_ = samples(width_, (width_ - areaWidth) / 2, areaWidth, W, false);
    // Picture rows run downwards, grid rows upwards.
    down_ = samples(height, (height - areaHeight) / 2, areaHeight, H, true);
}

// The returned pointer lasts until its slot is refilled, which is why the caller names the row it
// still needs. The caches are shared by all calls on one sampler, so concurrent calls need
// separate samplers.
const double* DensitySampler::across(bool clampCells, std::int64_t cell, std::int64_t keep) {
    const int r = clampCells ? 1 : 0;
    for (int slot = 0; slot < 2; ++slot)
        if (blendedCell_[r][slot] == cell) return blended_[r][slot].data();
    // Going from rows 5 and 6 down to 4 and 5, the request for 4 keeps 5 and overwrites 6; the
    // request for 5 is then a hit.
    const int slot = blendedCell_[r][0] == keep ? 1 : 0;
    std::vector<double>& out = blended_[r][slot];
    out.resize(static_cast<std::size_t>(width_));
    const double* grid = &(clampCells ? clamped_ : plain_)[static_cast<std::size_t>(cell * stride_)];
    for (int x = 0; x < width_; ++x) {
        const Sample& sx = across_[static_cast<std::size_t>(x)];
        const std::int64_t i = sx.cell;
        out[static_cast<std::size_t>(x)] = sx.inside ? grid[i] + sx.weight * (grid[i + 1] - grid[i]) : 0.0;
    }
    blendedCell_[r][slot] = cell;
    return out.data();
}

const double* DensitySampler::acrossCubic(bool clampCells, std::int64_t cell) {
    const int r = clampCells ? 1 : 0;
    // Four neighbouring rows differ modulo 4, so filling one leaves the other three pointers
    // valid. Rows repeated by clamping at the border are the same row and hit the same slot.
    const std::size_t slot = static_cast<std::size_t>(cell & 3);
    std::vector<double>& out = cubicRows_[r][slot];
    if (cubicCell_[r][slot] == cell) return out.data();
    out.resize(static_cast<std::size_t>(width_));
    const double* grid = &(clampCells ? clamped_ : plain_)[static_cast<std::size_t>(cell * stride_)];
    for (int x = 0; x < width_; ++x) {
        const Sample& sx = across_[static_cast<std::size_t>(x)];
        out[static_cast<std::size_t>(x)] =
            sx.inside ? clampedCubic(sx.cubic, grid[sx.taps[0]], grid[sx.taps[1]], grid[sx.taps[2]], grid[sx.taps[3]])
                      : 0.0;
    }
    cubicCell_[r][slot] = cell;
    return out.data();
}

// The second pass, down the picture: the clamp now works between the two middle rows, already
// blended across, so the result stays within the range of the four nearest cells.
void DensitySampler::rowCubic(int y, bool clampCells, double* out) {
    const Sample& sy = down_[static_cast<std::size_t>(y)];
    const double* rows[4];
    for (int k = 0; k < 4; ++k) rows[k] = acrossCubic(clampCells, sy.taps[k]);
    for (int x = 0; x < width_; ++x)
        out[x] = clampedCubic(sy.cubic, rows[0][x], rows[1][x], rows[2][x], rows[3][x]);
}

void DensitySampler::row(int y, bool clampCells, double* out) {
    // Tested before down_ is indexed, because an empty sampler has no entries there.
    if (empty_) {
        std::fill(out, out + width_, 0.0);
        return;
    }
    if (!down_[static_cast<std::size_t>(y)].inside) {
        std::fill(out, out + width_, 0.0);
        return;
    }
    if (cubic_) {
        rowCubic(y, clampCells, out);
        return;
    }
    const Sample& sy = down_[static_cast<std::size_t>(y)];
    // Each call protects the other's row, so bottom still points at its own data after top is
    // fetched.
    const double* bottom = across(clampCells, sy.cell, sy.cell + 1);
    const double* top = across(clampCells, sy.cell + 1, sy.cell);
    const double w = sy.weight;
    for (int x = 0; x < width_; ++x) out[x] = bottom[x] + w * (top[x] - bottom[x]);
}

std::vector<double> sampleDensity(const std::vector<double>& field, FrameGrid grid, int width, int height,
                                  bool clampCells) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Multiplied as std::size_t, so that a large picture does not overflow int.
    std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0);
    DensitySampler sampler(field, grid, width, height);
    for (int y = 0; y < height; ++y) sampler.row(y, clampCells, out.data() + static_cast<std::size_t>(y) * width);
    return out;
}

GreyPicture drawDensity(const std::vector<double>& field, FrameGrid grid, int width, int height) {
    GreyPicture picture(std::max(width, 0), std::max(height, 0), 0);
    const std::vector<double> values = sampleDensity(field, grid, picture.width, picture.height, true);
    std::transform(values.begin(), values.end(), picture.pixels.begin(), [](double value) {
        // Rounds to the nearest level, halves upwards: 0.5 gives 127.5 + 0.5, so 128.
        return static_cast<std::uint8_t>(std::clamp(std::floor(value * 255.0 + 0.5), 0.0, 255.0));
    });
    return picture;
}

}  // namespace nebrix
