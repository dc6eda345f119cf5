#include <algorithm>

#include "lanes.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Each velocity component is carried along its own axis by the cell-centred
// velocity of that axis, every new value computed from the field as it was
// when its component's update began. Along x a row needs only its own old
// values, so each row is set aside and updated in place; along y the new
// values go to faceScratch and only the updated faces are copied back, which
// leaves every other face as it was, as a complete copy would.
void SmokeSolver::advectVelocity(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double dtOverH = dt / h;
    const double invH = 1.0 / h;

    forRows(1, n, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* uRow = u.data() + j * U;
            const double* vRow = v.data() + j * S;
            double* cu = cellU.data() + j * S;
            double* cv = cellV.data() + j * S;
            lanes::acrossRow(1, n, [&]<class T>(Index i) {
                using lanes::load;
                lanes::store(cu + i, (load<T>(uRow + i + 1) + load<T>(uRow + i)) * 0.5);
                lanes::store(cv + i, (load<T>(vRow + S + i) + load<T>(vRow + i)) * 0.5);
            });
        }
    });

    // u faces i = 2..N of rows 2..N-1, between the centres of cells i-1 and i.
    forRows(2, n - 1, [&](Index j0, Index j1, int part) {
        double* old = rowBuffers[part].data();
        for (Index j = j0; j <= j1; ++j) {
            double* row = u.data() + j * U;
            std::copy(row, row + U, old);
            const double* cu = cellU.data() + j * S;
            lanes::acrossRow(2, n, [&]<class T>(Index i) {
                using lanes::load;
                const T f = lanes::flux(old + i, 1, load<T>(cu + i - 1), load<T>(cu + i), firstOrder, invH, dt);
                lanes::store(row + i, load<T>(old + i) - f * dtOverH);
            });
        }
    });

    // v faces j = 2..N of columns 2..N-1, between the centres of rows j-1 and j.
    forRows(2, n, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* row = v.data() + j * S;
            const double* below = cellV.data() + (j - 1) * S;
            const double* above = cellV.data() + j * S;
            double* out = faceScratch.data() + j * S;
            lanes::acrossRow(2, n - 1, [&]<class T>(Index i) {
                using lanes::load;
                const T f = lanes::flux(row + i, S, load<T>(below + i), load<T>(above + i), firstOrder, invH, dt);
                lanes::store(out + i, load<T>(row + i) - f * dtOverH);
            });
        }
    });
    forRows(2, n, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            std::copy(faceScratch.data() + j * S + 2, faceScratch.data() + j * S + n, v.data() + j * S + 2);
    });
}

}  // namespace nebrix
