#include "smoke_solver.hpp"

namespace nebrix {

// Two passes of the transport operators over cells 2..N-1, with face values
// built from the gradient of (density - target) weighted by the blurred target.
// Both passes use the face values of the difference at stage entry; the first
// acts on that difference and is multiplied by density * blurredTarget, the
// second acts on the first pass's result, and vg times it is added to density.
void SmokeSolver::applyGathering() {
    const Index n = N;
    const int last = N;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const Field& B = blurredTarget;
    const Index cells = CellGrid::size(n);

    for (Index k = 0; k < cells; ++k) difference[k] = density[k] - target[k];
    differenceCopy = difference;
    cellScratch = difference;

    struct Faces {
        double left, right, lower, upper;
    };
    auto facesOf = [&](const Field& D, Index k) {
        Faces f;
        f.left = ((D[k] - D[k - 1]) * invH) * ((B[k - 1] + B[k]) * 0.5);
        f.right = ((D[k + 1] - D[k]) * invH) * ((B[k] + B[k + 1]) * 0.5);
        f.lower = ((D[k] - D[k - S]) * invH) * ((B[k - S] + B[k]) * 0.5);
        f.upper = ((D[k + S] - D[k]) * invH) * ((B[k] + B[k + S]) * 0.5);
        return f;
    };

    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= last - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const Faces f = facesOf(difference, k);
            const double fy = fluxY(difference, f.lower, f.upper, i, j, false);
            const double fx = fluxX(difference, f.left, f.right, i, j, true, false);
            const double t = difference[k] + ((fx + fy) * dt) * invH;
            cellScratch[k] = (density[k] * blurredTarget[k]) * t;
        }

    difference = cellScratch;

    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= last - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const Faces f = facesOf(differenceCopy, k);
            const double fy = fluxY(difference, f.lower, f.upper, i, j, false);
            const double fx = fluxX(difference, f.left, f.right, i, j, true, false);
            cellScratch[k] = difference[k] + ((fx + fy) * dt) * invH;
            density[k] = density[k] + cellScratch[k] * vg;
        }
}

}  // namespace nebrix
