#pragma once
// A picture read for the solver in colour: what a RawImage holds (the amount
// of smoke per cell) and, beside it, the colour of that smoke.
//
// Cells run as a RawImage's entries do (N*N, top row first). coverage is on
// a RawImage's scale (0.0 to 255.0) so that the solver places it exactly as
// it places a grey picture: for a picture without alpha it is the very level
// the grey reading gives, for one with alpha it is alpha * 255. The colour is
// straight (not multiplied by the coverage) linear light, 0..1 for sRGB
// pictures and any finite non-negative value for EXR; a cell without
// coverage holds the colour 0.
#include <vector>

#include "nebrix/core/raw_image.hpp"

namespace nebrix {

struct ColourImage {
    RawImage coverage;
    std::vector<double> red, green, blue;
};

}  // namespace nebrix
