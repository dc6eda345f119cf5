#pragma once
// The decoders behind decodePicture, one unit each, and what they share.
// Each refuses a picture of more than maxPixels before taking pixel memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/io/picture_decoder.hpp"

namespace nebrix {

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaPicture& picture);
std::optional<std::string> decodeJpeg(std::string_view bytes, std::int64_t maxPixels, LumaPicture& picture,
                                      std::string& warning);
std::optional<std::string> decodePnm(std::string_view bytes, std::int64_t maxPixels, LumaPicture& picture);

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
