#include "smoke_solver.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. Cells in the two outermost layers keep their values.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const int last = N;
    const double invH = 1.0 / h;

    cellScratch = density;
    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= last - 1; ++j) {
            const Index k = CellGrid::at(n, i, j);
            const double fx = fluxX(density, u[FaceGridU::at(n, i, j)],
                                    u[FaceGridU::at(n, i + 1, j)], i, j, true, firstOrder);
            const double fy = fluxY(density, v[k], v[FaceGridV::at(n, i, j + 1)], i, j,
                                    firstOrder);
            cellScratch[k] = (density[k] - fx * invH * dt) - fy * invH * dt;
        }
    density = cellScratch;
}

}  // namespace nebrix
