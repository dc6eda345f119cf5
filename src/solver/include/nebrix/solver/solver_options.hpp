#pragma once
// Opt-in departures from the literal time step. With every member at its
// default the solver takes exactly the literal step, to the bit; each mode
// below is chosen on its own, so their effects can be measured apart.
#include <optional>
#include <string_view>

namespace nebrix {

// The last stage of the step. Literal: the two-pass gathering, which adds
// about vg * density * blurredTarget * (density - target) per step, not
// scaled by dt, and grows without bound for any vg > 0. Sharp: two
// conservative, monotone, sub-stepped transports of the density towards the
// target (see sharp_gathering.hpp).
enum class GatheringMode { Literal, Sharp };

// Literal: 20 Gauss-Seidel sweeps from zero pressure, which remove well under
// half of the divergence. Converged: the same Poisson equation solved to
// pressureTolerance (relative residual) by conjugate gradients with a
// multigrid preconditioner, starting from the previous step's pressure.
enum class PressureMode { Literal, Converged };

// The limited correction of the advection fluxes. Literal: minmod * (1 -
// Courant), which moves smoke even where the flow is at rest. Standard: the
// textbook 0.5 * |velocity| * (1 - Courant) * minmod.
enum class LimiterMode { Literal, Standard };

// Colour riding on the smoke. Off: grey smoke, no colour arrays at all.
// Carry: the smoke's premultiplied colour (density times straight colour)
// moves through the very fluxes that move the density, so each parcel keeps
// the colour it left with and smokes that meet mix by their amounts. Target:
// carried the same way, and each cell's colour is also pulled towards the
// target's colour where the smoke is heading, as the shape forms. The colour
// never changes the motion: the density is the same, to the bit, in every mode.
enum class ColourMode { Off, Carry, Target };

// "off", "carry", "target": the words a scene file or a command line uses.
inline constexpr const char* colourModeName(ColourMode mode) {
    switch (mode) {
        case ColourMode::Carry: return "carry";
        case ColourMode::Target: return "target";
        case ColourMode::Off: break;
    }
    return "off";
}
inline std::optional<ColourMode> colourModeFromName(std::string_view name) {
    if (name == "off") return ColourMode::Off;
    if (name == "carry") return ColourMode::Carry;
    if (name == "target") return ColourMode::Target;
    return std::nullopt;
}

struct SolverOptions {
    GatheringMode gathering = GatheringMode::Literal;
    // Sharp gathering: the share of the difference between density and
    // target that the long-range term takes away per step (0 to 1; more is
    // taken as 1, since the step would overshoot); 0 leaves the local term
    // alone. It acts only when vg > 0.
    double reach = 1.0;
    // Sharp gathering: each sub-step keeps its rate bound (the fraction of a
    // cell's smoke that may leave it in one sub-step) at or below this; up
    // to 1 keeps every density non-negative.
    double substepLimit = 0.8;
    // Sharp gathering: at most this many sub-steps per step for each of the
    // two terms. When a bound would need more, the term runs this many at its
    // largest allowed sub-step, i.e. with a smaller coefficient for that step.
    int maxLocalSubsteps = 4;
    int maxReachSubsteps = 2;
    // Sharp gathering: after a new target takes over (the solver's
    // setGatheringRampStep), its strength grows linearly from 0 to full over
    // this many steps; 0 keeps it at full throughout.
    long long gatheringRamp = 0;

    PressureMode pressure = PressureMode::Literal;
    // Converged pressure: the solve stops once the residual is at most this
    // fraction of the divergence (both as root mean squares), or after
    // maxPressureIterations iterations.
    double pressureTolerance = 1e-3;
    int maxPressureIterations = 50;

    LimiterMode limiter = LimiterMode::Literal;

    // Flow-driven sharp mode: above 0, the target must be formed this many
    // steps after the options are set (SmokeSolver::setArrival moves it). The
    // flow then carries the smoke there as a plume and the sharp gathering,
    // short-range, only finishes the shape and holds it (flow_arrival.hpp).
    // It acts with the sharp gathering only (which is then not literal).
    long long arrive = 0;

    // Colour (see ColourMode); it changes no field but the colour's own, so
    // the step with colour is still literal() when the rest is.
    ColourMode colour = ColourMode::Off;

    // True when the density's step is the literal one.
    bool literal() const {
        return gathering == GatheringMode::Literal && pressure == PressureMode::Literal &&
               limiter == LimiterMode::Literal;
    }
    bool flowDriven() const { return arrive > 0 && gathering == GatheringMode::Sharp; }
};

// What the sharp gathering brings along unless told otherwise, as measured
// in bench/QUALITY.md: the standard limiter holds the shape up to 7 times
// closer and keeps the mass to 1e-7 at about the literal advection's cost;
// the converged pressure made no run better and costs 2-3 times as much; a
// ramp of this many steps after a target switch gave a scene of three
// targets at N = 128 its first frames of flow back at about the same match.
inline constexpr PressureMode kSharpPressure = PressureMode::Literal;
inline constexpr LimiterMode kSharpLimiter = LimiterMode::Standard;
inline constexpr long long kSharpRamp = 500;

// The latest arrival a solver's saved state holds: its plan keeps its steps
// as doubles, which count every step exactly only this far (below 2^53).
inline constexpr long long kLatestArrival = 9'000'000'000'000'000;

// What the opt-in modes did since they were set.
struct SharpReport {
    long long steps = 0;
    // Steps where a sub-step cap bound: the gathering ran for less than dt.
    long long cappedSteps = 0;
    int mostLocalSubsteps = 0;
    int mostReachSubsteps = 0;
    // Converged pressure: the most iterations one solve took, and the
    // solves that stopped at maxPressureIterations before the tolerance.
    int mostPressureIterations = 0;
    long long unconvergedSolves = 0;
    // Flow-driven mode: the smoke carried through faces by the advection and
    // by the gathering since the options were set (sum of |flux| dt / h, in
    // units of the density, as the mass is counted).
    double flowMoved = 0.0;
    double gatheringMoved = 0.0;
    // The densest interior cell when the options were set: what a faint
    // cloud is measured against when the source is dimmer than the target.
    double startPeak = 0.0;
};

}  // namespace nebrix
