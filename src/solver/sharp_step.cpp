// The step with opt-in modes (solver_options.hpp). The literal stages run as
// they do in the literal step, fused where the literal step fuses them; a
// mode that is chosen replaces its stage as a whole, so no literal stage
// tests a mode cell by cell.
#include <algorithm>

#include "opt_in_stages.hpp"

namespace nebrix {

SmokeSolver::OptInHolder::OptInHolder() = default;
SmokeSolver::OptInHolder::OptInHolder(const OptInHolder& other)
    : stages(other.stages ? std::make_unique<OptInStages>(*other.stages) : nullptr) {}
SmokeSolver::OptInHolder::OptInHolder(OptInHolder&& other) noexcept = default;
SmokeSolver::OptInHolder& SmokeSolver::OptInHolder::operator=(const OptInHolder& other) {
    if (this != &other) stages = other.stages ? std::make_unique<OptInStages>(*other.stages) : nullptr;
    return *this;
}
SmokeSolver::OptInHolder& SmokeSolver::OptInHolder::operator=(OptInHolder&& other) noexcept = default;
SmokeSolver::OptInHolder::~OptInHolder() = default;

void SmokeSolver::makeOptInStages() {
    optIn.stages = std::make_unique<OptInStages>(N, target, blurredTarget);
}

// The sharp gathering keeps what it derives from the target (its peaks and
// the face weights of the blurred target); a new target must renew them, or
// the smoke would keep gathering into the old shape.
void SmokeSolver::targetChanged() {
    if (optIn) optIn->gathering = SharpGathering(N, target, blurredTarget);
}

void SmokeSolver::setOptions(const SolverOptions& options) {
    std::unique_ptr<OptInStages> stages;
    if (!options.literal()) stages = std::make_unique<OptInStages>(N, target, blurredTarget);
    optIn.stages = std::move(stages);
    options_ = options;
    report_ = SharpReport{};
}

bool SmokeSolver::optInStep(bool firstOrder, const volatile std::sig_atomic_t* stop) {
    auto stopped = [&] { return stop != nullptr && *stop != 0; };
    const double* const densityMemory = density.data();
    const bool standard = options_.limiter == LimiterMode::Standard;
    const bool converged = options_.pressure == PressureMode::Converged;
    blur(false);
    if (stopped()) return false;
    if (standard) {
        driveAndDamp(true, true);
        advectVelocityStandard(firstOrder);
    } else {
        forceAndAdvectVelocity(true, true, firstOrder, !converged);
    }
    if (stopped()) return false;
    if (converged) projectConverged();
    else projectVelocity(standard);
    if (stopped()) return false;
    if (options_.gathering == GatheringMode::Sharp) {
        if (standard) advectDensityStandard(firstOrder);
        else advectDensity(firstOrder);
        applySharpGathering();
    } else if (standard) {
        advectDensityStandard(firstOrder);
        applyGathering();
    } else {
        gatherDensity(true, firstOrder);
    }
    // An advection that builds the new density aside leaves it in the
    // scratch's memory; it goes back to its own, where whoever looks at the
    // density (the Python module's arrays) keeps finding it.
    if (density.data() != densityMemory && cellScratch.data() == densityMemory) {
        std::copy(density.begin(), density.end(), cellScratch.begin());
        density.swap(cellScratch);
    }
    ++report_.steps;
    return true;
}

void SmokeSolver::setGatheringRampStep(long long stepsSinceSwitch) { rampStepsDone = std::max(-1LL, stepsSinceSwitch); }

double SmokeSolver::gatheringStrength() const {
    const long long ramp = options_.gatheringRamp;
    if (rampStepsDone < 0 || ramp <= 0 || rampStepsDone >= ramp) return 1.0;
    return static_cast<double>(rampStepsDone) / static_cast<double>(ramp);
}

void SmokeSolver::applySharpGathering() {
    if (!optIn) makeOptInStages();
    // The ramp scales both terms of the gathering alike: the reach, the
    // share of the difference to the target the long-range term takes away
    // per step, and vg, the local term's rate. The long-range term is what
    // turns a switch into a cross-fade: at full reach it fills a new target
    // within about a hundred steps by its own transport, before the flow the
    // driving force starts has carried much. Scaling the reach alone gave
    // nearly the same figures on a scene of three targets at N = 128
    // (bench/QUALITY.md); vg is scaled with it so that the ramp starts from
    // no gathering at all, as vg = 0 is none. At full strength the call is
    // the one without a ramp, to the bit.
    const double strength = gatheringStrength();
    SharpGathering::Outcome outcome;
    if (strength < 1.0) {
        SolverOptions ramped = options_;
        ramped.reach = options_.reach * strength;
        outcome = optIn->gathering.apply(density, target, h, dt, vg * strength, ramped);
    } else {
        outcome = optIn->gathering.apply(density, target, h, dt, vg, options_);
    }
    const long long ramp = options_.gatheringRamp;
    if (rampStepsDone >= 0) rampStepsDone = ramp > 0 && rampStepsDone < ramp - 1 ? rampStepsDone + 1 : -1;
    if (outcome.capped) ++report_.cappedSteps;
    report_.mostLocalSubsteps = std::max(report_.mostLocalSubsteps, outcome.localSubsteps);
    report_.mostReachSubsteps = std::max(report_.mostReachSubsteps, outcome.reachSubsteps);
}

void SmokeSolver::projectConverged() {
    if (!optIn) makeOptInStages();
    const auto outcome = optIn->pressure.project(u, v, pressure, divergence, h, options_);
    report_.mostPressureIterations = std::max(report_.mostPressureIterations, outcome.iterations);
    if (!outcome.converged) ++report_.unconvergedSolves;
}

}  // namespace nebrix
