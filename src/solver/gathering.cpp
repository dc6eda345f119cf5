#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Two passes of the transport operators over cells 2..N-1, with face values
// built from the gradient of (density - target) weighted by the blurred target.
// Both passes use the face values of the difference at stage entry; the first
// acts on that difference and is multiplied by density * blurredTarget, the
// second acts on the first pass's result, and vg times it is added to density.
//
// The difference is never stored: every face value forms it from density
// and target where it is needed. The field the second pass transports, the
// first pass's result on the visited cells and the difference elsewhere, is
// only ever needed five rows at a time, so the first pass runs two rows ahead
// of the second and keeps its rows in a small ring: the rows of density,
// target and blurredTarget the second pass reads are then still in cache from
// the first. The second pass writes the new density complete into
// cellScratch, which then trades places with density, so it reads only the
// density of stage entry, as the in-place update does.
void SmokeSolver::applyGathering() {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();
    const double* d = density.data();
    const double* target_ = target.data();
    const double* B = blurredTarget.data();
    double* out = cellScratch.data();
    // Rows and columns 2..N-1 are visited.
    auto visited = [&](Index j) { return j >= 2 && j <= n - 1; };

    forRows(0, last, [&](Index j0, Index j1, int part) {
        double* ring = ringBuffers[part].data();
        auto fieldRow = [&](Index j) { return ring + (j & (ringRows - 1)) * S; };
        auto firstPass = [&](Index j) {
            double* field = fieldRow(j);
            const Index row = j * S;
            if (!visited(j)) {
                kernels.difference(field, d + row, target_ + row, 0, last);
                return;
            }
            kernels.difference(field, d + row, target_ + row, 0, 1);
            kernels.gatherFirst(field, d + row, target_ + row, B + row, S, 2, n - 1, invH, dt);
            kernels.difference(field, d + row, target_ + row, n, last);
        };
        auto secondPass = [&](Index j) {
            const Index row = j * S;
            if (!visited(j)) {
                std::copy(d + row, d + row + S, out + row);
                return;
            }
            const double* fieldRows[5] = {fieldRow(j - 2), fieldRow(j - 1), fieldRow(j), fieldRow(j + 1),
                                          fieldRow(j + 2)};
            std::copy(d + row, d + row + 2, out + row);
            kernels.gatherSecond(out + row, fieldRows, d + row, target_ + row, B + row, S, 2, n - 1, invH,
                                 dt, vg);
            std::copy(d + row + n, d + row + S, out + row + n);
        };
        // A share also runs the first pass on the two rows either side of
        // it, which the rows at its edges read.
        const Index a = std::max<Index>(0, j0 - 2), b = std::min(last, j1 + 2);
        Index next = j0;
        for (Index j = a; j <= b; ++j) {
            firstPass(j);
            while (next <= j1 && (next + 2 <= j || j == b)) secondPass(next++);
        }
    });
    density.swap(cellScratch);
}

}  // namespace nebrix
