#pragma once
// What every picture decoder shares: the sink it hands rows to, the check of
// a picture's size before pixel memory is taken, and the grey of a pixel.
// It knows no decoder, so each decoder can include it without reaching the
// others or the dispatcher that chooses between them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace nebrix {

// Where a decoder puts the picture: its size, then its rows from the top,
// each of width grey levels 0.0..255.0. A decoder hands the picture over a
// row at a time, so that the caller need not hold it whole (the resampler
// does not).
class LumaRows {
public:
    virtual ~LumaRows() = default;
    virtual void begin(int width, int height) = 0;
    virtual void row(const double* levels) = 0;
};

// How a picture's colour samples are to be read, as its decoder found them.
struct ColourLayout {
    int channels = 3;     // 3: R, G, B; 4: C, M, Y, K (ink, 0 none to 1 full)
    bool grey = false;    // R, G and B repeat one grey sample
    bool alpha = false;   // the picture has alpha (a PNG's tRNS counts)
    bool linear = false;  // linear light already (OpenEXR), not sRGB-encoded
    std::string profile;  // the embedded ICC profile; empty when there is none
};

// Where a decoder puts a picture in colour: its size and layout, then its
// rows from the top.
class ColourRows {
public:
    virtual ~ColourRows() = default;
    // Returns why a picture so laid out cannot be read, or nothing; the
    // decoder then stops and passes that on.
    virtual std::optional<std::string> begin(int width, int height, const ColourLayout& layout) = 0;
    // samples: layout.channels values a pixel, 0..1 as stored (any value
    // for linear light). cover: a pixel's smoke, 0..255: alpha * 255 where
    // there is alpha, else its grey level as the grey reading takes it
    // (luma); nullptr for CMYK, whose grey comes from the converted colour.
    virtual void row(const float* samples, const double* cover) = 0;
};

// More bytes for a decoder that reads as it goes: appends up to count more
// to into, fewer only at the end. Returns why reading failed, or nothing.
using MoreBytes = std::function<std::optional<std::string>(std::string& into, std::size_t count)>;

// "W x H".
inline std::string dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Why a picture of width x height cannot be taken, or nothing.
std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// Whether bytes of compressed data, with a codec that gives at most `ratio`
// bytes for one, can hold a picture's `stored` bytes: else it is cut short,
// and is refused before memory is taken for its rows.
inline bool canHold(std::uint64_t bytes, std::uint64_t stored, std::uint64_t ratio) {
    return bytes >= stored / ratio;
}

// ITU-R BT.601 luma, the weights a JPEG's own grey channel uses.
inline double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Transparent parts hold no smoke: alpha blends towards black.
inline double overBlack(double grey, unsigned alpha) { return alpha == 255 ? grey : grey * alpha / 255.0; }

}  // namespace nebrix
