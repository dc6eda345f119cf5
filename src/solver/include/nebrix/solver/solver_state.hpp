#pragma once
// What a solver carries from one step to the next, so that a run stopped
// after some steps can go on later in another process and give the same
// results, to the bit, as one that never stopped.
//
// Only what a step reads before it writes it is kept: the velocities, the
// density, the target and its blurred copy (which retargets between steps
// change), the pressure, the converged pressure's starting guess, the step
// of the sharp gathering's ramp, the parameters the last change set and,
// with colour, the smoke's and the target's colours. The scratch arrays and the blurred
// density are formed anew by every step. The sharp gathering derives all it
// keeps from the target, so it is rebuilt rather than stored.
#include <cstdint>
#include <vector>

#include "nebrix/core/grid_size.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

struct SolverState {
    using Field = std::vector<double>;
    // The grid: N cells per row (the side of an N x N grid) and height rows.
    // A height of 0 stands for N, so a state filled by code that knows only
    // square grids is the square one it always was.
    std::int32_t N = 0;
    std::int32_t height = 0;
    GridSize grid() const { return {N, height > 0 ? height : N}; }
    double sigma = 0.0;  // must match the solver's: its blur kernel is not stored
    double vf = 0.0, vd = 0.0, vg = 0.0, dt = 0.0;
    Field u, v, density, pressure, target, blurredTarget;
    // The converged pressure's last solution; empty when that mode never ran.
    Field pressureStart;
    // Steps since the last target switch for the sharp gathering's ramp
    // (setGatheringRampStep); negative when no ramp is running.
    long long gatheringRampStep = -1;
    // The flow-driven mode's plan and controller; empty when it is off.
    Field arrival;
    // The colour mode's: the smoke's premultiplied colour (as the solver's
    // colorR..colorB) and the target's straight colour as last given (the
    // solver's targetColorR..B are it times the target). All six are empty
    // without colour, so a state without it is the state it always was.
    Field colorR, colorG, colorB;
    Field targetStraightR, targetStraightG, targetStraightB;
    // The brightest straight colour given per channel (red, green, blue),
    // which bounds the colour carried; 3 values with colour, else none.
    Field colourCeiling;
    SharpReport report;
};

}  // namespace nebrix
