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
std::int32_t checkedWidth(GridSize grid, double sigma, const RawImage& source, const RawImage& target) {
    if (auto why = checkSolverSize(grid, sigma)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("source", source, grid)) throw std::invalid_argument(*why);
    if (auto why = checkImageLength("target", target, grid)) throw std::invalid_argument(*why);
    return grid.width;
}

// The cell's edge. Cells are square, so one h serves both axes; it is that of
// the square grid on the shorter side, 1/min(W, H): a wide grid is the square
// one of its height with more columns either side, a tall one the square one
// of its width with more rows, and a picture placed whole in either fills
// that square. vf, vd, vg, sigma and dt, which are per cell or per unit of
// that length, then mean on it what they meant on the square grid of the
// picture, whose h = 1/N it keeps bit for bit. (1/H would make a tall grid
// the square one of its height, in which the picture is only as wide as the
// grid; 1/max(W, H) would do the same to a wide one.)
double cellSize(GridSize grid) { return 1.0 / std::min(grid.width, grid.height); }

// L = 1 - 2 * trunc(-3 * sigma); sigma is known to be in range here.
Index kernelLength(double sigma) {
    const auto t = static_cast<std::int32_t>(-3.0 * sigma);
    return 1 - 2 * Index{t};
}

}  // namespace

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_)
    : SmokeSolver(GridSize::square(N_), vf_, vd_, vg_, sigma_, dt_, source, target_) {}

SmokeSolver::SmokeSolver(std::int32_t N_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_, const volatile std::sig_atomic_t* stop)
    : SmokeSolver(GridSize::square(N_), vf_, vd_, vg_, sigma_, dt_, source, target_, stop) {}

SmokeSolver::SmokeSolver(GridSize grid_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_)
    : SmokeSolver(grid_, vf_, vd_, vg_, sigma_, dt_, source, target_, Unblurred{}) {
    blur(true);
}

SmokeSolver::SmokeSolver(GridSize grid_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_, const volatile std::sig_atomic_t* stop)
    : SmokeSolver(grid_, vf_, vd_, vg_, sigma_, dt_, source, target_, Unblurred{}) {
    passStop_ = stop;
    blur(true);
    passStop_ = nullptr;
    if (stop != nullptr && *stop != 0) throw Stopped();
}

const char* SmokeSolver::Stopped::what() const noexcept { return "stopped while the solver was being set up"; }

SmokeSolver::SmokeSolver(GridSize grid_, double vf_, double vd_, double vg_, double sigma_, double dt_,
                         const RawImage& source, const RawImage& target_, Unblurred)
    : N(checkedWidth(grid_, sigma_, source, target_)),
      dt(dt_),
      h(cellSize(grid_)),
      vf(vf_),
      vd(vd_),
      vg(vg_),
      sigma(sigma_),
      u(zeroedField(FaceGridU::size(grid_.width, grid_.height))),
      v(zeroedField(FaceGridV::size(grid_.width, grid_.height))),
      density(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      pressure(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      faceScratch(zeroedField(std::max(FaceGridU::size(grid_.width, grid_.height),
                                       FaceGridV::size(grid_.width, grid_.height)))),
      cellU(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      cellV(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      target(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      blurredDensity(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      blurredTarget(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      divergence(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      kernel(static_cast<std::size_t>(kernelLength(sigma_)), 0.0),
      cellScratch(zeroedField(CellGrid::size(grid_.width, grid_.height))),
      height_(grid_.height),
      policy(std::make_unique<ThreadPolicy>()),
      work(std::make_unique<Workspace>(grid_, static_cast<Index>(kernel.size()))) {
    const GridSize g = grid();

    readPicture(source, g, density);
    readPicture(target_, g, target);

    // The image of smaller mass is scaled up to the other's.
    const double D = interiorMass(density, g);
    const double T = interiorMass(target, g);
    if (T < D) rescaleInterior(target, g, T, D);
    else rescaleInterior(density, g, D, T);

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
