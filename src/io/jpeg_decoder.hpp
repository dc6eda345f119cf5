#pragma once
// JPEG pictures through libjpeg-turbo (jpeg_decoder.cpp). A flaw the decoder
// got over (a file cut short in its pixels) is told in warning.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> decodeJpeg(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows,
                                      std::string& warning);

// The picture in colour: RGB (grey repeated), or CMYK with its ICC profile
// (APP2) for the caller to convert.
std::optional<std::string> decodeJpegColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows,
                                            std::string& warning);

}  // namespace nebrix
