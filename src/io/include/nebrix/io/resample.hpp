#pragma once
// Resampling a decoded picture to the solver's grid.
#include <cstdint>
#include <vector>

#include "nebrix/io/picture_decoder.hpp"

namespace nebrix {

// Area filter: output pixel (m, r) is the mean of the picture over the
// rectangle it covers when the picture is stretched over N x N pixels,
// rounded to the nearest byte. An N x N picture comes back unchanged.
std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N);

}  // namespace nebrix
