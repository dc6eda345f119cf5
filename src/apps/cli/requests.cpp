#include "nebrix/cli/requests.hpp"

#include "nebrix/scene/solver_modes.hpp"

namespace nebrix::cli {

SolverOptions sharpOptions(const RenderRequest& request) {
    return solverOptions(SolverModes{request.gathering, request.reach, request.gatheringRamp, request.pressure,
                                     request.limiter, request.arrive, request.colors});
}

RunSettings runSettings(const RenderRequest& request) {
    return RunSettings{request.steps, request.firstOrder, request.threads, sharpOptions(request)};
}

}  // namespace nebrix::cli
