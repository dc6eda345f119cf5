/*
 * Turns a density field and its premultiplied colour fields into pictures with 8-bit, 16-bit or
 * float samples. Each path samples the fields at pixel resolution and divides out the density to
 * get a straight colour. The fixed-point frames then encode it as sRGB, while the float frame
 * stays linear. drawColourOverBlack repackages the 8-bit frame without alpha.
 */
#include "nebrix/render/colour_frames.hpp"

#include <algorithm>
#include <cmath>

#include "nebrix/render/frame_drawing.hpp"

namespace nebrix {

namespace {

// Per pixel: the unclamped and the clamped density and the three colours
// (premultiplied), each sampled as the grey frames sample the density.
struct Samples {
    // The unclamped density is the divisor that recovers the colour, and alpha is the coverage.
    // Dividing by alpha instead would overbrighten dense smoke: red 1 at density 2 must give 0.5.
    std::vector<double> density, alpha, red, green, blue;
};

Samples sample(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
               int height) {
    // The values fill Samples in member order, so the order here must follow the declaration. All
    // share one size, which lets index k mean the same pixel in each.
    return {sampleDensity(density, N, width, height, false), sampleDensity(density, N, width, height, true),
            sampleDensity(colour.red, N, width, height, false), sampleDensity(colour.green, N, width, height, false),
            sampleDensity(colour.blue, N, width, height, false)};
}

// The straight colour of a pixel: what the smoke there carries over how
// much smoke there is; none without smoke.
double straight(double premultiplied, double density) {
    // Written as a negated comparison so that a NaN density also gives 0.
    if (!(density > 0.0) || !std::isfinite(premultiplied)) return 0.0;
    return std::max(premultiplied / density, 0.0);
}

// top is the largest sample value of the picture type, 255 or 65535, and stands for full
// intensity.
template <class Picture>
Picture drawFixed(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
                  int height, bool alpha, double top) {
    using S = typename Picture::value_type;
    const int channels = alpha ? 4 : 3;
    Picture picture(std::max(width, 0), std::max(height, 0), channels);
    const Samples s = sample(density, colour, N, picture.width, picture.height);
    // Rounds to the nearest step, halves upwards: 0.5 with top 255 gives 128. Clamping comes
    // before the cast because converting an out-of-range double to an integer type is undefined.
    auto quantise = [top](double v) { return static_cast<S>(std::clamp(std::floor(v * top + 0.5), 0.0, top)); };
    for (std::size_t k = 0; k < s.density.size(); ++k) {
        S* out = &picture.samples[k * static_cast<std::size_t>(channels)];
        const double rgb[3] = {straight(s.red[k], s.density[k]), straight(s.green[k], s.density[k]),
                               straight(s.blue[k], s.density[k])};
        for (int c = 0; c < 3; ++c)
            out[c] = alpha ? quantise(linearToSrgb(rgb[c])) : quantise(linearToSrgb(rgb[c] * s.alpha[k]));
        // Coverage is stored linearly, without the sRGB curve.
        if (alpha) out[3] = quantise(s.alpha[k]);
    }
    return picture;
}

}  // namespace

Picture8 drawColour8(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
                     int height, bool alpha) {
    return drawFixed<Picture8>(density, colour, N, width, height, alpha, 255.0);
}

Picture16 drawColour16(const std::vector<double>& density, const ColourFields& colour, std::int32_t N, int width,
                       int height, bool alpha) {
    return drawFixed<Picture16>(density, colour, N, width, height, alpha, 65535.0);
}

RgbPicture drawColourOverBlack(const std::vector<double>& density, const ColourFields& colour, std::int32_t N,
                               int width, int height) {
    const Picture8 frame = drawColour8(density, colour, N, width, height, false);
    RgbPicture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.pixels = frame.samples;
    return picture;
}

FloatPicture drawColourFloat(const std::vector<double>& density, const ColourFields& colour, std::int32_t N,
                             int width, int height) {
    FloatPicture picture(std::max(width, 0), std::max(height, 0), 4);
    const Samples s = sample(density, colour, N, picture.width, picture.height);
    float* out = picture.samples.data();
    for (std::size_t k = 0; k < s.density.size(); ++k, out += 4) {
        // The colour times the unclamped density: what a grey float frame
        // holds, in the smoke's colour.
        const double d = std::isfinite(s.density[k]) ? s.density[k] : 0.0;
        // Dividing and multiplying again is not idle: it turns negative or non-finite colour, and
        // colour where there is no density, into 0. Values above 1 are kept.
        out[0] = static_cast<float>(straight(s.red[k], s.density[k]) * d);
        out[1] = static_cast<float>(straight(s.green[k], s.density[k]) * d);
        out[2] = static_cast<float>(straight(s.blue[k], s.density[k]) * d);
        out[3] = static_cast<float>(s.alpha[k]);
    }
    return picture;
}

// Anything non-finite becomes 0, so positive infinity turns black, not white. The curve is linear
// near black and a power above: 0.5 gives about 0.735, or 188 in 8 bits.
double linearToSrgb(double linear) {
    const double v = std::clamp(std::isfinite(linear) ? linear : 0.0, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

}  // namespace nebrix
