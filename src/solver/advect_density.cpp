#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. The new values go to cellScratch and only the updated
// cells are copied back, so the two outermost layers keep their values.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* vRow = v.data() + j * S;
            kernels.advectCells(cellScratch.data() + j * S, density.data() + j * S, S, u.data() + j * U,
                                vRow, vRow + S, 2, n - 1, firstOrder, invH, dt);
        }
    });
    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            std::copy(cellScratch.data() + j * S + 2, cellScratch.data() + j * S + n, density.data() + j * S + 2);
    });
}

}  // namespace nebrix
