#pragma once
// A potential close to the inverse Laplacian of a field over the block of
// cells whose column lies in 2..W-1 and row in 2..H-1: the field averaged over blocks of
// 2^k x 2^k cells, weighted by 4^k (the square of the scale), interpolated
// back bilinearly and summed from the coarsest level down. Like the inverse
// Laplacian it has a slope at every scale where the field has one, so a flow
// along its gradient reaches smoke at any distance, not only within one blur.
//
// Summing only the levels k < maxLevels limits that reach to blocks of
// 2^(maxLevels-1) cells: the sharp gathering's short-range form.
#include <vector>

#include "nebrix/core/grid.hpp"

namespace nebrix {

class ThreadPolicy;

class PotentialPyramid {
public:
    using Field = std::vector<double>;

    // For a grid of W x H cells: the block of columns 2..W-1 and rows 2..H-1.
    PotentialPyramid(Index W, Index H);

    // phi (cell layout, the block) from field (cell layout, same block);
    // cells outside the block are left alone. maxLevels <= 0 or past the
    // pyramid's height sums every level. Every value is formed on its own,
    // so the rows of a level may be shared among the threads of `threads`
    // (when given) any way, to the same bits.
    void form(const Field& field, double h, Field& phi, int maxLevels = 0, ThreadPolicy* threads = nullptr);

    int levels() const { return static_cast<int>(sizes.size()); }

private:
    Index S;
    std::vector<Field> pyramid, potentials;
    std::vector<Index> sizes;    // row lengths per level
    std::vector<Index> heights;  // rows per level
    Field upRows;
};

}  // namespace nebrix
