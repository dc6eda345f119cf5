#include "nebrix/solver/smoke_solver.hpp"

namespace nebrix {

// Every face, outer ones included, loses vd*dt of its value; vd*dt is not
// clamped, so above 1 the velocity changes sign. The pass is shared with the
// driving force (driving_force.cpp), which step() runs together with it.
void SmokeSolver::attenuateMomentum() { driveAndDamp(false, true); }

}  // namespace nebrix
