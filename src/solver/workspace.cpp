/*
 * Sizes the solver's scratch buffers from the grid, the blur kernel and the thread count, and
 * copies rows a walk held back into their field. Changing the thread count rebuilds the per-thread
 * buffers and drops their contents.
 */
#include "workspace.hpp"

#include <algorithm>

namespace nebrix {

// ringRows doubles from 8 until it holds the kernel: 20 taps give 32, while 65 leave it at 8.
Workspace::Workspace(GridSize grid, Index kernelTaps_)
    : W(grid.width),
      H(grid.height),
      kernelTaps(kernelTaps_),
      tapSums(static_cast<std::size_t>(W + 2)),
      tapSumsAcross(static_cast<std::size_t>(H + 2)),
      pressureRings(W, H) {
    // The blur keeps its rows in a ring when its kernel spans at most 64.
    if (kernelTaps <= 64)
        while (ringRows < kernelTaps) ringRows *= 2;
    sizeThreadBuffers(1);
}

void Workspace::sizeFor(int threads) {
    pressureRings.resize(threads);
    sizeThreadBuffers(threads);
}

void Workspace::sizeThreadBuffers(int threads) {
    // One flag for each of H + 3 rows, so lastRow in releaseHeldRows may be at most H + 2.
    heldRows.assign(static_cast<std::size_t>(H) + 3, 0);
    rowBuffers.assign(threads, Field(FaceGridU::stride(W)));
    fluxBuffers.assign(threads, Field(static_cast<std::size_t>(8 * FaceGridU::stride(W))));
    rowRings.assign(threads, Field(static_cast<std::size_t>(5 * ringRows * CellGrid::stride(W))));
    // The blur across the rows reads at most every row at once.
    rowPointers.assign(threads, std::vector<const double*>(static_cast<std::size_t>(std::min(kernelTaps, H + 2))));
}

void Workspace::releaseHeldRows(Field& field, const Field& scratch, Index lastRow) {
    // The row length is derived by division, so field must hold exactly lastRow + 1 rows.
    const std::size_t rowLength = field.size() / static_cast<std::size_t>(lastRow + 1);
    for (Index j = 0; j <= lastRow; ++j) {
        auto& held = heldRows[static_cast<std::size_t>(j)];
        if (!held) continue;
        const auto offset = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j) * rowLength);
        std::copy_n(scratch.begin() + offset, rowLength, field.begin() + offset);
        held = 0;
    }
}

}  // namespace nebrix
