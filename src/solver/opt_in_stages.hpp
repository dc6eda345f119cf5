#pragma once
// The state of the opt-in stages a solver holds, shared by the opt-in step
// and the saving and restoring of a solver's state.
#include <optional>

#include "converged_pressure.hpp"
#include "flow_arrival.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "sharp_gathering.hpp"

namespace nebrix {

struct SmokeSolver::OptInStages {
    SharpGathering gathering;
    ConvergedPressure pressure;
    // Only in the flow-driven mode.
    std::optional<FlowArrival> flow;
    OptInStages(GridSize grid, const Field& target, const Field& blurredTarget)
        : gathering(grid, target, blurredTarget), pressure(grid.width, grid.height) {}
};

}  // namespace nebrix
