/*
 * Draws density frames for compositing on top of the sampler in frame_drawing. The look decides
 * the channel layout first, then each pixel's density is combined with the colour. The fixed-point
 * pictures share one template that differs only in sample type and top level, and sample the whole
 * frame at once. The float picture goes row by row instead, because it may need both the unclamped
 * and the clamped reading.
 */
#include "nebrix/render/layered_frames.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace nebrix {

std::optional<Colour> parseColour(const std::string& text) {
    std::string hex = text;
    if (!hex.empty() && hex[0] == '#') hex.erase(0, 1);
    // Checking the length and digits first means std::stoi below cannot throw. The unsigned char
    // parameter matters: std::isxdigit is undefined for negative values other than EOF.
    if (hex.size() != 6 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    const auto level = [&](int k) { return static_cast<std::uint8_t>(std::stoi(hex.substr(2 * k, 2), nullptr, 16)); };
    return Colour{level(0), level(1), level(2)};
}


namespace {

template <class Sample>
Sample quantise(double value, double top) {
    // The clamp comes before the cast, so the value fits the sample type. With top 65535, 0.5
    // becomes 32768.
    return static_cast<Sample>(std::clamp(std::floor(value * top + 0.5), 0.0, top));
}

template <class Picture>
Picture drawFixed(const std::vector<double>& field, FrameGrid grid, int width, int height, const FrameLook& look,
                  double top) {
    using S = typename Picture::value_type;
    const int channels = frameChannels(look);
    Picture picture(std::max(width, 0), std::max(height, 0), channels);
    const std::vector<double> values = sampleDensity(field, grid, picture.width, picture.height, true);
    const double levels[3] = {look.colour.r / 255.0, look.colour.g / 255.0, look.colour.b / 255.0};
    // The colour channels come first and alpha last; a grey look writes only levels[0].
    const int colours = look.alpha ? channels - 1 : channels;
    const std::size_t pixels = values.size();
    for (std::size_t k = 0; k < pixels; ++k) {
        S* out = &picture.samples[k * static_cast<std::size_t>(channels)];
        const double v = values[k];
        // With alpha the colour is not scaled by density, or compositing would darken it twice.
        // Without it, ff8000 at density 0.5 gives 128, 64, 0 in 8 bits; the scaling is done on the
        // sRGB values.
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

Picture8 drawDensity8(const std::vector<double>& field, FrameGrid grid, int width, int height, const FrameLook& look) {
    return drawFixed<Picture8>(field, grid, width, height, look, 255.0);
}

Picture16 drawDensity16(const std::vector<double>& field, FrameGrid grid, int width, int height,
                        const FrameLook& look) {
    return drawFixed<Picture16>(field, grid, width, height, look, 65535.0);
}

FloatPicture drawDensityFloat(const std::vector<double>& field, FrameGrid grid, int width, int height,
                              const FrameLook& look) {
    const int channels = frameChannels(look);
    FloatPicture picture(std::max(width, 0), std::max(height, 0), channels);
    DensitySampler sampler(field, grid, picture.width, picture.height);
    const double linear[3] = {srgbToLinear(look.colour.r), srgbToLinear(look.colour.g), srgbToLinear(look.colour.b)};
    const int colours = look.alpha ? channels - 1 : channels;
    std::vector<double> density(static_cast<std::size_t>(picture.width)), alpha(density.size());
    float* out = picture.samples.data();
    for (int y = 0; y < picture.height; ++y) {
        // Alpha needs its own reading, as cells are clamped before blending: halfway between cells
        // of 0 and 3 the density is 1.5 but alpha is 0.5. Each reading has its own row cache, so
        // alternating them evicts nothing.
        sampler.row(y, false, density.data());
        if (look.alpha) sampler.row(y, true, alpha.data());
        for (std::size_t x = 0; x < density.size(); ++x, out += channels) {
            for (int c = 0; c < colours; ++c) out[c] = static_cast<float>(linear[c] * density[x]);
            if (look.alpha) out[colours] = static_cast<float>(alpha[x]);
        }
    }
    return picture;
}

double srgbToLinear(std::uint8_t level) {
    const double v = level / 255.0;
    // Levels up to 10 take the linear piece, 11 and above the power curve; level 128 comes to
    // about 0.216.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace nebrix
