#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. The new field is built complete in cellScratch, each row
// copied and then updated while it is at hand, so the two outermost layers
// keep their values; then the two arrays trade places.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    forRows(0, n + 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* row = density.data() + j * S;
            double* out = cellScratch.data() + j * S;
            std::copy(row, row + S, out);
            if (j >= 2 && j <= n - 1) {
                const double* vRow = v.data() + j * S;
                kernels.advectCells(out, row, S, u.data() + j * U, vRow, vRow + S, 2, n - 1, firstOrder,
                                    invH, dt);
            }
        }
    });
    density.swap(cellScratch);
}

}  // namespace nebrix
