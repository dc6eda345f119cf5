#pragma once
// How a picture whose proportion differs from the grid's is laid on it.
// Cells are square, so a picture keeps its shape only when it is scaled by
// the same amount across and down: contain shows all of it with empty
// margins, cover fills the grid and crops what overhangs, stretch scales
// each side on its own (what every square grid has always done, so a
// stored scene gives the same bits).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/core/grid_size.hpp"

namespace nebrix {

enum class PictureFit { Stretch, Contain, Cover };

// "stretch", "contain", "cover"; nothing for any other text.
std::optional<PictureFit> parsePictureFit(std::string_view text);
const char* pictureFitName(PictureFit fit);

// Where a picture of width x height pixels lands on the grid: the picture's
// pixels [sourceX, sourceX + sourceWidth) x [sourceY, ...) are spread by the
// area filter over the grid's cells [cellX, cellX + cellWidth) x [cellY, ...),
// rows counted from the top; every other cell stays empty. Margins and crops
// are whole cells and whole pixels, split evenly (the odd one goes after).
struct PicturePlacement {
    int sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    std::int32_t cellX = 0, cellY = 0, cellWidth = 0, cellHeight = 0;
};

// Width, height and the grid at least 1 each.
PicturePlacement placePicture(int width, int height, GridSize grid, PictureFit fit);

// What a description adds about a width x height picture laid on the grid:
// nothing when it fits as it is, else its new size and, in proportion, how
// much of it shows.
std::string placementNote(int width, int height, GridSize grid, PictureFit fit);

}  // namespace nebrix
