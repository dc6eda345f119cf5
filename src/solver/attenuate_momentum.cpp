#include "smoke_solver.hpp"

namespace nebrix {

// Every face, outer ones included, loses vd*dt of its value; vd*dt is not
// clamped, so above 1 the velocity changes sign.
void SmokeSolver::attenuateMomentum() {
    const Index count = FaceGridU::size(N);
    for (Index k = 0; k < count; ++k) {
        u[k] = u[k] - vd * dt * u[k];
        v[k] = v[k] - vd * dt * v[k];
    }
}

}  // namespace nebrix
