/*
 * Turns the optional mode choices of a scene into the complete options the solver runs with, and
 * back again. modesOf collects what a scene states, checkModes refuses arrivals that cannot be
 * run, solverOptions fills the gaps, and nameModes writes the settled options into a scene. A
 * choice nobody made stays empty until solverOptions, because its default depends on whether the
 * gathering turns out sharp.
 */
#include "nebrix/scene/solver_modes.hpp"

#include <algorithm>
#include <sstream>

namespace nebrix {

// The gathering is settled first, since the other defaults follow it. An arrival of 200 with
// nothing else given makes it Sharp, with kSharpRamp, kSharpPressure and kSharpLimiter; adding a
// Literal pressure changes the pressure alone.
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

std::optional<std::string> checkModes(const SolverModes& modes, const Scene& scene) {
    if (!modes.arrive) return std::nullopt;
    // An empty gathering does not compare equal to Literal, so an arrival given alone passes here
    // and solverOptions makes it sharp.
    if (modes.gathering == GatheringMode::Literal)
        return std::string("an arrival step needs the sharp gathering, but the gathering is literal; give the "
                           "sharp gathering or no arrival.");
    if (*modes.arrive < 1 || *modes.arrive > kLatestArrival)
        return "the arrival step must be 1 to " + std::to_string(kLatestArrival) + " (got " +
               std::to_string(*modes.arrive) + ").";
    if (auto why = checkArrivalDt(scene.dt)) return why;
    // Keyframes replace the constant dt during the run, so each of their values has to pass as
    // well.
    for (const Keyframe& key : scene.dtKeys)
        if (auto why = checkArrivalDt(key.value)) return why;
    // Being due on the switch itself is allowed: with the next target at step 300, an arrival of
    // 300 passes and 301 is refused.
    if (!scene.laterTargets.empty() && *modes.arrive > scene.laterTargets.front().step)
        return "the first target's arrival step " + std::to_string(*modes.arrive) +
               " comes after the next target takes over at step " + std::to_string(scene.laterTargets.front().step) +
               "; each target must be due by then.";
    return std::nullopt;
}

std::optional<std::string> checkArrivalDt(double dt) {
    if (dt == 0.0 || !(dt < kSmallestArrivalDt)) return std::nullopt;
    // A stream keeps a tiny dt readable, such as 1e-09, where std::to_string would print 0.000000.
    std::ostringstream text;
    text << "dt must be 0 or at least " << kSmallestArrivalDt << " with an arrival step (got " << dt
         << "): the flow's pull grows as 1 / (steps to the arrival * dt)^2 and would overflow.";
    return text.str();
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
                // The value comes from the first later target's step, whichever target named an
                // arrival: a switch at step 300 gives 300.
                m.arrive = std::clamp<std::int64_t>(scene.laterTargets.front().step, 1, kLatestArrival);
                break;
            }
    return m;
}

// The returned text reports a change already made to the scene, not a refusal. Setting vgGiven
// makes a second call do nothing.
std::optional<std::string> arrivalGathering(bool arriving, Scene& scene) {
    if (!arriving || scene.vgGiven) return std::nullopt;
    scene.vg = kArrivalGathering;
    // Keyframes left here would override the new constant.
    scene.vgKeys.clear();
    scene.vgGiven = true;
    return std::string("the arrival runs with the gathering weight vg = 0.05 that the flow-driven mode was measured "
                       "with (give --vg for another).");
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
    // The names stay empty for a literal run; read back, they give Literal pressure and limiter
    // again.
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
