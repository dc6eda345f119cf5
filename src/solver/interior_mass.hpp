#pragma once
// The pictures' way into the grid and the mass equalisation, shared by the
// constructor and the changes of target during a run, so that a target set
// later is scaled exactly as the first one was.
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"
#include "nebrix/core/raw_image.hpp"

namespace nebrix {

// Byte k of picture (width*height of them, top row first, each row left to
// right) into the interior cell it stands for, times 1/256.
void readPicture(const RawImage& picture, GridSize grid, std::vector<double>& field);

// Sum of the interior cells, row j = 1 first, each row left to right.
double interiorMass(const std::vector<double>& field, GridSize grid);

// Interior cells times 1/from, then times to. A field of zero mass is left
// alone: rescaling it would fill it with not-a-numbers.
void rescaleInterior(std::vector<double>& field, GridSize grid, double from, double to);

}  // namespace nebrix
