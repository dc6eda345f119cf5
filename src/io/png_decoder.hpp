#pragma once
// PNG pictures through libpng (png_decoder.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> decodePng(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// The picture's samples as stored, for the colour reading.
std::optional<std::string> decodePngColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows);

// Whether a PNG that starts with these bytes is decoded a row at a time
// (8 bits or fewer per sample, not interlaced): then decodePngRows needs no
// more of the file in memory than a row's worth.
bool pngDecodesByRows(std::string_view start);
// Such a PNG: start holds its first bytes, more gives the rest as needed.
std::optional<std::string> decodePngRows(std::string start, const MoreBytes& more, std::int64_t maxPixels,
                                         LumaRows& rows);

}  // namespace nebrix
