#include <algorithm>

#include "lanes.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. The new values go to cellScratch and only the updated
// cells are copied back, so the two outermost layers keep their values.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;

    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* d = density.data() + j * S;
            const double* uRow = u.data() + j * U;
            const double* vRow = v.data() + j * S;
            double* out = cellScratch.data() + j * S;
            lanes::acrossRow(2, n - 1, [&]<class T>(Index i) {
                using lanes::load;
                const T fx = lanes::flux(d + i, 1, load<T>(uRow + i), load<T>(uRow + i + 1), firstOrder, invH, dt);
                const T fy = lanes::flux(d + i, S, load<T>(vRow + i), load<T>(vRow + S + i), firstOrder, invH, dt);
                lanes::store(out + i, (load<T>(d + i) - fx * invH * dt) - fy * invH * dt);
            });
        }
    });
    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            std::copy(cellScratch.data() + j * S + 2, cellScratch.data() + j * S + n, density.data() + j * S + 2);
    });
}

}  // namespace nebrix
