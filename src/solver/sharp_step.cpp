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

void SmokeSolver::optInStep(bool firstOrder) {
    const bool standard = options_.limiter == LimiterMode::Standard;
    const bool converged = options_.pressure == PressureMode::Converged;
    blur(false);
    if (standard) {
        driveAndDamp(true, true);
        advectVelocityStandard(firstOrder);
    } else {
        forceAndAdvectVelocity(true, true, firstOrder, !converged);
    }
    if (converged) projectConverged();
    else projectVelocity(standard);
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
    ++report_.steps;
}

void SmokeSolver::applySharpGathering() {
    if (!optIn) makeOptInStages();
    const auto outcome = optIn->gathering.apply(density, target, h, dt, vg, options_);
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
