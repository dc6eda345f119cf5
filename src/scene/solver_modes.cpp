#include "nebrix/scene/solver_modes.hpp"

#include <algorithm>

namespace nebrix {

SolverOptions solverOptions(const SolverModes& modes) {
    SolverOptions options;
    const bool sharp = modes.gathering == GatheringMode::Sharp || (modes.arrive && !modes.gathering);
    if (sharp) options.gathering = GatheringMode::Sharp;
    if (sharp && modes.arrive) options.arrive = *modes.arrive;
    if (modes.reach) options.reach = *modes.reach;
    if (sharp) options.gatheringRamp = modes.gatheringRamp.value_or(kSharpRamp);
    options.pressure = modes.pressure.value_or(sharp ? kSharpPressure : PressureMode::Literal);
    options.limiter = modes.limiter.value_or(sharp ? kSharpLimiter : LimiterMode::Literal);
    options.colour = modes.colour.value_or(ColourMode::Off);
    return options;
}

bool reportsMotion(const SolverOptions& options) {
    return !options.literal() && options.limiter == LimiterMode::Standard;
}

SolverModes modesOf(const Scene& scene) {
    SolverModes m;
    // The reader took only the words the command line takes.
    if (scene.gathering) m.gathering = *scene.gathering == "sharp" ? GatheringMode::Sharp : GatheringMode::Literal;
    if (scene.pressure) m.pressure = *scene.pressure == "converged" ? PressureMode::Converged : PressureMode::Literal;
    if (scene.limiter) m.limiter = *scene.limiter == "standard" ? LimiterMode::Standard : LimiterMode::Literal;
    m.reach = scene.gatheringReach;
    if (scene.colors) m.colour = colourModeFromName(*scene.colors);
    if (scene.gatheringRamp) m.gatheringRamp = *scene.gatheringRamp;
    // A scene whose later targets name their arrival is flow-driven from
    // the start: its first target is then due when the next one takes over.
    if (scene.arrive) m.arrive = *scene.arrive;
    else
        for (const TimedTarget& t : scene.laterTargets)
            if (t.arrive) {
                m.arrive = std::max<std::int64_t>(1, scene.laterTargets.front().step);
                break;
            }
    return m;
}

void nameModes(const SolverOptions& options, Scene& r) {
    r.gathering.reset();
    r.gatheringReach.reset();
    r.gatheringRamp.reset();
    r.pressure.reset();
    r.limiter.reset();
    r.arrive.reset();
    r.colors.reset();
    // Colour changes no step of the density, so a literal run names it too.
    if (options.colour != ColourMode::Off) r.colors = colourModeName(options.colour);
    if (options.literal()) return;
    if (options.flowDriven()) r.arrive = options.arrive;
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
