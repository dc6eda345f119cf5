#include <algorithm>
#include <vector>

#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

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
    const Index last = Index{N} + 1;         // along a row
    const Index lastRow = Index{height_} + 1;  // across the rows
    const Index S = Index{N} + 2;
    const Index K = static_cast<Index>(kernel.size()) / 2;
    const double* w = kernel.data();
    // A wide blur may take seconds: a step or a set-up that gives way to a
    // stop (stepUnlessStopped, the constructor) leaves it between rows,
    // unfinished.
    const volatile std::sig_atomic_t* const stop = passStop_;
    auto stopped = [stop] { return stop != nullptr && *stop != 0; };

    // Taps t with 0 <= position + t - K <= end.
    auto firstTap = [&](Index position) { return std::max<Index>(0, K - position); };
    auto lastTap = [&](Index position, Index end) { return std::min<Index>(2 * K, K + end - position); };

    auto sumTaps = [&](double* sums, Index end) {
        for (Index x = 0; x <= end; ++x) {
            double weights = 0.0;
            for (Index t = firstTap(x); t <= lastTap(x, end); ++t) weights += w[t];
            sums[x] = weights;
        }
    };
    double* const tapSums = work->tapSums.data();
    double* const tapSumsAcross = work->tapSumsAcross.data();
    sumTaps(tapSums, last);
    sumTaps(tapSumsAcross, lastRow);

    const RowKernels& kernels = rowKernels();
    // Row j across reads rows j - K .. j + K along. When a ring of rows can
    // hold them, the along pass runs K rows ahead of the across pass and keeps
    // only those rows; a wider kernel goes through cellScratch whole.
    const Index span = 2 * K + 1;
    const Index ringRows = work->ringRows;
    const bool ringed = span <= ringRows;
    policy->forRows(0, lastRow, [&](Index j0, Index j1, int part) {
        double* ring = work->rowRings[part].data();
        auto alongRow = [&](Index j) {
            return ringed ? ring + (j & (ringRows - 1)) * S : cellScratch.data() + j * S;
        };
        std::vector<const double*>& rows = work->rowPointers[part];
        auto across = [&](Index j) {
            const Index t0 = firstTap(j), t1 = lastTap(j, lastRow);
            for (Index t = t0; t <= t1; ++t) rows[t - t0] = alongRow(j + t - K);
            kernels.blurAcross(destination.data() + j * S, rows.data(), w, t0, t1, tapSumsAcross[j], last);
        };
        // A share also blurs along the K rows either side of it when it
        // keeps them in its own ring.
        const Index a = ringed ? std::max<Index>(0, j0 - K) : j0, b = ringed ? std::min(lastRow, j1 + K) : j1;
        Index next = j0;
        for (Index j = a; j <= b; ++j) {
            if (stopped()) return;
            kernels.blurAlong(alongRow(j), source.data() + j * S, w, K, tapSums, last);
            if (ringed)
                while (next <= j1 && (next + K <= j || j == b)) across(next++);
        }
    });
    if (!ringed)
        policy->forRows(0, lastRow, [&](Index j0, Index j1, int part) {
            std::vector<const double*>& rows = work->rowPointers[part];
            for (Index j = j0; j <= j1; ++j) {
                if (stopped()) return;
                const Index t0 = firstTap(j), t1 = lastTap(j, lastRow);
                for (Index t = t0; t <= t1; ++t) rows[t - t0] = cellScratch.data() + (j + t - K) * S;
                kernels.blurAcross(destination.data() + j * S, rows.data(), w, t0, t1, tapSumsAcross[j], last);
            }
        });
}

}  // namespace nebrix
