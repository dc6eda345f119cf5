#pragma once
#include <vector>

namespace nebrix {

// One entry per byte of a raw image file, in file order, each 0.0 to 255.0.
using RawImage = std::vector<double>;

}  // namespace nebrix
