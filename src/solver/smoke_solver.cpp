#include "nebrix/solver/smoke_solver.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "colour_work.hpp"
#include "interior_mass.hpp"
#include "large_pages.hpp"
#include "nebrix/core/limits.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

namespace nebrix {

namespace {

// Validates before any member is allocated; used in the member initialiser list.
std::int32_t checkedN(std::int32_t N, double sigma, const RawImage& source,
                      const RawImage& target) {
    if (auto why = checkSolverSize(N, sigma)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("source", source, N)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("target", target, N)) throw std::invalid_argument(*why);
    return N;
}

// L = 1 - 2 * trunc(-3 * sigma); sigma is known to be in range here.
Index kernelLength(double sigma) {
    const auto t = static_cast<std::int32_t>(-3.0 * sigma);
    return 1 - 2 * Index{t};
}

}  // namespace

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_)
    : SmokeSolver(N_, vf_, vd_, vg_, sigma_, dt_, source, target_, Unblurred{}) {
    blur(true);
}

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_, const volatile std::sig_atomic_t* stop)
    : SmokeSolver(N_, vf_, vd_, vg_, sigma_, dt_, source, target_, Unblurred{}) {
    passStop_ = stop;
    blur(true);
    passStop_ = nullptr;
    if (stop != nullptr && *stop != 0) throw Stopped();
}

const char* SmokeSolver::Stopped::what() const noexcept { return "stopped while the solver was being set up"; }

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_,
                         double dt_, const RawImage& source, const RawImage& target_, Unblurred)
    : N(checkedN(N_, sigma_, source, target_)),
      dt(dt_),
      h(1.0 / N_),
      vf(vf_),
      vd(vd_),
      vg(vg_),
      sigma(sigma_),
      u(zeroedField(FaceGridU::size(N_))),
      v(zeroedField(FaceGridV::size(N_))),
      density(zeroedField(CellGrid::size(N_))),
      pressure(zeroedField(CellGrid::size(N_))),
      faceScratch(zeroedField(FaceGridU::size(N_))),
      cellU(zeroedField(CellGrid::size(N_))),
      cellV(zeroedField(CellGrid::size(N_))),
      target(zeroedField(CellGrid::size(N_))),
      blurredDensity(zeroedField(CellGrid::size(N_))),
      blurredTarget(zeroedField(CellGrid::size(N_))),
      divergence(zeroedField(CellGrid::size(N_))),
      kernel(static_cast<std::size_t>(kernelLength(sigma_)), 0.0),
      cellScratch(zeroedField(CellGrid::size(N_))),
      policy(std::make_unique<ThreadPolicy>()),
      work(std::make_unique<Workspace>(N_, static_cast<Index>(kernel.size()))) {
    const Index n = N;

    readPicture(source, n, density);
    readPicture(target_, n, target);

    // The image of smaller mass is scaled up to the other's.
    const double D = interiorMass(density, n);
    const double T = interiorMass(target, n);
    if (T < D) rescaleInterior(target, n, T, D);
    else rescaleInterior(density, n, D, T);

    // Gaussian taps exp(-x^2 / sigma^2), normalised by one reciprocal of their sum.
    // Below sigma = 1/3 the single tap is 1, sigma = 0 included (0/0 otherwise).
    const Index L = static_cast<Index>(kernel.size());
    const Index K = L / 2;
    if (L == 1) {
        kernel[0] = 1.0;
    } else {
        for (Index t = 0; t < L; ++t) {
            const double x = static_cast<double>(t - K);
            kernel[t] = std::exp(-((x * x) / (sigma * sigma)));
        }
        double sum = 0.0;
        for (Index t = 0; t < L; ++t) sum += kernel[t];
        const double inverse = 1.0 / sum;
        for (Index t = 0; t < L; ++t) kernel[t] = kernel[t] * inverse;
    }
}

SmokeSolver::SmokeSolver(const SmokeSolver& other) = default;
SmokeSolver& SmokeSolver::operator=(const SmokeSolver& other) = default;
SmokeSolver::SmokeSolver(SmokeSolver&& other) noexcept = default;
SmokeSolver& SmokeSolver::operator=(SmokeSolver&& other) noexcept = default;
SmokeSolver::~SmokeSolver() = default;

// One time step: the seven stages in their order, blur, applyDrivingForce,
// attenuateMomentum, advectVelocity, project, advectDensity and
// applyGathering, run as four passes. A pass fuses stages where each row of
// a later stage needs only rows an earlier one has just finished, so that
// the rows are still in cache when they are read again; every value is still
// formed by the operations of its stage in their order, so the results are
// those of the seven stages run one after the other, to the bit.
void SmokeSolver::step(bool firstOrder) {
    // The opt-in modes run a step of their own (sharp_step.cpp).
    if (optIn) {
        optInStep(firstOrder);
        return;
    }
    blurDensityPass();         // blur
    velocityPass(firstOrder);  // applyDrivingForce, attenuateMomentum, advectVelocity, project's divergence
    pressurePass();            // the rest of project: the pressure and its gradient
    if (carriesColour()) {
        // The colour goes stage by stage with the density's fluxes; the two
        // stages alone give the fused pass's bits.
        const double pull = colourPullStrength();
        densityStagesWithColour(firstOrder);
        pullColour(pull);
        return;
    }
    densityPass(firstOrder);   // advectDensity, applyGathering
}

bool SmokeSolver::stepUnlessStopped(bool firstOrder, const volatile std::sig_atomic_t* stop) {
    struct Watch {
        const volatile std::sig_atomic_t*& into;
        ThreadPolicy& walks;
        ~Watch() {
            into = nullptr;
            walks.watch(nullptr);
        }
    } watch{passStop_ = stop, *policy};
    policy->watch(stop);
    if (optIn) return optInStep(firstOrder, stop);
    auto stopped = [&] { return stop != nullptr && *stop != 0; };
    blurDensityPass();
    if (stopped()) return false;
    velocityPass(firstOrder);
    if (stopped()) return false;
    pressurePass();
    if (stopped()) return false;
    if (carriesColour()) {
        const double pull = colourPullStrength();
        densityStagesWithColour(firstOrder);
        if (stopped()) return false;
        pullColour(pull);
        return true;
    }
    densityPass(firstOrder);
    // The density pass gives way between rows too, leaving the density part
    // new: a step it gave up is not done, however far it got.
    return !stopped();
}

// The blur of the density alone: a row of it reads K rows either side, and
// K may be as wide as the grid, so a walk behind it would lag a whole kernel.
void SmokeSolver::blurDensityPass() { blur(false); }

// The driving force and the attenuation change each face by itself, so one
// walk drives and damps a row of u and advects it along x (which reads only
// that row) while it is in cache. A second walk advects v across the rows,
// each new row formed aside; the projection's divergence of a row reads only
// that row of u and two new rows of v, so it is formed as soon as they are.
void SmokeSolver::velocityPass(bool firstOrder) { forceAndAdvectVelocity(true, true, firstOrder, true); }

// The pressure sweeps, from the divergence the velocity pass formed, then the
// gradient off the faces. Alone: every sweep reads the whole of the one
// before, and the gradient needs the last.
void SmokeSolver::pressurePass() { projectVelocity(false); }

// The gathering reads the advected density only a few rows around the row
// it works on, so the advection runs two rows ahead of it in the same walk
// and its rows live in a small ring instead of a whole grid.
void SmokeSolver::densityPass(bool firstOrder) { gatherDensity(true, firstOrder); }

SmokeSolver::Field SmokeSolver::copyDensity() const { return density; }

void SmokeSolver::setThreads(int count) {
    count = std::clamp(count, 1, ThreadPolicy::kMaxThreads);
    if (count == policy->size()) return;
    work->sizeFor(count);
    policy->resize(count);
}

int SmokeSolver::threads() const { return policy->size(); }

void SmokeSolver::setRowSplit(double firstThreadFraction) { policy->setRowSplit(firstThreadFraction); }

void SmokeSolver::setSweepSplit(int firstThreadSweeps) { policy->setSweepSplit(firstThreadSweeps); }

}  // namespace nebrix
