/*
 * Writes a solver's saved state into the named arrays of a checkpoint and reads it back. Both
 * directions share the array names and the order of values inside "parameters", "report" and
 * "moved", so a change on one side has to be made on the other. Reading checks the required arrays
 * first, then moves the fields into a SolverState, and touches the solver only at the very end.
 * Arrays that belong to an opt-in mode may be absent, and their absence is how the reader knows
 * the mode was off.
 */
#include "nebrix/scene/run_state.hpp"

#include <algorithm>
#include <stdexcept>

namespace nebrix {

namespace {

// The arrays no state can do without. They are looked up before anything is moved, so the at()
// calls further down cannot throw.
const char* const kFields[] = {"u", "v", "density", "pressure", "target", "blurred_target", "pressure_start"};

// Null means the array is absent; indexing the map instead would insert an empty array and hide
// that.
const std::vector<double>* doublesOf(const CheckpointFile& c, const std::string& name) {
    const auto it = c.doubles.find(name);
    return it == c.doubles.end() ? nullptr : &it->second;
}
const std::vector<std::int64_t>* integersOf(const CheckpointFile& c, const std::string& name) {
    const auto it = c.integers.find(name);
    return it == c.integers.end() ? nullptr : &it->second;
}

}  // namespace

void putSolverState(const SmokeSolver& solver, CheckpointFile& c) {
    const SolverState s = solver.saveState();
    c.doubles["parameters"] = {s.sigma, s.vf, s.vd, s.vg, s.dt};
    c.doubles["u"] = s.u;
    c.doubles["v"] = s.v;
    c.doubles["density"] = s.density;
    c.doubles["pressure"] = s.pressure;
    c.doubles["target"] = s.target;
    c.doubles["blurred_target"] = s.blurredTarget;
    c.doubles["pressure_start"] = s.pressureStart;
    const SharpReport& p = s.report;
    // Read back by position: the third to fifth counts are narrowed to int there, the others stay
    // 64 bits wide.
    c.integers["report"] = {p.steps, p.cappedSteps, p.mostLocalSubsteps, p.mostReachSubsteps,
                            p.mostPressureIterations, p.unconvergedSolves};
    // A square grid's side alone, as checkpoints always held it; a W x H
    // grid its width and height (the second form of the array).
    if (s.grid().isSquare()) c.integers["grid"] = {s.N};
    else c.integers["grid"] = {s.grid().width, s.grid().height};
    c.integers["ramp_step"] = {s.gatheringRampStep};
    // The flow-driven mode's plan and the smoke moved so far; a run
    // without it writes neither, so its checkpoint reads as before.
    if (!s.arrival.empty()) c.doubles["arrival"] = s.arrival;
    // The colour mode's; a run without colour writes none of them.
    if (!s.colorR.empty()) {
        c.doubles["color_r"] = s.colorR;
        c.doubles["color_g"] = s.colorG;
        c.doubles["color_b"] = s.colorB;
        c.doubles["target_straight_r"] = s.targetStraightR;
        c.doubles["target_straight_g"] = s.targetStraightG;
        c.doubles["target_straight_b"] = s.targetStraightB;
        c.doubles["colour_ceiling"] = s.colourCeiling;
    }
    if (!solver.options().literal())
        c.doubles["moved"] = {p.flowMoved, p.gatheringMoved, p.startPeak};
}

// Uses up the checkpoint: most arrays are moved out of it, so after a failure past the first
// checks it cannot be read a second time.
std::optional<std::string> takeSolverState(CheckpointFile& c, SmokeSolver& solver) {
    for (const char* name : kFields)
        if (!doublesOf(c, name)) return std::string("it holds no ") + name;
    const auto* parameters = doublesOf(c, "parameters");
    const auto* report = integersOf(c, "report");
    const auto* grid = integersOf(c, "grid");
    const auto* rampStep = integersOf(c, "ramp_step");
    if (!parameters || parameters->size() != 5 || !report || report->size() != 6 || !grid || grid->empty() || grid->size() > 2 ||
        !rampStep || rampStep->size() != 1)
        return std::string("an array is missing or of the wrong length");

    SolverState s;
    s.N = static_cast<std::int32_t>((*grid)[0]);
    // Comparing with the value before the cast catches what 32 bits cannot hold: 4294967360 would
    // become 64 and pass for a small grid.
    if ((*grid)[0] != s.N) return std::string("its grid is out of bounds");
    if (grid->size() == 2) {
        s.height = static_cast<std::int32_t>((*grid)[1]);
        if ((*grid)[1] != s.height || s.height < 1) return std::string("its grid is out of bounds");
    }
    s.sigma = (*parameters)[0];
    s.vf = (*parameters)[1];
    s.vd = (*parameters)[2];
    s.vg = (*parameters)[3];
    s.dt = (*parameters)[4];
    s.u = std::move(c.doubles.at("u"));
    s.v = std::move(c.doubles.at("v"));
    s.density = std::move(c.doubles.at("density"));
    s.pressure = std::move(c.doubles.at("pressure"));
    s.target = std::move(c.doubles.at("target"));
    s.blurredTarget = std::move(c.doubles.at("blurred_target"));
    s.pressureStart = std::move(c.doubles.at("pressure_start"));
    const auto& rp = *report;
    // Clamped before the narrowing, so a damaged count cannot wrap: -5 becomes 0, and anything
    // above 2^30 becomes 2^30.
    auto small = [](std::int64_t x) { return static_cast<int>(std::clamp<std::int64_t>(x, 0, 1 << 30)); };
    s.report = SharpReport{rp[0], rp[1], small(rp[2]), small(rp[3]), small(rp[4]), rp[5]};
    s.gatheringRampStep = (*rampStep)[0];
    if (const auto* arrival = doublesOf(c, "arrival")) s.arrival = *arrival;
    // The first colour array decides for all seven: once it is there, a missing one of the other
    // six means damage rather than a run without colour.
    if (doublesOf(c, "color_r")) {
        const char* names[] = {"color_r", "color_g", "color_b", "target_straight_r", "target_straight_g",
                               "target_straight_b", "colour_ceiling"};
        SolverState::Field* fields[] = {&s.colorR, &s.colorG, &s.colorB, &s.targetStraightR, &s.targetStraightG,
                           &s.targetStraightB, &s.colourCeiling};
        for (int k = 0; k < 7; ++k) {
            const auto it = c.doubles.find(names[k]);
            if (it == c.doubles.end()) return std::string("its colours are damaged");
            *fields[k] = std::move(it->second);
        }
    }
    if (const auto* moved = doublesOf(c, "moved")) {
        if (moved->size() != 3) return std::string("an array is missing or of the wrong length");
        s.report.flowMoved = (*moved)[0];
        s.report.gatheringMoved = (*moved)[1];
        s.report.startPeak = (*moved)[2];
    }
    try {
        // A state the solver refuses by std::invalid_argument comes back as a reason like the
        // checks above; other exceptions pass through to the caller.
        solver.restoreState(s);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace nebrix
