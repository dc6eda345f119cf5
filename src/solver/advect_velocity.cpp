#include "smoke_solver.hpp"

namespace nebrix {

// Each velocity component is carried along its own axis by the cell-centred
// velocity of that axis. New values go to faceScratch, loaded with a full copy
// first, so faces outside the update range keep theirs and every new value is
// computed from the field as it was when its component's update began.
void SmokeSolver::advectVelocity(bool firstOrder) {
    const Index n = N;
    const int last = N;

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= n; ++j) {
            cellU[CellGrid::at(n, i, j)] =
                (u[FaceGridU::at(n, i + 1, j)] + u[FaceGridU::at(n, i, j)]) * 0.5;
            cellV[CellGrid::at(n, i, j)] =
                (v[FaceGridV::at(n, i, j + 1)] + v[FaceGridV::at(n, i, j)]) * 0.5;
        }

    const double dtOverH = dt / h;

    faceScratch = u;
    for (int i = 2; i <= last; ++i)
        for (int j = 2; j <= last - 1; ++j) {
            const double flux = fluxX(u, cellU[CellGrid::at(n, i - 1, j)],
                                      cellU[CellGrid::at(n, i, j)], i, j, false, firstOrder);
            faceScratch[FaceGridU::at(n, i, j)] = u[FaceGridU::at(n, i, j)] - flux * dtOverH;
        }
    u = faceScratch;

    faceScratch = v;
    for (int i = 2; i <= last - 1; ++i)
        for (int j = 2; j <= last; ++j) {
            const double flux = fluxY(v, cellV[CellGrid::at(n, i, j - 1)],
                                      cellV[CellGrid::at(n, i, j)], i, j, firstOrder);
            faceScratch[FaceGridV::at(n, i, j)] = v[FaceGridV::at(n, i, j)] - flux * dtOverH;
        }
    v = faceScratch;
}

}  // namespace nebrix
