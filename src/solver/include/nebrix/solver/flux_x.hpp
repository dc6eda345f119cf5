#pragma once
// Flux difference of element (i, j) along its row: outgoing flux through the
// right interface minus incoming flux through the left one, upwinded, with an
// optional limited correction. Indices are not checked: with the correction the
// caller keeps 2 <= i and i + 2 < stride.
#include <cmath>

#include "smoke_solver.hpp"

namespace nebrix {

inline double SmokeSolver::fluxX(const Field& field, double leftVelocity, double rightVelocity,
                                 int i, int j, bool cellStride, bool firstOrder) const {
    const Index S = cellStride ? Index{N} + 2 : Index{N} + 3;
    const Index k = Index{i} + Index{j} * S;
    const double* f = field.data();
    const double a = leftVelocity;
    const double b = rightVelocity;

    double FL = 0.0;
    if (a > 0.0) FL = a * f[k - 1];
    else if (a < 0.0) FL = a * f[k];
    double FR = 0.0;
    if (b > 0.0) FR = b * f[k];
    else if (b < 0.0) FR = b * f[k + 1];
    if (firstOrder) return FR - FL;

    const double mL = minmod(f[k + 1] - f[k], f[k] - f[k - 1], f[k - 1] - f[k - 2]);
    const double mR = minmod(f[k + 2] - f[k + 1], f[k + 1] - f[k], f[k] - f[k - 1]);
    const double courantL = std::fabs(a) * (1.0 / h) * dt;
    const double courantR = std::fabs(b) * (1.0 / h) * dt;
    return (FR + mR * (1.0 - courantR)) - (FL + mL * (1.0 - courantL));
}

}  // namespace nebrix
