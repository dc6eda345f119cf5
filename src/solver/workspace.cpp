#include "workspace.hpp"

#include <algorithm>

namespace nebrix {

Workspace::Workspace(Index N_, Index kernelTaps_)
    : N(N_), kernelTaps(kernelTaps_), tapSums(static_cast<std::size_t>(CellGrid::stride(N_))), pressureRings(N_) {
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
    heldRows.assign(static_cast<std::size_t>(N) + 3, 0);
    rowBuffers.assign(threads, Field(FaceGridU::stride(N)));
    fluxBuffers.assign(threads, Field(static_cast<std::size_t>(8 * FaceGridU::stride(N))));
    rowRings.assign(threads, Field(static_cast<std::size_t>(5 * ringRows * CellGrid::stride(N))));
    rowPointers.assign(threads,
                       std::vector<const double*>(static_cast<std::size_t>(std::min(kernelTaps, CellGrid::stride(N)))));
}

void Workspace::releaseHeldRows(Field& field, const Field& scratch, Index lastRow) {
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
