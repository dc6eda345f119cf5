#include "nebrix/scene/run_state.hpp"

#include <algorithm>
#include <stdexcept>

namespace nebrix {

namespace {

const char* const kFields[] = {"u", "v", "density", "pressure", "target", "blurred_target", "pressure_start"};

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
    c.integers["report"] = {p.steps, p.cappedSteps, p.mostLocalSubsteps, p.mostReachSubsteps,
                            p.mostPressureIterations, p.unconvergedSolves};
    c.integers["grid"] = {s.N};
    c.integers["ramp_step"] = {s.gatheringRampStep};
}

std::optional<std::string> takeSolverState(CheckpointFile& c, SmokeSolver& solver) {
    for (const char* name : kFields)
        if (!doublesOf(c, name)) return std::string("it holds no ") + name;
    const auto* parameters = doublesOf(c, "parameters");
    const auto* report = integersOf(c, "report");
    const auto* grid = integersOf(c, "grid");
    const auto* rampStep = integersOf(c, "ramp_step");
    if (!parameters || parameters->size() != 5 || !report || report->size() != 6 || !grid || grid->size() != 1 ||
        !rampStep || rampStep->size() != 1)
        return std::string("an array is missing or of the wrong length");

    SolverState s;
    s.N = static_cast<std::int32_t>((*grid)[0]);
    if ((*grid)[0] != s.N) return std::string("its grid is out of bounds");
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
    auto small = [](std::int64_t x) { return static_cast<int>(std::clamp<std::int64_t>(x, 0, 1 << 30)); };
    s.report = SharpReport{rp[0], rp[1], small(rp[2]), small(rp[3]), small(rp[4]), rp[5]};
    s.gatheringRampStep = (*rampStep)[0];
    try {
        solver.restoreState(s);
    } catch (const std::invalid_argument& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace nebrix
