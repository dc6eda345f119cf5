#pragma once
// The grid a frame is drawn from, and how its cells are sampled up to the
// frame's pixels. A square grid's side alone (N) means what it always did:
// N x N cells, blended linearly between cell centres.
//
// The cubic filter is Catmull-Rom across and down, each pass clamped to the
// two cells (rows) it lies between, so a pixel never leaves the range of the
// four cells round it: alpha stays 0..1 and an edge gets no ring of brighter
// or darker smoke, while the smoke's curves come out smoother than the
// linear blend's corners when a cell spans several pixels.
#include <cstdint>
#include <optional>
#include <string_view>

#include "nebrix/core/grid_size.hpp"

namespace nebrix {

enum class FrameFilter { Linear, Cubic };

// "linear", "cubic"; nothing for any other text.
std::optional<FrameFilter> parseFrameFilter(std::string_view text);
const char* frameFilterName(FrameFilter filter);

struct FrameGrid {
    GridSize size;
    FrameFilter filter = FrameFilter::Linear;
    // A frame of another proportion than the grid's (letterboxed): the grid
    // fills areaWidth x areaHeight pixels in the frame's middle, the rest is
    // empty (no smoke, alpha 0). 0: the grid fills the frame.
    int areaWidth = 0, areaHeight = 0;

    FrameGrid(std::int32_t N) : size(GridSize::square(N)) {}  // NOLINT: a square grid as it always was
    FrameGrid(GridSize grid, FrameFilter how) : size(grid), filter(how) {}
};

}  // namespace nebrix
