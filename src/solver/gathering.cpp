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
// The difference stays untouched in `difference` for the face values of both
// passes. The field the second pass transports, the first pass's result on the
// visited cells and the difference elsewhere, is built in differenceCopy: it
// starts as a copy of the difference, which the first pass overwrites where it
// visits. The second pass reads only that field and the difference, so it may
// update the density in place, and needs nothing kept from it.
void SmokeSolver::applyGathering() {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    forRows(0, last, [&](Index j0, Index j1, int) {
        const Index k = j0 * S, count = (j1 - j0 + 1) * S;
        kernels.difference(difference.data() + k, differenceCopy.data() + k, density.data() + k,
                           target.data() + k, count);
    });

    for (const bool firstPass : {true, false})
        forRows(2, n - 1, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j) {
                const Index row = j * S;
                const double* field = firstPass ? difference.data() : differenceCopy.data();
                kernels.gather(differenceCopy.data() + row, field + row, difference.data() + row,
                               blurredTarget.data() + row, density.data() + row, S, 2, n - 1, invH, dt,
                               vg, firstPass);
            }
        });
}

}  // namespace nebrix
