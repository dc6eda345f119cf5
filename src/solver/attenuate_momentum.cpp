#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

// Every face, outer ones included, loses vd*dt of its value; vd*dt is not
// clamped, so above 1 the velocity changes sign. The walk is shared with the
// driving force (driving_force.cpp); a step runs both inside the walk that
// advects the velocity (SmokeSolver::velocityPass).
void SmokeSolver::attenuateMomentum() { driveAndDamp(false, true); }

}  // namespace nebrix
