#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Each velocity component is carried along its own axis by the cell-centred
// velocity of that axis, every new value computed from the field as it was
// when its component's update began. Along x a row needs only its own old
// values, so each row is set aside and updated in place; along y the new
// field is built in faceScratch and the two arrays trade places, which gives
// what copying it back would.
void SmokeSolver::advectVelocity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double dtOverH = dt / h;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    forRows(1, n, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* uRow = u.data() + j * U;
            const double* vRow = v.data() + j * S;
            kernels.mean(cellU.data() + j * S, uRow + 1, uRow, 1, n);
            kernels.mean(cellV.data() + j * S, vRow + S, vRow, 1, n);
        }
    });

    // u faces i = 2..N of rows 2..N-1, between the centres of cells i-1 and i.
    forRows(2, n - 1, [&](Index j0, Index j1, int part) {
        double* old = rowBuffers[part].data();
        for (Index j = j0; j <= j1; ++j) {
            double* row = u.data() + j * U;
            std::copy(row, row + U, old);
            const double* cu = cellU.data() + j * S;
            kernels.advectFaces(row, old, 1, cu - 1, cu, 2, n, firstOrder, invH, dt, dtOverH);
        }
    });

    // v faces j = 2..N of columns 2..N-1, between the centres of rows j-1 and
    // j. The new field is built complete in faceScratch, each row copied and
    // then updated while it is at hand, and takes v's place.
    forRows(0, n + 2, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* row = v.data() + j * S;
            double* out = faceScratch.data() + j * S;
            std::copy(row, row + S, out);
            if (j >= 2 && j <= n)
                kernels.advectFaces(out, row, S, cellV.data() + (j - 1) * S, cellV.data() + j * S, 2, n - 1,
                                    firstOrder, invH, dt, dtOverH);
        }
    });
    v.swap(faceScratch);
}

}  // namespace nebrix
