// The step with opt-in modes (solver_options.hpp). The literal stages run as
// they do in the literal step, fused where the literal step fuses them; a
// mode that is chosen replaces its stage as a whole, so no literal stage
// tests a mode cell by cell.
#include <algorithm>
#include <cmath>

#include "colour_work.hpp"
#include "opt_in_stages.hpp"
#include "thread_policy.hpp"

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
    optIn.stages = std::make_unique<OptInStages>(grid(), target, blurredTarget);
    equipOptIn(*optIn.stages, target, blurredTarget);
}

// The flow-driven mode's gathering reaches only a few tens of cells and its
// local term acts only where the target is; the plan starts with the options.
void SmokeSolver::equipOptIn(OptInStages& stages, const Field& newTarget, const Field& newBlurred) const {
    stages.gathering.countMoved(true);
    if (!options_.flowDriven()) return;
    stages.flow.emplace(grid(), newTarget, newBlurred);
    stages.flow->start(options_.arrive);
    stages.gathering.weighByPresence(newBlurred);
    stages.gathering.countMoved(true);
}

// The sharp gathering keeps what it derives from the target (its peaks and
// the face weights of the blurred target); a new target must renew them, or
// the smoke would keep gathering into the old shape.
void SmokeSolver::targetChanged() {
    if (!optIn) return;
    optIn->gathering = SharpGathering(grid(), target, blurredTarget);
    optIn->gathering.countMoved(true);
    if (optIn->flow) {
        optIn->gathering.weighByPresence(blurredTarget);
        optIn->gathering.countMoved(true);
        optIn->flow->targetChanged(target, blurredTarget);
    }
}

void SmokeSolver::setArrival(long long steps) {
    if (optIn && optIn->flow) optIn->flow->start(steps);
}

long long SmokeSolver::arrivalClock() const { return optIn && optIn->flow ? optIn->flow->clock() : -1; }

void SmokeSolver::setOptions(const SolverOptions& options) {
    std::unique_ptr<OptInStages> stages;
    const SolverOptions previous = options_;
    options_ = options;
    try {
        if (!options.literal()) {
            stages = std::make_unique<OptInStages>(grid(), target, blurredTarget);
            equipOptIn(*stages, target, blurredTarget);
        }
        equipColour();
    } catch (...) {
        options_ = previous;
        equipColour();
        throw;
    }
    optIn.stages = std::move(stages);
    report_ = SharpReport{};
    for (Index j = 1; j <= height_; ++j)
        for (Index i = 1; i <= N; ++i) report_.startPeak = std::max(report_.startPeak, density[CellGrid::at(N, i, j)]);
}

bool SmokeSolver::optInStep(bool firstOrder, const volatile std::sig_atomic_t* stop) {
    if (optIn->flow) return flowStep(firstOrder, stop);
    auto stopped = [&] { return stop != nullptr && *stop != 0; };
    const double* const densityMemory = density.data();
    const bool standard = options_.limiter == LimiterMode::Standard;
    // The pull follows the gathering's strength of this step, before the
    // gathering moves its ramp on.
    const double pull = colourPullStrength();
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
    double carried = 0.0;
    if (options_.gathering == GatheringMode::Sharp) {
        if (standard) advectDensityStandard(firstOrder, &carried);
        else advectDensity(firstOrder);
        applySharpGathering();
    } else if (standard) {
        advectDensityStandard(firstOrder, &carried);
        applyGathering();
    } else if (carriesColour()) {
        densityStagesWithColour(firstOrder);
    } else {
        gatherDensity(true, firstOrder);
    }
    // An advection that builds the new density aside leaves it in the
    // scratch's memory; it goes back to its own, where whoever looks at the
    // density (the Python module's arrays) keeps finding it.
    if (density.data() != densityMemory && cellScratch.data() == densityMemory) {
        copyDensityInto(cellScratch);
        density.swap(cellScratch);
    }
    // The density's stages give way to a stop too: a step they gave up is
    // not done.
    if (stopped()) return false;
    pullColour(pull);
    report_.flowMoved += carried;
    ++report_.steps;
    return true;
}

// The flow-driven step: the literal force and damping, then the far force
// and the brakes of the plan; the standard advection of the velocity, the
// literal projection, the bound on the face speeds; the density carried by
// that flow through closed walls (no cell sending out more than it holds),
// then the short-range gathering at the strength the plan sets.
bool SmokeSolver::flowStep(bool firstOrder, const volatile std::sig_atomic_t* stop) {
    auto stopped = [&] { return stop != nullptr && *stop != 0; };
    const double* const densityMemory = density.data();
    FlowArrival& flow = *optIn->flow;
    moveBorderSmokeIn();
    blur(false);
    if (stopped()) return false;
    driveAndDamp(true, true);
    flow.drive(*policy, u, v, density, blurredDensity, blurredTarget, h, dt, vf);
    advectVelocityStandard(firstOrder);
    if (stopped()) return false;
    if (options_.pressure == PressureMode::Converged) projectConverged();
    else projectVelocity(true);
    if (stopped()) return false;
    boundFlow();
    double carried = 0.0;
    // The flow the plan drives spreads a plume apart faster than a cell can
    // give: the advection keeps every cell's smoke from going below zero.
    advectDensityStandard(firstOrder, &carried, true);
    report_.flowMoved += carried;
    const FlowArrival::Gathering plan = flow.gathering();
    if (plan.strength > 0.0) {
        SolverOptions gathering = options_;
        gathering.reach = std::min(1.0, options_.reach * plan.strength);
        optIn->gathering.setLevelCap(plan.levels);
        optIn->gathering.carryColour(colourChannels(), carriesColour() ? colourWork->ceiling : ColourCeiling{});
        const auto outcome = optIn->gathering.apply(density, target, h, dt, vg * plan.strength, gathering, &*policy);
        optIn->gathering.carryColour({});
        report_.gatheringMoved += outcome.moved;
        if (outcome.capped) ++report_.cappedSteps;
        report_.mostLocalSubsteps = std::max(report_.mostLocalSubsteps, outcome.localSubsteps);
        report_.mostReachSubsteps = std::max(report_.mostReachSubsteps, outcome.reachSubsteps);
    }
    flow.finish(*policy, density, target);
    // As in the other opt-in steps: the density goes back to its own memory.
    if (density.data() != densityMemory && cellScratch.data() == densityMemory) {
        copyDensityInto(cellScratch);
        density.swap(cellScratch);
    }
    if (stopped()) return false;
    // By the plan's clock, now at the end of this step.
    pullColour(colourPullStrength());
    ++report_.steps;
    return true;
}

// Neither the advection nor the gathering of this step moves the outermost
// layer of the interior (cells 1 and W of each row, 1 and H of each column): smoke there,
// as a blurred or resampled source puts it, would stay as a faint line at the
// edge for the whole run. It goes one cell inwards, columns first (so a
// corner's reaches the second row, and then the second column's corner
// cell), the colour it carries with it; nothing crosses back out, so after
// the first step this finds the layer empty.
void SmokeSolver::moveBorderSmokeIn() {
    const Index W = width(), H = height();
    if (W < 3 || H < 3) return;
    const Index S = W + 2;
    std::vector<Field*> fields = {&density};
    for (Field* c : colourChannels())
        if (c != nullptr) fields.push_back(c);
    for (Field* f : fields) {
        Field& d = *f;
        for (Index j = 1; j <= H; ++j) {
            for (const auto& [from, to] : {std::pair<Index, Index>{1, 2}, {W, W - 1}}) {
                const Index a = from + j * S, b = to + j * S;
                if (d[a] == 0.0) continue;
                d[b] += d[a];
                d[a] = 0.0;
            }
        }
        for (Index i = 2; i <= W - 1; ++i) {
            for (const auto& [from, to] : {std::pair<Index, Index>{1, 2}, {H, H - 1}}) {
                const Index a = i + from * S, b = i + to * S;
                if (d[a] == 0.0) continue;
                d[b] += d[a];
                d[a] = 0.0;
            }
        }
    }
}

// The density into another grid of its size, the rows shared among the threads.
void SmokeSolver::copyDensityInto(Field& into) {
    const Index S = N + 2;
    policy->forRows(0, Index{height_} + 1, [&](Index j0, Index j1, int) {
        std::copy(density.begin() + j0 * S, density.begin() + (j1 + 1) * S, into.begin() + j0 * S);
    });
}

// No face moves more than half a cell per step, and no smoke crosses the
// faces next to the outer layer of cells: the advection forms fluxes there
// but never updates that layer, so smoke sent through them would be lost.
void SmokeSolver::boundFlow() {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    // Measured: two sub-steps of half a cell each let the plume come in
    // faster and spread, and arrived later than this bound (bench/QUALITY.md).
    const double bound = 0.5 * h / dt;
    const Index uRows = static_cast<Index>(u.size()) / U, vRows = static_cast<Index>(v.size()) / S;
    policy->forRows(0, std::max(uRows, vRows) - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            if (j < uRows)
                for (Index i = 0; i < U; ++i) u[i + j * U] = std::clamp(u[i + j * U], -bound, bound);
            if (j < vRows)
                for (Index i = 0; i < S; ++i) v[i + j * S] = std::clamp(v[i + j * S], -bound, bound);
        }
    });
    const Index m = height_;
    if (n < 3 || m < 3) return;
    for (Index j = 1; j <= m; ++j) {
        u[2 + j * U] = 0.0;
        u[n + j * U] = 0.0;
    }
    for (Index i = 1; i <= n; ++i) {
        v[i + 2 * S] = 0.0;
        v[i + m * S] = 0.0;
    }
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
    optIn->gathering.carryColour(colourChannels(), carriesColour() ? colourWork->ceiling : ColourCeiling{});
    if (strength < 1.0) {
        SolverOptions ramped = options_;
        ramped.reach = options_.reach * strength;
        outcome = optIn->gathering.apply(density, target, h, dt, vg * strength, ramped, &*policy);
    } else {
        outcome = optIn->gathering.apply(density, target, h, dt, vg, options_, &*policy);
    }
    optIn->gathering.carryColour({});
    const long long ramp = options_.gatheringRamp;
    if (rampStepsDone >= 0) rampStepsDone = ramp > 0 && rampStepsDone < ramp - 1 ? rampStepsDone + 1 : -1;
    report_.gatheringMoved += outcome.moved;
    if (outcome.capped) ++report_.cappedSteps;
    report_.mostLocalSubsteps = std::max(report_.mostLocalSubsteps, outcome.localSubsteps);
    report_.mostReachSubsteps = std::max(report_.mostReachSubsteps, outcome.reachSubsteps);
}

void SmokeSolver::projectConverged() {
    if (!optIn) makeOptInStages();
    const auto outcome = optIn->pressure.project(u, v, pressure, divergence, h, options_, passStop_);
    report_.mostPressureIterations = std::max(report_.mostPressureIterations, outcome.iterations);
    if (!outcome.converged) ++report_.unconvergedSolves;
}

}  // namespace nebrix
