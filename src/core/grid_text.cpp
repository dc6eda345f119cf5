/*
 * Converts grid sizes between text such as "480x270" and a GridSize, checking the form of the text
 * first and the range of each side second, so malformed text and an impossible size get different
 * messages.
 */
#include "nebrix/core/grid_text.hpp"

namespace nebrix {

namespace {

// Decimal digits only, so "1e3", "+5" and " 7" are not taken for sizes.
std::optional<std::int64_t> side(std::string_view digits) {
    // Nine digits at most keep the value within 999999999, which also fits the 32-bit fields it is
    // later cast to.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<std::string> checkSide(const char* name, std::int64_t value) {
    if (value >= 1 && value <= kMaxGridSide) return std::nullopt;
    return std::string("the grid's ") + name + " must be 1 to " + std::to_string(kMaxGridSide) + " cells (got " +
           std::to_string(value) + ")";
}

}  // namespace

std::optional<std::string> parseGridText(std::string_view text, GridSize& grid) {
    // Splits at the first x. A second one lands in the height part and is refused there as a
    // non-digit, and "480x" fails on its empty height.
    const std::size_t x = text.find('x');
    const auto width = x == std::string_view::npos ? std::nullopt : side(text.substr(0, x));
    const auto height = x == std::string_view::npos ? std::nullopt : side(text.substr(x + 1));
    if (!width || !height)
        return "a grid is WxH, its width and height in cells, such as 480x270 (got \"" + std::string(text) + "\")";
    if (auto why = checkSide("width", *width)) return why;
    if (auto why = checkSide("height", *height)) return why;
    // Assigned only after both checks, so grid keeps its old value on failure.
    grid = {static_cast<std::int32_t>(*width), static_cast<std::int32_t>(*height)};
    return std::nullopt;
}

// Applies the same range rule to a size that did not come from text, reporting the width first if
// both sides are wrong.
std::optional<std::string> checkGridSides(GridSize grid) {
    if (auto why = checkSide("width", grid.width)) return why;
    return checkSide("height", grid.height);
}

// Gives the form parseGridText reads, so a size within the limits survives the round trip.
std::string gridText(GridSize grid) { return std::to_string(grid.width) + "x" + std::to_string(grid.height); }

}  // namespace nebrix
