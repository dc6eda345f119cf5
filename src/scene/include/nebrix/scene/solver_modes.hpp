#pragma once
// The solver's opt-in modes as a run asks for them: each one given or not,
// by a scene file or a front end; what is not given follows from the rest.
#include <optional>
#include <string>

#include "nebrix/core/scene.hpp"
#include "nebrix/solver/solver_options.hpp"

namespace nebrix {

struct SolverModes {
    std::optional<GatheringMode> gathering;
    std::optional<double> reach;
    std::optional<long long> gatheringRamp;
    std::optional<PressureMode> pressure;
    std::optional<LimiterMode> limiter;
    // The first target's arrival step: the flow-driven sharp mode, which
    // brings the sharp gathering along unless the gathering is given.
    std::optional<long long> arrive;
    // Whether the smoke carries colour (off unless given).
    std::optional<ColourMode> colour;
};

// The solver options of the modes: literal unless asked otherwise; with the
// sharp gathering, the pressure, limiter and ramp that the sharp mode chose
// by measurement unless given.
SolverOptions solverOptions(const SolverModes& modes);

// Whether a run of these options reports how the smoke moved (the motion
// columns of the metrics): the opt-in step counts the moved totals where
// its advection is the standard one; a literal run's table keeps its six
// columns.
bool reportsMotion(const SolverOptions& options);

// Why a run cannot take these modes with this scene, or nothing; every front
// end asks before it runs, so each refuses the same runs with the same words.
// An arrival needs the sharp gathering (the literal step has no plan to keep
// it to), a step the solver's saved state can hold (up to kLatestArrival),
// and, in a scene of several targets, to come no later than the next target
// takes over; its time steps as checkArrivalDt says.
std::optional<std::string> checkModes(const SolverModes& modes, const Scene& scene);

// The smallest time step (other than 0) an arrival plan takes: its far force
// grows as 1 / (steps to the arrival * dt)^2, which is no longer a number
// below this. Why dt cannot drive a flow-driven run, or nothing.
inline constexpr double kSmallestArrivalDt = 1e-150;
std::optional<std::string> checkArrivalDt(double dt);

// The gathering weight of the flow-driven mode when a scene with an arrival
// names none: the gathering only finishes the shape the flow brings, and
// 0.05 is the weight the measured scenes formed with (0.05 to 0.2 gave the
// same; 0 leaves the smoke where the flow drops it).
inline constexpr double kArrivalGathering = 0.05;

// Gives a scene that arrives (arriving) but has no vg of its own
// kArrivalGathering; returns the note that says so, or nothing when it
// changed nothing.
std::optional<std::string> arrivalGathering(bool arriving, Scene& scene);

// The modes a scene file names (its words as the reader took them).
SolverModes modesOf(const Scene& scene);

// The words a scene file names the modes by, for options as the run takes
// them: a literal run names none, so its scene reads as it did before there
// were modes.
void nameModes(const SolverOptions& options, Scene& scene);

}  // namespace nebrix
