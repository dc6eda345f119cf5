#include <algorithm>

#include "lanes.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Separable Gaussian over the whole grid, ring included. Taps that fall outside
// the grid are dropped from both the weighted sum and the weight sum, so each
// output is the weighted mean of the samples inside; 0.5 is added once, at the end.
//
// Each output's sums run over its in-grid taps in ascending order, starting
// from 0.0. Rather than one cell at a time, a whole row of sums advances tap by
// tap (every cell still adds its taps in the same order), which keeps the
// inner loops contiguous and free of tests. The weight sum depends only on the
// position along the pass, so it is formed once per position.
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

    forRows(0, last, [&](Index j0, Index j1, int part) {
        double* sum = accumulators[part].data();
        for (Index j = j0; j <= j1; ++j) {
            const double* row = source.data() + j * S;
            std::fill(sum, sum + S, 0.0);
            // Tap t reaches positions i with 0 <= i + t - K <= last.
            for (Index t = std::max<Index>(0, K - last); t <= std::min<Index>(2 * K, K + last); ++t) {
                const Index offset = t - K;
                const Index i0 = std::max<Index>(0, -offset), i1 = std::min<Index>(last, last - offset);
                const double tap = w[t];
                for (Index i = i0; i <= i1; ++i) sum[i] += row[i + offset] * tap;
            }
            double* out = cellScratch.data() + j * S;
            for (Index i = 0; i <= last; ++i) out[i] = sum[i] / tapSums[i];
        }
    });

    forRows(0, last, [&](Index j0, Index j1, int part) {
        double* sum = accumulators[part].data();
        for (Index j = j0; j <= j1; ++j) {
            std::fill(sum, sum + S, 0.0);
            for (Index t = firstTap(j); t <= lastTap(j); ++t) {
                const double* from = cellScratch.data() + (j + t - K) * S;
                const double tap = w[t];
                for (Index i = 0; i <= last; ++i) sum[i] += from[i] * tap;
            }
            double* out = destination.data() + j * S;
            const double weights = tapSums[j];
            for (Index i = 0; i <= last; ++i) out[i] = sum[i] / weights + 0.5;
        }
    });
}

}  // namespace nebrix
