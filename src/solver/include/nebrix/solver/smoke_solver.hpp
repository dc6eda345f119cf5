#pragma once
// The whole simulation: parameters, velocity on cell faces, density, target,
// their blurred copies, the projection's pressure and the stages' scratch arrays.
//
// Every result is defined to the bit by the order of the operations in the
// stages; none of them may be reordered, fused or reassociated.
#include <array>
#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "nebrix/core/colour_image.hpp"
#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"
#include "nebrix/core/raw_image.hpp"
#include "nebrix/solver/solver_options.hpp"
#include "nebrix/solver/solver_state.hpp"

namespace nebrix {

class ThreadPolicy;
struct Workspace;
struct RowPairFluxes;
struct ColourWork;

namespace detail {
// Owns one T on the heap and copies it along with its owner. T need be
// complete only where the owner's constructors and destructor are defined.
template <class T>
class Owned {
public:
    Owned() = default;
    explicit Owned(std::unique_ptr<T> p) : p_(std::move(p)) {}
    Owned(const Owned& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Owned& operator=(const Owned& other) {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Owned(Owned&&) noexcept = default;
    Owned& operator=(Owned&&) noexcept = default;
    ~Owned() = default;
    T* operator->() const { return p_.get(); }
    T& operator*() const { return *p_; }

private:
    std::unique_ptr<T> p_;
};
}  // namespace detail

class SmokeSolver {
public:
    using Field = std::vector<double>;

    // Throws std::invalid_argument when N is negative or above kMaxN, sigma is
    // negative, not a number or wider than kMaxKernelHalfWidth, or an image
    // holds fewer than N*N entries; std::bad_alloc when memory runs out.
    // Only the first N*N entries of each image are read.
    SmokeSolver(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                const RawImage& source, const RawImage& target);
    // The same, giving way to a stop request (stop, set by a signal handler)
    // while it blurs the target, which takes seconds at a large N or sigma:
    // throws Stopped when stop was set before it was done.
    SmokeSolver(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                const RawImage& source, const RawImage& target, const volatile std::sig_atomic_t* stop);
    // The same on a grid of grid.width x grid.height cells: the images hold
    // width*height entries, top row first, each row left to right; each side
    // is 1 to kMaxN (a square grid follows N's rules and gives N's bits).
    SmokeSolver(GridSize grid, double vf, double vd, double vg, double sigma, double dt, const RawImage& source,
                const RawImage& target);
    SmokeSolver(GridSize grid, double vf, double vd, double vg, double sigma, double dt, const RawImage& source,
                const RawImage& target, const volatile std::sig_atomic_t* stop);
    struct Stopped : std::exception {
        const char* what() const noexcept override;
    };
    // A copy has the same state and thread count, with threads of its own.
    // A solver moved from may only be assigned to or destroyed.
    SmokeSolver(const SmokeSolver& other);
    SmokeSolver& operator=(const SmokeSolver& other);
    SmokeSolver(SmokeSolver&& other) noexcept;
    SmokeSolver& operator=(SmokeSolver&& other) noexcept;
    ~SmokeSolver();

    // One time step; firstOrder selects plain upwind fluxes for the advection stages.
    void step(bool firstOrder);
    // The same step, giving way to a stop request (stop, set by a signal
    // handler) between its passes, so that a step of a large grid does not
    // hold a user who wants to stop. Returns true when the step was done (to
    // the same bits as step()); false when stop was set before it was: the
    // step is then unfinished (the velocities and the density may be part
    // way) and the solver is fit only to be discarded.
    bool stepUnlessStopped(bool firstOrder, const volatile std::sig_atomic_t* stop);

    // A fresh copy of all (W+2)*(H+2) densities, boundary ring included.
    Field copyDensity() const;

    // The grid: width() cells per row (N, the row length of every array, is
    // the same number), height() rows.
    GridSize grid() const { return {N, height_}; }
    std::int32_t width() const { return N; }
    std::int32_t height() const { return height_; }

    // Threads used by step() and the stages (the caller plus count - 1
    // workers, at most 256); the results never depend on the count.
    void setThreads(int count);
    int threads() const;
    // With two threads the first takes this many of the pressure solve's 20
    // sweeps (1 to 19) from now on; 0, the default, lets the split follow the
    // speeds the two threads show. The results never depend on it.
    void setSweepSplit(int firstThreadSweeps);
    // With two threads the first takes this fraction of the rows of each
    // stage (0.1 to 0.9) from now on; 0, the default (or anything not above
    // 0), lets it follow their speeds. The results never depend on it.
    void setRowSplit(double firstThreadFraction);

    // Opt-in departures from the literal step (solver_options.hpp), from the
    // next step on; the default options give the literal step to the bit.
    // Throws std::bad_alloc when memory runs out (the options stay as they were).
    void setOptions(const SolverOptions& options);
    const SolverOptions& options() const { return options_; }
    // What the opt-in modes did since they were last set.
    const SharpReport& sharpReport() const { return report_; }
    // The sharp gathering stage alone, with the options as set (their mode
    // need not be sharp); the other opt-in stages of a step.
    void applySharpGathering();
    void projectConverged();
    void advectVelocityStandard(bool firstOrder);
    // moved, when given, gains the smoke carried through faces (sum of
    // |flux| dt / h). keepPositive: no cell sends out more than it holds.
    void advectDensityStandard(bool firstOrder, double* moved = nullptr, bool keepPositive = false);
    // Changes between steps, for scenes whose parameters and target move.
    // The parameters step() reads from the next step on.
    void setParameters(double vf, double vd, double vg, double dt);
    // The target becomes picture (W*H bytes, read as the constructor reads
    // them) scaled to the density's mass as it is now, and its blurred copy
    // is recomputed. Throws std::invalid_argument when picture is too short.
    void setTarget(const RawImage& picture);
    // The target becomes (1 - weight) * from + weight * to, each picture
    // scaled to the density's present mass first; blurred copy recomputed.
    void setTargetBlend(const RawImage& from, const RawImage& to, double weight);
    // A new target took over stepsSinceSwitch steps ago (0: it takes over
    // now). The sharp gathering's next step takes the strength of that step
    // of its ramp, the share stepsSinceSwitch / options().gatheringRamp of
    // its full strength, and the steps after it climb on to full. Without a
    // ramp (gatheringRamp 0) it changes nothing; neither the literal
    // gathering nor the other stages look at it. Negative: no ramp.
    void setGatheringRampStep(long long stepsSinceSwitch);
    // The share of its full strength the sharp gathering's next step takes (0 to 1).
    double gatheringStrength() const;
    // Flow-driven mode (SolverOptions::arrive): the target must be formed
    // `steps` steps from now, for a target that just took over; the plan
    // starts again. Without that mode it changes nothing.
    void setArrival(long long steps);
    // Steps since the plan started; -1 without the flow-driven mode.
    long long arrivalClock() const;

    // Colour (SolverOptions::colour). Turning it on gives white smoke and a
    // white target until these are called. setColors: each cell's smoke
    // takes the straight colour source gives for it (the smoke's colour is
    // that times the density there now: call it right after construction for
    // the source picture's colours), and the target's colours are set as by
    // setTargetColors. setTargetColors: the target's straight colour per
    // cell, held premultiplied by the target as it stands (targetColorR..B);
    // give it after every setTarget that brings a new picture, and after
    // setTargetBlend the blend's own colours. Only the red, green and blue of
    // a ColourImage are read (W*H each, top row first; the density comes
    // from the pictures the solver was given). Throws std::logic_error when
    // the colour mode is off, std::invalid_argument when a channel is short
    // (the colours stay as they were).
    void setColors(const ColourImage& source, const ColourImage& target);
    void setTargetColors(const ColourImage& target);
    bool carriesColour() const { return options_.colour != ColourMode::Off; }

    // The state a later step reads (solver_state.hpp), and its restoration
    // into a solver built for the same grid and blur: the steps after a
    // restore give what they would have given after the save. restoreState
    // throws std::invalid_argument, leaving the solver as it was, when N,
    // sigma or an array's length differs; std::bad_alloc when memory runs out.
    SolverState saveState() const;
    void restoreState(const SolverState& state);

    // Stages of a step, in the order step() runs them (blur first).
    void blur(bool selectTarget);
    void applyDrivingForce();
    void attenuateMomentum();
    void advectVelocity(bool firstOrder);
    void project();
    void advectDensity(bool firstOrder);
    void applyGathering();

    // The transport operators of advection and gathering, one element at a
    // time, computed by the kernels the stages run (the widest build this
    // processor has). minmod: the smallest magnitude when all three share a
    // sign, +0 otherwise. fluxX and fluxY: the flux through the element's
    // higher face minus that through its lower one, upwind, with the limited
    // correction unless firstOrder; the field has rows of W+2 values (W+3 for
    // fluxX without cellStride). Indices are not checked: with the correction
    // the caller keeps two elements either side.
    static double minmod(double x, double y, double z);
    double fluxX(const Field& field, double leftVelocity, double rightVelocity, int i, int j,
                 bool cellStride, bool firstOrder) const;
    double fluxY(const Field& field, double lowerVelocity, double upperVelocity, int i, int j,
                 bool firstOrder) const;

    // State, kept public so tests and tools can look at every array. N is
    // the width, cells per row: the side of an N x N grid; a W x H grid has
    // height() rows of it.
    std::int32_t N;
    double dt;
    double h;
    double vf;
    double vd;
    double vg;
    double sigma;
    Field u;               // FaceGridU
    Field v;               // FaceGridV
    Field density;         // CellGrid
    Field pressure;        // CellGrid
    Field faceScratch;     // the larger of FaceGridU and FaceGridV
    Field cellU;           // CellGrid
    Field cellV;           // CellGrid
    Field target;          // CellGrid
    Field blurredDensity;  // CellGrid, blur + 0.5
    Field blurredTarget;   // CellGrid, blur + 0.5
    Field divergence;      // CellGrid
    Field kernel;          // 2K+1 taps
    Field cellScratch;     // CellGrid
    // Colour mode only, empty when it is off. The smoke's premultiplied
    // linear colour (density times straight colour), one field per channel,
    // CellGrid like density: a cell's straight colour is colorR / density.
    // The target's colour, premultiplied by target in the same way.
    Field colorR, colorG, colorB;
    Field targetColorR, targetColorG, targetColorB;

private:
    // The opt-in modes (sharp_step.cpp); none of the literal stages looks at them.
    struct OptInStages;
    // Owns the opt-in stages' state; a copy of the solver gets a copy of it.
    class OptInHolder {
    public:
        OptInHolder();
        OptInHolder(const OptInHolder& other);
        OptInHolder(OptInHolder&& other) noexcept;
        OptInHolder& operator=(const OptInHolder& other);
        OptInHolder& operator=(OptInHolder&& other) noexcept;
        ~OptInHolder();
        OptInStages* operator->() const { return stages.get(); }
        explicit operator bool() const { return stages != nullptr; }
        std::unique_ptr<OptInStages> stages;
    };
    SolverOptions options_;
    SharpReport report_;
    // Steps since the last target switch (setGatheringRampStep); negative
    // when there was none or the ramp is over, so the strength is full.
    long long rampStepsDone = -1;
    OptInHolder optIn;
    // Everything of the constructor but the target's blur.
    struct Unblurred {};
    SmokeSolver(GridSize grid, double vf, double vd, double vg, double sigma, double dt, const RawImage& source,
                const RawImage& target, Unblurred);
    // Rows of the grid (N is the row length).
    std::int32_t height_ = 0;
    // While stepUnlessStopped runs: its stop request, which the passes also
    // look at between rows (the pressure sweeps between diagonals, the
    // converged pressure solve between rows of its sweeps), so that a step
    // of any N or sigma gives way within a fraction of a second.
    const volatile std::sig_atomic_t* passStop_ = nullptr;
    bool stopAsked() const { return passStop_ != nullptr && *passStop_ != 0; }
    bool optInStep(bool firstOrder, const volatile std::sig_atomic_t* stop = nullptr);
    bool flowStep(bool firstOrder, const volatile std::sig_atomic_t* stop);
    void boundFlow();
    void moveBorderSmokeIn();
    void advectDensityKeepingPositive(bool firstOrder, double* moved);
    void copyDensityInto(Field& into);
    // Colour (colour.cpp): the fields made or dropped as the mode says; its
    // scratch readied for a walk over the rows (ColourRows); the pull
    // towards the target's colours at the end of a step; the target's
    // colour again after the target changed.
    void equipColour();
    ColourWork* colourForWalk();
    void pullColour(double strength);
    double colourPullStrength() const;
    void targetColoursChanged();
    // advectDensity followed by applyGathering: the fused walk's bits, with
    // the colour carried stage by stage.
    void densityStagesWithColour(bool firstOrder);
    // The colour fields for a stage to carry; none when the mode is off.
    std::array<Field*, 3> colourChannels() {
        if (!carriesColour()) return {};
        return {&colorR, &colorG, &colorB};
    }
    void targetChanged();
    void makeOptInStages();
    void equipOptIn(OptInStages& stages, const Field& newTarget, const Field& newBlurred) const;

    // The passes of step(), each running one or more stages in a walk over
    // the rows (smoke_solver.cpp says which and why).
    void blurDensityPass();
    void velocityPass(bool firstOrder);
    void pressurePass();
    void densityPass(bool firstOrder);

    // The walks behind the passes and the single stages; the flags say which
    // of the stages a walk runs.
    void driveAndDamp(bool drive, bool damp);
    void driveAndDampRow(Index j, bool drive, bool damp);
    void forceAndAdvectVelocity(bool drive, bool damp, bool firstOrder, bool formDivergence);
    void projectVelocity(bool formDivergence);
    void gatherDensity(bool advect, bool firstOrder);
    // Cells 2..N-1 of row j (2..N-1) of the advected density into out, from
    // the density as it stands; xFlux holds a row of fluxes, between those
    // between rows of a walk up the rows.
    void advectDensityRow(Index j, double* out, double* xFlux, RowPairFluxes& between, bool firstOrder);

    // Who runs which rows (thread_policy.hpp) and the scratch no caller
    // looks at (workspace.hpp).
    detail::Owned<ThreadPolicy> policy;
    detail::Owned<Workspace> work;
    // The colour's scratch and the target's straight colour; none when the
    // colour mode is off.
    detail::Owned<ColourWork> colourWork;
};

}  // namespace nebrix
