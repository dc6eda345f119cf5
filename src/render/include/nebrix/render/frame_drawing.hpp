#pragma once
// Pictures of the density as the animation window paints it: the unit square
// fills the picture, the density is interpolated between cell centres (the
// outer half cell blends into the boundary ring), each cell's value is clamped
// to 0..1 before blending (0 black, 1 or more white), and grid row N, the
// first row of the source picture, is at the top.
#include <cstdint>
#include <vector>

#include "nebrix/core/picture.hpp"
#include "nebrix/render/frame_grid.hpp"

namespace nebrix {

// field: (N+2)^2 values in cell order (row j = 0 first, each from i = 0);
// on a W x H grid (W+2) x (H+2), rows of W+2. The unit square is then the
// grid's W x H rectangle, so a frame of the grid's proportion has square
// cells. N = 0 has no interior and gives a black picture. A non-finite value
// counts as 0.
GreyPicture drawDensity(const std::vector<double>& field, FrameGrid grid, int width, int height);

// The value at each pixel (row 0 at the top) before it is quantised:
// clamped cells give exactly what drawDensity rounds to 8 bits (not-a-number
// as 0, infinities clamped like any value); unclamped cells keep values
// outside 0..1 and count a non-finite cell as 0. N = 0 or a field of another
// size gives zeros.
std::vector<double> sampleDensity(const std::vector<double>& field, FrameGrid grid, int width, int height,
                                  bool clampCells);

// sampleDensity one row at a time, either reading of the cells from the same
// setup: a frame that needs both readings, or only a row of one, does not
// pay for whole pictures of doubles.
class DensitySampler {
public:
    DensitySampler(const std::vector<double>& field, FrameGrid grid, int width, int height);
    // Row y (0 at the top): width values, exactly sampleDensity's. Rows
    // asked for in order (either way) reuse the grid rows blended across.
    void row(int y, bool clampCells, double* out);

private:
    struct Sample {
        std::int64_t cell = 0;
        double weight = 0.0;  // of the upper cell
        // The cubic filter's four cells from cell - 1 (kept inside the
        // array) and their Catmull-Rom weights.
        std::int64_t taps[4] = {0, 0, 0, 0};
        double cubic[4] = {0.0, 0.0, 0.0, 0.0};
        bool inside = true;  // false in a letterboxed frame's margin
    };
    // Pixels [first, first + count) of `pixels` show the grid.
    static std::vector<Sample> samples(int pixels, int first, int count, std::int32_t cells, bool flip);
    // Grid row `cell` of one reading, blended across to the picture's width;
    // grid row `keep` stays where it is.
    const double* across(bool clampCells, std::int64_t cell, std::int64_t keep);
    // The same with the cubic filter, four rows kept (a row's slot is its
    // number modulo 4, so the four a pixel row needs never share one).
    const double* acrossCubic(bool clampCells, std::int64_t cell);
    void rowCubic(int y, bool clampCells, double* out);

    int width_ = 0;
    std::int64_t stride_ = 0;
    bool empty_ = true;
    bool cubic_ = false;
    std::vector<double> plain_, clamped_;
    std::vector<Sample> across_, down_;
    // Per reading, the last two grid rows blended across, and which they are.
    std::vector<double> blended_[2][2];
    std::int64_t blendedCell_[2][2] = {{-1, -1}, {-1, -1}};
    std::vector<double> cubicRows_[2][4];
    std::int64_t cubicCell_[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
};

}  // namespace nebrix
