#include "nebrix/render/layered_frames.hpp"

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
// The same arithmetic as the grey frames', so clamped samples round to
// their very bytes.
struct Sample {
    std::int64_t cell = 0;
    double weight = 0.0;
};

std::vector<Sample> samples(int pixels, std::int32_t N, bool flip) {
    std::vector<Sample> out(static_cast<std::size_t>(pixels));
    for (int p = 0; p < pixels; ++p) {
        double position = (p + 0.5) / pixels;
        if (flip) position = 1.0 - position;
        const double g = position * N + 0.5;
        std::int64_t cell = static_cast<std::int64_t>(std::floor(g));
        cell = std::clamp<std::int64_t>(cell, 0, N);
        out[static_cast<std::size_t>(p)] = {cell, std::clamp(g - static_cast<double>(cell), 0.0, 1.0)};
    }
    return out;
}

template <class Sample>
Sample quantise(double value, double top) {
    return static_cast<Sample>(std::clamp(std::floor(value * top + 0.5), 0.0, top));
}

template <class Picture>
Picture drawFixed(const std::vector<double>& field, std::int32_t N, int width, int height, const FrameLook& look,
                  double top) {
    using S = typename Picture::value_type;
    const int channels = frameChannels(look);
    Picture picture(std::max(width, 0), std::max(height, 0), channels);
    const std::vector<double> values = sampleDensity(field, N, picture.width, picture.height, true);
    const double levels[3] = {look.colour.r / 255.0, look.colour.g / 255.0, look.colour.b / 255.0};
    const int colours = look.alpha ? channels - 1 : channels;
    const std::size_t pixels = values.size();
    for (std::size_t k = 0; k < pixels; ++k) {
        S* out = &picture.samples[k * static_cast<std::size_t>(channels)];
        const double v = values[k];
        for (int c = 0; c < colours; ++c)
            out[c] = look.alpha ? quantise<S>(levels[c], top) : quantise<S>(levels[c] * v, top);
        if (look.alpha) out[colours] = quantise<S>(v, top);
    }
    return picture;
}

}  // namespace

int frameChannels(const FrameLook& look) {
    const bool grey = look.colour.r == look.colour.g && look.colour.g == look.colour.b;
    return (grey ? 1 : 3) + (look.alpha ? 1 : 0);
}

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

Picture8 drawDensity8(const std::vector<double>& field, std::int32_t N, int width, int height, const FrameLook& look) {
    return drawFixed<Picture8>(field, N, width, height, look, 255.0);
}

Picture16 drawDensity16(const std::vector<double>& field, std::int32_t N, int width, int height,
                        const FrameLook& look) {
    return drawFixed<Picture16>(field, N, width, height, look, 65535.0);
}

FloatPicture drawDensityFloat(const std::vector<double>& field, std::int32_t N, int width, int height,
                              const FrameLook& look) {
    const int channels = frameChannels(look);
    FloatPicture picture(std::max(width, 0), std::max(height, 0), channels);
    const std::vector<double> density = sampleDensity(field, N, picture.width, picture.height, false);
    std::vector<double> alpha;
    if (look.alpha) alpha = sampleDensity(field, N, picture.width, picture.height, true);
    const double linear[3] = {srgbToLinear(look.colour.r), srgbToLinear(look.colour.g), srgbToLinear(look.colour.b)};
    const int colours = look.alpha ? channels - 1 : channels;
    for (std::size_t k = 0; k < density.size(); ++k) {
        float* out = &picture.samples[k * static_cast<std::size_t>(channels)];
        for (int c = 0; c < colours; ++c) out[c] = static_cast<float>(linear[c] * density[k]);
        if (look.alpha) out[colours] = static_cast<float>(alpha[k]);
    }
    return picture;
}

double srgbToLinear(std::uint8_t level) {
    const double v = level / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace nebrix
