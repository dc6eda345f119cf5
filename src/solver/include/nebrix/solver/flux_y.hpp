#pragma once
// Flux difference of element (i, j) along its column (stride N+2 for cell
// arrays and for v alike). With the correction the caller keeps 2 <= j and
// j + 2 within the array's last row.
#include <cmath>

#include "smoke_solver.hpp"

namespace nebrix {

inline double SmokeSolver::fluxY(const Field& field, double lowerVelocity, double upperVelocity,
                                 int i, int j, bool firstOrder) const {
    const Index S = Index{N} + 2;
    const Index k = Index{i} + Index{j} * S;
    const double* f = field.data();
    const double a = lowerVelocity;
    const double b = upperVelocity;

    double FL = 0.0;
    if (a > 0.0) FL = a * f[k - S];
    else if (a < 0.0) FL = a * f[k];
    double FU = 0.0;
    if (b > 0.0) FU = b * f[k];
    else if (b < 0.0) FU = b * f[k + S];
    if (firstOrder) return FU - FL;

    const double mL = minmod(f[k + S] - f[k], f[k] - f[k - S], f[k - S] - f[k - 2 * S]);
    const double mU = minmod(f[k + 2 * S] - f[k + S], f[k + S] - f[k], f[k] - f[k - S]);
    const double courantL = std::fabs(a) * (1.0 / h) * dt;
    const double courantU = std::fabs(b) * (1.0 / h) * dt;
    return (FU + mU * (1.0 - courantU)) - (FL + mL * (1.0 - courantL));
}

}  // namespace nebrix
