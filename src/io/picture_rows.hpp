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

// More bytes for a decoder that reads as it goes: appends up to count more
// to into, fewer only at the end. Returns why reading failed, or nothing.
using MoreBytes = std::function<std::optional<std::string>(std::string& into, std::size_t count)>;

// "W x H".
inline std::string dimensions(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Why a picture of width x height cannot be taken, or nothing.
std::optional<std::string> checkPixelCount(std::int64_t width, std::int64_t height, std::int64_t maxPixels);

// ITU-R BT.601 luma, the weights a JPEG's own grey channel uses.
inline double luma(double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

// Transparent parts hold no smoke: alpha blends towards black.
inline double overBlack(double grey, unsigned alpha) { return alpha == 255 ? grey : grey * alpha / 255.0; }

}  // namespace nebrix
