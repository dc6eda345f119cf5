#include "lanes.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

namespace {

// The gain of a face between cells P (lower index) and Q, evaluated in exactly
// this order: difference / h, / face average of BT, * face average of BD, * vf, * dt.
template <class T>
inline T gain(T btP, T btQ, T bdP, T bdQ, double h, double vf, double dt) {
    T g = (btQ - btP) / h;
    g = g / ((btP + btQ) * 0.5);
    g = g * ((bdP + bdQ) * 0.5);
    g = g * vf;
    g = g * dt;
    return g;
}

}  // namespace

// Both stages change each face by itself, so a step runs them as one pass:
// the driving force's sum and then the attenuation's difference, per face.
void SmokeSolver::driveAndDamp(bool drive, bool damp) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double damping = vd * dt;
    const double* BT = blurredTarget.data();
    const double* BD = blurredDensity.data();

    auto face = [&]<class T>(double* at, Index P, Index Q) {
        using lanes::load;
        T x = load<T>(at);
        if (drive) x = x + gain(load<T>(BT + P), load<T>(BT + Q), load<T>(BD + P), load<T>(BD + Q), h, vf, dt);
        if (damp) x = x - damping * x;
        lanes::store(at, x);
    };
    auto dampOnly = [&](double* first, Index count) {
        if (!damp) return;
        for (Index k = 0; k < count; ++k) first[k] = first[k] - damping * first[k];
    };

    // u has rows 0..N+1 of N+3 faces, v rows 0..N+2 of N+2 faces.
    forRows(0, n + 2, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            if (j <= n + 1) {
                double* row = u.data() + j * U;
                if (j == 0 || j == n + 1) {
                    dampOnly(row, U);
                } else {
                    dampOnly(row, 1);
                    lanes::acrossRow(1, n + 1, [&]<class T>(Index i) {
                        face.template operator()<T>(row + i, j * S + i - 1, j * S + i);
                    });
                    dampOnly(row + n + 2, 1);
                }
            }
            double* row = v.data() + j * S;
            if (j == 0 || j == n + 2) {
                dampOnly(row, S);
            } else {
                dampOnly(row, 1);
                lanes::acrossRow(1, n, [&]<class T>(Index i) {
                    face.template operator()<T>(row + i, (j - 1) * S + i, j * S + i);
                });
                dampOnly(row + n + 1, 1);
            }
        }
    });
}

void SmokeSolver::applyDrivingForce() { driveAndDamp(true, false); }

}  // namespace nebrix
