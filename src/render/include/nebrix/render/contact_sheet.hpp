#pragma once
// One picture to glance at: the source, the target and a few frames of the
// run side by side, each with its label underneath.
#include <cstddef>
#include <string>
#include <vector>

#include "nebrix/core/picture.hpp"

namespace nebrix {

inline constexpr int kSheetTileSize = 192;
inline constexpr int kSheetFrames = 4;

struct SheetTile {
    std::string label;  // "SOURCE", "TARGET", "STEP 250"
    GreyPicture picture;  // kSheetTileSize square
    // Of smoke in colour: the same picture in its colours, as the frames
    // without alpha show it (over black); empty for grey smoke.
    RgbPicture colour;
};

GreyPicture contactSheet(const std::vector<SheetTile>& tiles);
// The same sheet in colour: each tile's colour picture where it has one,
// its grey one otherwise; background and labels as the grey sheet's.
RgbPicture colourContactSheet(const std::vector<SheetTile>& tiles);

// Which of frameCount frames (frame 0 being the start, already shown as the
// source) go on the sheet: up to `wanted` spread evenly up to the last one,
// which is always among them. Ascending, no repeats.
std::vector<std::size_t> sheetFrames(std::size_t frameCount, int wanted = kSheetFrames);

}  // namespace nebrix
