#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. The new field is built complete in cellScratch, each row
// copied and then updated while it is at hand, so the two outermost layers
// keep their values; then the two arrays trade places. The flux through a
// face is formed once for the cells on both sides of it.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    forRows(0, n + 1, [&](Index j0, Index j1, int part) {
        const Index stride = FaceGridU::stride(n);
        double* const xFlux = fluxBuffers[part].data();
        double* const between[2] = {xFlux + stride, xFlux + 2 * stride};
        Index upTo = -1;  // the fluxes above this row are in between[upTo & 1]
        // The fluxes between rows m and m + 1, with the v faces of row m + 1.
        auto above = [&](Index m) {
            const double* d = density.data();
            const double* rows[4] = {d + (m - 1) * S, d + m * S, d + (m + 1) * S, d + (m + 2) * S};
            kernels.fluxesAcross(between[m & 1], rows, v.data() + (m + 1) * S, 2, n - 1, firstOrder, invH, dt);
        };
        for (Index j = j0; j <= j1; ++j) {
            const double* row = density.data() + j * S;
            double* out = cellScratch.data() + j * S;
            std::copy(row, row + S, out);
            if (j >= 2 && j <= n - 1) {
                kernels.fluxesAlong(xFlux, row, u.data() + j * U + 1, 1, n - 1, firstOrder, invH, dt);
                if (upTo != j - 1) above(j - 1);
                above(j);
                upTo = j;
                kernels.transportCells(out, row, xFlux, between[j & 1], between[(j - 1) & 1], 2, n - 1, invH, dt);
            }
        }
    });
    density.swap(cellScratch);
}

}  // namespace nebrix
