#include <algorithm>

#include "lanes.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Two passes of the transport operators over cells 2..N-1, with face values
// built from the gradient of (density - target) weighted by the blurred target.
// Both passes use the face values of the difference at stage entry; the first
// acts on that difference and is multiplied by density * blurredTarget, the
// second acts on the first pass's result, and vg times it is added to density.
//
// The difference stays untouched in `difference` for the face values of both
// passes. The field the second pass transports, the first pass's result on the
// visited cells and the difference elsewhere, is built in differenceCopy: it
// starts as a copy of the difference, which the first pass overwrites where it
// visits. The second pass reads only that field and the difference, so it may
// update the density in place, and needs nothing kept from it.
void SmokeSolver::applyGathering() {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const double* B = blurredTarget.data();
    const double* D = difference.data();

    forRows(0, last, [&](Index j0, Index j1, int) {
        for (Index k = j0 * S; k < (j1 + 1) * S; ++k) {
            const double d = density[k] - target[k];
            difference[k] = d;
            differenceCopy[k] = d;
        }
    });

    // The flux difference of `field` at cell k, with the face values of the
    // difference there. Each face value is the same expression whichever of
    // its two cells computes it.
    auto transport = [&]<class T>(const double* field, Index k) {
        using lanes::load;
        const T dC = load<T>(D + k), bC = load<T>(B + k);
        const T left = ((dC - load<T>(D + k - 1)) * invH) * ((load<T>(B + k - 1) + bC) * 0.5);
        const T right = ((load<T>(D + k + 1) - dC) * invH) * ((bC + load<T>(B + k + 1)) * 0.5);
        const T lower = ((dC - load<T>(D + k - S)) * invH) * ((load<T>(B + k - S) + bC) * 0.5);
        const T upper = ((load<T>(D + k + S) - dC) * invH) * ((bC + load<T>(B + k + S)) * 0.5);
        const T fy = lanes::flux(field + k, S, lower, upper, false, invH, dt);
        const T fx = lanes::flux(field + k, 1, left, right, false, invH, dt);
        return load<T>(field + k) + ((fx + fy) * dt) * invH;
    };

    double* result = differenceCopy.data();
    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            lanes::acrossRow(2, n - 1, [&]<class T>(Index i) {
                using lanes::load;
                const Index k = j * S + i;
                const T t = transport.template operator()<T>(D, k);
                lanes::store(result + k, (load<T>(density.data() + k) * load<T>(B + k)) * t);
            });
    });

    forRows(2, n - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            lanes::acrossRow(2, n - 1, [&]<class T>(Index i) {
                using lanes::load;
                const Index k = j * S + i;
                const T increment = transport.template operator()<T>(result, k);
                lanes::store(density.data() + k, load<T>(density.data() + k) + increment * vg);
            });
    });
}

}  // namespace nebrix
