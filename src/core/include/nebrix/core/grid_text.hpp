#pragma once
// A grid's size as people type it: "480x270", W cells across and H down.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/core/grid_size.hpp"

namespace nebrix {

// Each side of a W x H grid: 1 to this, as N is for a square one.
inline constexpr std::int32_t kMaxGridSide = 8192;

// "WxH" (decimal digits, an x between, nothing else) into grid; returns why
// the text is not one, with each side 1 to kMaxGridSide.
std::optional<std::string> parseGridText(std::string_view text, GridSize& grid);

// Why a grid's sides cannot be used, or nothing.
std::optional<std::string> checkGridSides(GridSize grid);

// "480x270".
std::string gridText(GridSize grid);

}  // namespace nebrix
