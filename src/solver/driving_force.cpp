#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "thread_policy.hpp"

namespace nebrix {

// Each face between cells P (lower index) and Q gains
// dt * vf * relative gradient of the blurred target * face-averaged blurred density,
// evaluated in exactly this order: difference / h, / face average of BT,
// * face average of BD, * vf, * dt. The attenuation then takes vd*dt of every
// face's value; both change each face by itself, so a step runs them as one
// pass, the driving force's sum first.
void SmokeSolver::driveAndDamp(bool drive, bool damp) {
    policy->forRows(0, Index{height_} + 2, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            if (stopAsked()) return;
            driveAndDampRow(j, drive, damp);
        }
    });
}

// Row j of u (rows 0..H+1 of W+3 faces) and of v (rows 0..H+2 of W+2 faces).
// In both the faces between two cells of the grid are driven, all are damped.
void SmokeSolver::driveAndDampRow(Index j, bool drive, bool damp) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    const Index U = n + 3;
    const double damping = vd * dt;
    const double* BT = blurredTarget.data();
    const double* BD = blurredDensity.data();
    const RowKernels& kernels = rowKernels();
    auto dampOnly = [&](double* first, Index count) {
        if (damp) kernels.damp(first, count, damping);
    };

    if (j <= m + 1) {
        double* row = u.data() + j * U;
        if (j == 0 || j == m + 1) {
            dampOnly(row, U);
        } else {
            // Face i lies between cells i-1 and i of row j.
            const Index Q = j * S;
            dampOnly(row, 1);
            kernels.drive(row, BT + Q - 1, BT + Q, BD + Q - 1, BD + Q, 1, n + 1, h, vf, dt, drive, damping,
                          damp);
            dampOnly(row + n + 2, 1);
        }
    }
    double* row = v.data() + j * S;
    if (j == 0 || j == m + 2) {
        dampOnly(row, S);
    } else {
        // Face j lies between rows j-1 and j of column i.
        const Index Q = j * S, P = Q - S;
        dampOnly(row, 1);
        kernels.drive(row, BT + P, BT + Q, BD + P, BD + Q, 1, n, h, vf, dt, drive, damping, damp);
        dampOnly(row + n + 1, 1);
    }
}

void SmokeSolver::applyDrivingForce() { driveAndDamp(true, false); }

}  // namespace nebrix
