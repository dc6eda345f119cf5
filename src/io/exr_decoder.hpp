#pragma once
// OpenEXR pictures through the OpenEXR library, from memory (exr_decoder.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "picture_rows.hpp"

namespace nebrix {

std::optional<std::string> decodeExr(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows);

// The picture in colour, linear light: R, G and B (or Y as grey, or white
// where there is only A), with A as alpha.
std::optional<std::string> decodeExrColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows);

}  // namespace nebrix
