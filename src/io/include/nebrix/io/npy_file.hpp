#pragma once
// NumPy .npy files (format version 1.0) of little-endian float64, as
// numpy.load reads them.
#include "nebrix/core/grid_size.hpp"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nebrix {

// A C-ordered rows x cols array: values[r * cols + c] is element (r, c).
std::string encodeNpy(const double* values, std::int64_t rows, std::int64_t cols);

// The N x N interior of a cell field ((N+2)^2 values in cell order) as an
// array whose row 0 is the top row of the picture (grid row N) and column 0
// its left edge (i = 1): the way the frames, the raw pictures and numpy's
// image conventions all lay it out. Writes atomically; returns why it failed.
std::optional<std::string> writeInteriorNpy(const std::string& path, const std::vector<double>& field,
                                            std::int32_t N);
// The same for a W x H grid: an H x W array, top row first.
std::optional<std::string> writeInteriorNpy(const std::string& path, const std::vector<double>& field, GridSize grid);

// Reads back a two-dimensional little-endian float64 array in C order, as
// encodeNpy writes it (numpy.save of such an array gives the same). Anything
// else (another type, Fortran order, a shape that is not two numbers, data
// shorter or longer than the shape) is refused. Returns why, or nothing.
std::optional<std::string> decodeNpy(const std::string& bytes, std::int64_t& rows, std::int64_t& cols,
                                     std::vector<double>& values);

}  // namespace nebrix
