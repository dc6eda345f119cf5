#include "smoke_solver.hpp"

namespace nebrix {

// Each face between cells P (lower index) and Q gains
// dt * vf * relative gradient of the blurred target * face-averaged blurred density,
// evaluated in exactly this order: difference / h, / face average of BT,
// * face average of BD, * vf, * dt.
void SmokeSolver::applyDrivingForce() {
    const Index n = N;
    const Field& BT = blurredTarget;
    const Field& BD = blurredDensity;
    auto gain = [&](Index P, Index Q) {
        double g = (BT[Q] - BT[P]) / h;
        g = g / ((BT[P] + BT[Q]) * 0.5);
        g = g * ((BD[P] + BD[Q]) * 0.5);
        g = g * vf;
        g = g * dt;
        return g;
    };

    for (Index i = 1; i <= n + 1; ++i)
        for (Index j = 1; j <= n; ++j) {
            double& face = u[FaceGridU::at(n, i, j)];
            face = face + gain(CellGrid::at(n, i - 1, j), CellGrid::at(n, i, j));
        }

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= n + 1; ++j) {
            double& face = v[FaceGridV::at(n, i, j)];
            face = face + gain(CellGrid::at(n, i, j - 1), CellGrid::at(n, i, j));
        }
}

}  // namespace nebrix
