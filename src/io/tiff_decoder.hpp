#pragma once
// TIFF pictures through libtiff, from memory (tiff_decoder.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> decodeTiff(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// The picture in colour: grey, RGB or CMYK at their depth with the ICC
// profile tag for the caller to convert; other layouts through libtiff's
// RGBA reader at 8 bits.
std::optional<std::string> decodeTiffColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows);

}  // namespace nebrix
