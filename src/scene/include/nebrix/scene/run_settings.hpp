#pragma once
// How a scene is run, beside the scene itself: what a front end decides
// (the renderer from its command line and the scene file's options).
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

struct RunSettings {
    long long steps = 1000;   // the run's length
    bool firstOrder = false;  // first-order advection
    int threads = 1;          // never changes the results
    SolverOptions options;    // the solver's modes as in force from step 0
};

}  // namespace nebrix
