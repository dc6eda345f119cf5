#pragma once
// How far the smoke's colour is from the target's: the CIE76 difference
// (Euclidean distance in CIE L*a*b*, D65 white) between the smoke's straight
// colour and the target's, cell by cell, over the cells where the target's
// coverage is at least half its peak (where the formed shape should be). 1 is
// about the smallest difference people see side by side.
#include "nebrix/core/grid_size.hpp"
#include <cstdint>
#include <vector>

#include "nebrix/render/colour_frames.hpp"

namespace nebrix {

struct ColourError {
    double mean = 0.0;
    double p95 = 0.0;  // the 95th percentile of the cells' differences
    long long cells = 0;
};

// density, target and the colour fields: (N+2)^2 values in cell order, the
// colours premultiplied (density times linear colour; target times the
// target's). A cell without smoke counts as black.
ColourError measureColourError(const std::vector<double>& density, const ColourFields& colour,
                               const std::vector<double>& target, const ColourFields& targetColour, std::int32_t N);
// The same over a W x H grid's fields.
ColourError measureColourError(const std::vector<double>& density, const ColourFields& colour,
                               const std::vector<double>& target, const ColourFields& targetColour, GridSize grid);

// CIE76 between two linear sRGB colours (0..1).
double cie76(const double a[3], const double b[3]);

}  // namespace nebrix
