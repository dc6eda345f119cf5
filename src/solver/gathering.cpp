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
void SmokeSolver::applyGathering() { gatherDensity(false, false); }

// With advect, the density advection runs first, two rows ahead of the
// gathering's first pass, and its rows go into a second ring instead of a
// whole grid: a step advects and gathers in one walk over the rows.
void SmokeSolver::gatherDensity(bool advect, bool firstOrder) {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();
    const double* d = density.data();
    const double* target_ = target.data();
    const double* B = blurredTarget.data();
    double* out = cellScratch.data();
    const Index mask = ringRows - 1;
    // Rows and columns 2..N-1 are visited.
    auto visited = [&](Index j) { return j >= 2 && j <= n - 1; };

    forRows(0, last, [&](Index j0, Index j1, int part) {
        double* field = ringBuffers[part].data();
        double* advected = field + ringRows * S;
        auto fieldRow = [&](Index j) { return field + (j & mask) * S; };
        auto densityRow = [&](Index j) -> const double* { return advect ? advected + (j & mask) * S : d + j * S; };
        auto around = [](auto rowOf, Index j, const double* (&rows)[5]) {
            for (Index m = 0; m < 5; ++m) rows[m] = rowOf(j - 2 + m);
        };
        auto advectRow = [&](Index j) {
            double* row = advected + (j & mask) * S;
            const double* old = d + j * S;
            if (!visited(j)) {
                std::copy(old, old + S, row);
                return;
            }
            std::copy(old, old + 2, row);
            std::copy(old + n, old + S, row + n);
            const double* vRow = v.data() + j * S;
            kernels.advectCells(row, old, S, u.data() + j * U, vRow, vRow + S, 2, n - 1, firstOrder, invH, dt);
        };
        auto firstPass = [&](Index j) {
            double* f = fieldRow(j);
            const double* dj = densityRow(j);
            const Index row = j * S;
            if (!visited(j)) {
                kernels.difference(f, dj, target_ + row, 0, last);
                return;
            }
            const double* rows[5];
            around(densityRow, j, rows);
            kernels.difference(f, dj, target_ + row, 0, 1);
            kernels.gatherFirst(f, rows, target_ + row, B + row, S, 2, n - 1, invH, dt);
            kernels.difference(f, dj, target_ + row, n, last);
        };
        auto secondPass = [&](Index j) {
            const double* dj = densityRow(j);
            const Index row = j * S;
            if (!visited(j)) {
                std::copy(dj, dj + S, out + row);
                return;
            }
            const double* rows[5];
            const double* fieldRows[5];
            around(densityRow, j, rows);
            around(fieldRow, j, fieldRows);
            std::copy(dj, dj + 2, out + row);
            kernels.gatherSecond(out + row, fieldRows, rows, target_ + row, B + row, S, 2, n - 1, invH, dt, vg);
            std::copy(dj + n, dj + S, out + row + n);
        };
        // A share also runs the first pass on the two rows either side of
        // it, which the rows at its edges read, and advects the two beyond.
        const Index lead = advect ? 2 : 0;
        for (Index r = std::max<Index>(0, j0 - 2 - lead); r <= j1 + 2 + lead; ++r) {
            if (advect && r <= last) advectRow(r);
            const Index x = r - lead;
            if (x >= std::max<Index>(0, j0 - 2) && x <= std::min(last, j1 + 2)) firstPass(x);
            const Index y = x - 2;
            if (y >= j0 && y <= j1) secondPass(y);
        }
    });
    density.swap(cellScratch);
}

}  // namespace nebrix
