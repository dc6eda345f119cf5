#pragma once
// A grid of labelled pictures: the last frame of each run of a parameter
// sweep, each with the values it ran with and how it ended written under it.
// A tile without a picture (a run that failed) is drawn crossed out, so that
// it cannot be mistaken for a run whose smoke went dark.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/core/picture.hpp"

namespace nebrix {

inline constexpr int kMontageTileSize = 160;

struct MontageTile {
    std::vector<std::string> label;      // lines under the picture, drawn in capitals
    std::optional<GreyPicture> picture;  // kMontageTileSize square; none for a failed run
};

// Tiles in reading order, `columns` to a row (at least 1). Every row is as
// high as the tile with the longest label needs, so the grid stays regular.
// The size depends only on the count of tiles, the columns and the longest
// label: see montageSize.
GreyPicture montage(const std::vector<MontageTile>& tiles, int columns);

struct MontageSize {
    int width = 0, height = 0;
};
MontageSize montageSize(int tileCount, int columns, int labelLines);

// Splits words into lines of at most `characters` characters each (a longer
// word gets a line of its own and is cut), joined by single spaces.
std::vector<std::string> wrapWords(const std::vector<std::string>& words, std::size_t characters);

// How many characters of the label font fit on a line under a tile.
int montageLabelCharacters();

}  // namespace nebrix
