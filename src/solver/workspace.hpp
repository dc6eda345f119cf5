#pragma once
// The solver's working memory that no caller looks at: buffers for each
// thread, the rows a walk holds back, the blur's tap sums and the
// projection's rings. What a stage leaves here means nothing to the next.
#include <vector>

#include "diagonal_ring.hpp"
#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"

namespace nebrix {

struct Workspace {
    using Field = std::vector<double>;

    // For a grid and a blur kernel of kernelTaps taps, one thread.
    Workspace(GridSize grid, Index kernelTaps);
    // Everything a thread needs for each of `threads` threads.
    void sizeFor(int threads);

    // Copies the rows 0..lastRow of field that are flagged in heldRows from
    // scratch (same place, row length of field) and clears their flags.
    void releaseHeldRows(Field& field, const Field& scratch, Index lastRow);

    Index W;  // cells per row
    Index H;  // rows
    Index kernelTaps;
    // Rows in each ring of rowRings: a power of two, at least 8, and enough
    // for the blur's kernel when that spans at most 64 rows.
    Index ringRows = 8;

    // Per thread: one row of W+3 values, for walks that keep a row aside.
    std::vector<Field> rowBuffers;
    // Per thread: five rings of ringRows rows of W+2 values, row j of the
    // first at (j % ringRows) * (N+2).
    std::vector<Field> rowRings;
    // Per thread: eight rows of W+3 values for the fluxes through the faces
    // of a row (see advect_velocity.cpp and gathering.cpp).
    std::vector<Field> fluxBuffers;
    // Per thread: a pointer for every row the blur reads at once.
    std::vector<std::vector<const double*>> rowPointers;
    // Rows of a field a walk has kept aside in scratch while other shares of
    // rows still read the old ones, one flag per row.
    std::vector<unsigned char> heldRows;
    // One value per row, for sums that must be added in the order of the
    // rows whoever formed them.
    Field rowSums;
    // Per position along a row (W+2) and across the rows (H+2): the sum of
    // the kernel taps that fall inside the grid.
    Field tapSums;
    Field tapSumsAcross;
    // The pressure and the divergence by diagonals.
    PressureRings pressureRings;

private:
    void sizeThreadBuffers(int threads);
};

}  // namespace nebrix
