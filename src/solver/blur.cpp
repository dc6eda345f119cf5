#include <algorithm>

#include "smoke_solver.hpp"

namespace nebrix {

// Separable Gaussian over the whole grid, ring included. Taps that fall outside
// the grid are dropped from both the weighted sum and the weight sum, so each
// output is the weighted mean of the samples inside; 0.5 is added once, at the end.
// Skipping the out-of-grid taps up front is the same as testing each one: the
// sums only ever see in-grid taps, in ascending order.
void SmokeSolver::blur(bool selectTarget) {
    const Field& source = selectTarget ? target : density;
    Field& destination = selectTarget ? blurredTarget : blurredDensity;
    const Index n = N;
    const Index last = n + 1;
    const Index K = static_cast<Index>(kernel.size()) / 2;

    for (Index j = 0; j <= last; ++j) {
        for (Index i = 0; i <= last; ++i) {
            double weighted = 0.0;
            double weights = 0.0;
            const Index kFirst = std::max(-K, -i);
            const Index kLast = std::min(K, last - i);
            for (Index k = kFirst; k <= kLast; ++k) {
                weighted += source[CellGrid::at(n, i + k, j)] * kernel[k + K];
                weights += kernel[k + K];
            }
            cellScratch[CellGrid::at(n, i, j)] = weighted / weights;
        }
    }

    for (Index i = 0; i <= last; ++i) {
        for (Index j = 0; j <= last; ++j) {
            double weighted = 0.0;
            double weights = 0.0;
            const Index kFirst = std::max(-K, -j);
            const Index kLast = std::min(K, last - j);
            for (Index k = kFirst; k <= kLast; ++k) {
                weighted += cellScratch[CellGrid::at(n, i, j + k)] * kernel[k + K];
                weights += kernel[k + K];
            }
            destination[CellGrid::at(n, i, j)] = weighted / weights + 0.5;
        }
    }
}

}  // namespace nebrix
