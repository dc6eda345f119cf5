#pragma once
// Small rules of the renderer's options: frame sizes (file name extensions
// are io's path_names). Frame names are sequence_name.hpp's.
#include <optional>
#include <string>

#include "nebrix/core/grid_size.hpp"

#include "nebrix/io/path_names.hpp"  // extensionOf

namespace nebrix {

// Largest frame side, and largest number of frames in a run (as many as the
// default names frame_000000 .. frame_999999 hold).
inline constexpr int kMaxFrameSide = 8192;
inline constexpr long long kMaxFrames = 1000000;

// The frames' size when none is given: a square grid's frames are this
// square, a W x H grid's this long on their longer side.
inline constexpr int kDefaultFrameSide = 512;

// "512x512" -> 512, 512; each side 1 to kMaxFrameSide.
bool parseFrameSize(const std::string& text, int& width, int& height);

// The frame size of a run on a W x H grid (--grid): the grid's proportion,
// so that its cells stay square. Not given: kDefaultFrameSide on the longer
// side. "1920x" or "x1080": the other side from the proportion. "WxH": must
// be the proportion to the pixel. Returns why the text cannot be used.
std::optional<std::string> gridFrameSize(const std::string& text, bool given, GridSize grid, int& width, int& height,
                                         bool letterbox = false);
// With letterbox, "WxH" of another proportion is taken: the grid is drawn
// in the middle of the frame, as large as fits (letterboxArea), the rest empty.

// Where a grid of another proportion goes in a width x height frame: the
// largest area of its proportion that fits, in whole pixels.
void letterboxArea(GridSize grid, int width, int height, int& areaWidth, int& areaHeight);

}  // namespace nebrix
