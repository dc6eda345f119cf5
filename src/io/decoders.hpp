#pragma once
// The decoders behind decodePicture, one unit each, and what they share.
// Each refuses a picture of more than maxPixels before taking pixel memory,
// and hands the picture over a row at a time, so that the caller need not
// hold it whole (the resampler does not).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/io/picture_decoder.hpp"

namespace nebrix {

// Where a decoder puts the picture: its size, then its rows from the top,
// each of width grey levels 0.0..255.0.
class LumaRows {
public:
    virtual ~LumaRows() = default;
    virtual void begin(int width, int height) = 0;
    virtual void row(const double* levels) = 0;
};

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// More bytes for a decoder that reads as it goes: appends up to count more
// to into, fewer only at the end. Returns why reading failed, or nothing.
using MoreBytes = std::function<std::optional<std::string>(std::string& into, std::size_t count)>;

// Whether a PNG that starts with these bytes is decoded a row at a time
// (8 bits or fewer per sample, not interlaced): then decodePngRows needs no
// more of the file in memory than a row's worth.
bool pngDecodesByRows(std::string_view start);
// Such a PNG: start holds its first bytes, more gives the rest as needed.
std::optional<std::string> decodePngRows(std::string start, const MoreBytes& more, std::int64_t maxPixels,
                                         LumaRows& rows);
std::optional<std::string> decodeJpeg(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows,
                                      std::string& warning);
std::optional<std::string> decodePnm(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);
std::optional<std::string> decodeTiff(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);
std::optional<std::string> decodeExr(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// decodePicture's work, into rows.
std::optional<std::string> decodeRows(std::string_view bytes, PictureFormat format, LumaRows& rows,
                                      std::string* warning, std::int64_t maxPixels = kMaxPicturePixels);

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
