// The step with opt-in modes (solver_options.hpp). The literal stages run as
// they do in the literal step, fused where the literal step fuses them; a
// mode that is chosen replaces its stage as a whole, so no literal stage
// tests a mode cell by cell.
#include <cmath>

#include "converged_pressure.hpp"
#include "nebrix/solver/minmod.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "sharp_gathering.hpp"

namespace nebrix {

struct SmokeSolver::OptInStages {
    SharpGathering gathering;
    ConvergedPressure pressure;
    OptInStages(Index N, const Field& target, const Field& blurredTarget)
        : gathering(N, target, blurredTarget), pressure(N) {}
};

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
        applyDrivingForce();
        attenuateMomentum();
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

// ----- Advection with the textbook limited correction: the flux through a
// face is its upwind value plus 0.5 * |a| * (1 - |a| dt / h) times the
// limited difference, so a face at rest carries nothing. The update ranges,
// the velocities used and the order of the updates are those of the literal
// advection.

namespace {

// The flux through the face between at and after with velocity a; before and
// beyond are the cells on either side of those two.
inline double faceFlux(double before, double at, double after, double beyond, double a, bool firstOrder,
                       double invH, double dt) {
    double upwind = 0.0;
    if (a > 0.0) upwind = a * at;
    else if (a < 0.0) upwind = a * after;
    if (firstOrder) return upwind;
    const double m = SmokeSolver::minmod(beyond - after, after - at, at - before);
    const double speed = std::fabs(a);
    return upwind + ((0.5 * speed) * (1.0 - speed * invH * dt)) * m;
}

}  // namespace

void SmokeSolver::advectVelocityStandard(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const double dtOverH = dt / h;
    for (Index j = 1; j <= n; ++j)
        for (Index i = 1; i <= n; ++i) {
            cellU[i + j * S] = (u[(i + 1) + j * U] + u[i + j * U]) * 0.5;
            cellV[i + j * S] = (v[i + (j + 1) * S] + v[i + j * S]) * 0.5;
        }
    // u along x: face i moves by the fluxes between faces i-1, i and i, i+1,
    // whose velocities are those of cells i - 1 and i.
    double* flux = rowBuffers[0].data();
    faceScratch = u;
    for (Index j = 2; j <= n - 1; ++j) {
        const double* f = u.data() + j * U;
        for (Index m = 1; m <= n; ++m)
            flux[m] = faceFlux(f[m - 1], f[m], f[m + 1], f[m + 2], cellU[m + j * S], firstOrder, invH, dt);
        for (Index i = 2; i <= n; ++i) faceScratch[i + j * U] = f[i] - (flux[i] - flux[i - 1]) * dtOverH;
    }
    u = faceScratch;
    // v along y: face j of column i moves by the fluxes between faces j-1, j
    // and j, j+1, whose velocities are those of rows j - 1 and j.
    faceScratch = v;
    auto across = [&](Index i, Index m) {  // between v rows m and m + 1 of column i
        return faceFlux(v[i + (m - 1) * S], v[i + m * S], v[i + (m + 1) * S], v[i + (m + 2) * S], cellV[i + m * S],
                        firstOrder, invH, dt);
    };
    for (Index j = 2; j <= n; ++j)
        for (Index i = 2; i <= n - 1; ++i)
            faceScratch[i + j * S] = v[i + j * S] - (across(i, j) - across(i, j - 1)) * dtOverH;
    v = faceScratch;
}

void SmokeSolver::advectDensityStandard(bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const double* d = density.data();
    cellScratch = density;
    auto along = [&](Index i, Index j) {  // between cells i and i + 1 of row j
        const Index k = i + j * S;
        return faceFlux(d[k - 1], d[k], d[k + 1], d[k + 2], u[(i + 1) + j * U], firstOrder, invH, dt);
    };
    auto across = [&](Index i, Index j) {  // between rows j and j + 1 of column i
        const Index k = i + j * S;
        return faceFlux(d[k - S], d[k], d[k + S], d[k + 2 * S], v[i + (j + 1) * S], firstOrder, invH, dt);
    };
    for (Index j = 2; j <= n - 1; ++j)
        for (Index i = 2; i <= n - 1; ++i) {
            const double fx = along(i, j) - along(i - 1, j);
            const double fy = across(i, j) - across(i, j - 1);
            cellScratch[i + j * S] = (d[i + j * S] - fx * invH * dt) - fy * invH * dt;
        }
    density.swap(cellScratch);
}

}  // namespace nebrix
