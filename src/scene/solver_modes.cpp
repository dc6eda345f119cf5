#include "nebrix/scene/solver_modes.hpp"

namespace nebrix {

SolverOptions solverOptions(const SolverModes& modes) {
    SolverOptions options;
    const bool sharp = modes.gathering == GatheringMode::Sharp;
    if (sharp) options.gathering = GatheringMode::Sharp;
    if (modes.reach) options.reach = *modes.reach;
    if (sharp) options.gatheringRamp = modes.gatheringRamp.value_or(kSharpRamp);
    options.pressure = modes.pressure.value_or(sharp ? kSharpPressure : PressureMode::Literal);
    options.limiter = modes.limiter.value_or(sharp ? kSharpLimiter : LimiterMode::Literal);
    return options;
}

SolverModes modesOf(const Scene& scene) {
    SolverModes m;
    // The reader took only the words the command line takes.
    if (scene.gathering) m.gathering = *scene.gathering == "sharp" ? GatheringMode::Sharp : GatheringMode::Literal;
    if (scene.pressure) m.pressure = *scene.pressure == "converged" ? PressureMode::Converged : PressureMode::Literal;
    if (scene.limiter) m.limiter = *scene.limiter == "standard" ? LimiterMode::Standard : LimiterMode::Literal;
    m.reach = scene.gatheringReach;
    if (scene.gatheringRamp) m.gatheringRamp = *scene.gatheringRamp;
    return m;
}

void nameModes(const SolverOptions& options, Scene& r) {
    r.gathering.reset();
    r.gatheringReach.reset();
    r.gatheringRamp.reset();
    r.pressure.reset();
    r.limiter.reset();
    if (options.literal()) return;
    const bool sharp = options.gathering == GatheringMode::Sharp;
    r.gathering = sharp ? "sharp" : "literal";
    if (sharp) {
        r.gatheringReach = options.reach;
        r.gatheringRamp = options.gatheringRamp;
    }
    r.pressure = options.pressure == PressureMode::Converged ? "converged" : "literal";
    r.limiter = options.limiter == LimiterMode::Standard ? "standard" : "literal";
}

}  // namespace nebrix
