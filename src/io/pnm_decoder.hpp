#pragma once
// Binary PGM and PPM pictures (pnm_decoder.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> decodePnm(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// The picture in colour, its samples scaled from the maximum value to 0..1.
std::optional<std::string> decodePnmColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows);

}  // namespace nebrix
