#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Separable Gaussian over the whole grid, ring included. Taps that fall outside
// the grid are dropped from both the weighted sum and the weight sum, so each
// output is the weighted mean of the samples inside; 0.5 is added once, at the end.
//
// Each output's sums run over its in-grid taps in ascending order, starting
// from 0.0. Only cells within K of the edge lose taps, so the others are summed
// several at a time without tests; the weight sum depends only on the position
// along the pass, so it is formed once per position and pass.
void SmokeSolver::blur(bool selectTarget) {
    const Field& source = selectTarget ? target : density;
    Field& destination = selectTarget ? blurredTarget : blurredDensity;
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const Index K = static_cast<Index>(kernel.size()) / 2;
    const double* w = kernel.data();

    // Taps t with 0 <= position + t - K <= last.
    auto firstTap = [&](Index position) { return std::max<Index>(0, K - position); };
    auto lastTap = [&](Index position) { return std::min<Index>(2 * K, K + last - position); };

    for (Index x = 0; x <= last; ++x) {
        double weights = 0.0;
        for (Index t = firstTap(x); t <= lastTap(x); ++t) weights += w[t];
        tapSums[x] = weights;
    }

    const RowKernels& kernels = rowKernels();
    forRows(0, last, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            kernels.blurAlong(cellScratch.data() + j * S, source.data() + j * S, w, K, tapSums.data(), last);
    });
    forRows(0, last, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const Index t0 = firstTap(j), t1 = lastTap(j);
            kernels.blurAcross(destination.data() + j * S, cellScratch.data() + (j + t0 - K) * S, S, w, t0,
                               t1, tapSums[j], last);
        }
    });
}

}  // namespace nebrix
