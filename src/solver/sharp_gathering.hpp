#pragma once
// The sharp gathering: moves smoke towards the target by two transports of
// the density, each a sum of fluxes through the faces between cells whose
// column lies in 2..W-1 and row in 2..H-1, so the density of that block only moves
// within it and its mass is kept to rounding; the outer two layers of cells
// are never touched.
//
// With psi = density - target and B the blurred target (plus 0.5):
//
// 1. Local: through each face between P and Q a velocity
//    w = -kg * B_f * (psi_Q - psi_P) / h (B_f the mean of B on P and Q)
//    carries the donor cell's density. This is a nonlinear diffusion of psi:
//    smoke flows from where there is too much to where there is too little,
//    faster where the target is. kg = vg / (the largest value of the
//    target times that of B), so the effect does not depend on the
//    pictures' brightness.
// 2. Long-range: phi, close to the inverse Laplacian of psi over the block
//    (a sum over scales of psi averaged on ever coarser grids), drives face
//    velocities w = -kl * (phi_Q - phi_P) / h with donor-cell fluxes. It
//    moves smoke that is far from where the target wants it, at every
//    distance: where the density is near the target's, it takes psi down
//    by the share kl * density * dt per step, and kl is set so that this
//    share is `reach` (at most 1).
//
// Both are explicit and split into sub-steps within dt, each small enough
// that no cell loses more than substepLimit of its smoke (so densities stay
// non-negative when substepLimit <= 1) and, for the local term, that the
// diffusion of psi is monotone. psi is formed again for every local
// sub-step; the long-range velocities stay as they are for the step.
#include <array>
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/grid_size.hpp"
#include "nebrix/solver/solver_options.hpp"
#include "potential_pyramid.hpp"

namespace nebrix {

class ThreadPolicy;

class SharpGathering {
public:
    using Field = std::vector<double>;

    // target and blurredTarget in the cell layout, as the solver holds them.
    SharpGathering(GridSize grid, const Field& target, const Field& blurredTarget);

    struct Outcome {
        int localSubsteps = 0;
        int reachSubsteps = 0;
        bool capped = false;  // a term ran for less than dt
        // The smoke carried through faces by both terms (sum of |flux| * dt / h,
        // in units of the density); counted only after countMoved(true).
        double moved = 0.0;
    };
    // One step of both terms on density (cell layout). vg <= 0 (or not a
    // number), dt <= 0 or a grid without faces in the block change nothing.
    // With `threads`, the rows of each pass are shared among its threads;
    // every value is formed as on one thread, and sums are added in the
    // order of the rows, so the bits are the same for any count.
    Outcome apply(Field& density, const Field& target, double h, double dt, double vg,
                  const SolverOptions& options, ThreadPolicy* threads = nullptr);

    // The flow-driven mode's form of the gathering: the long-range potential
    // sums only the levels below maxLevels (blocks of up to 2^(maxLevels-1)
    // cells; 0 restores every level), and the local term is weighted by the
    // blurred target without its offset, scaled to B's peak, so it moves smoke
    // where the target is and leaves it alone elsewhere.
    void setLevelCap(int maxLevels) { levelCap = maxLevels; }
    void weighByPresence(const Field& blurredTarget);
    void countMoved(bool on) { counting = on; }
    // The premultiplied colour fields (cell layout) the next apply carries
    // through its fluxes beside the density, each channel's straight colour
    // bounded by its ceiling (colour_work.hpp), or none (nullptr). The fields
    // must outlive the apply.
    void carryColour(const std::array<Field*, 3>& channels, const std::array<double, 3>& ceiling = {});

    // The blur the long-range term uses, of psi over the block, for tests.
    const Field& longRangePotential() const { return phi; }

private:
    void formPotential(const Field& density, const Field& target, double h);
    int runLongRange(Field& density, const Field& target, double h, double dt, double kl,
                     const SolverOptions& options, bool& capped);
    int runLocal(Field& density, const Field& target, double h, double dt, double kg,
                 const SolverOptions& options, bool& capped);
    PotentialPyramid pyramid;
    int levelCap = 0;  // of the long-range potential; 0: every level
    bool counting = false;
    double moved = 0.0;
    double rowMoved(Index first, Index last, double k) const;
    // body(first, last, thread) over the rows first..last, shared among the
    // threads when there are some.
    template <class Body>
    void shareRows(Index first, Index last, Body&& body);
    // The moved mass of the rows 2..H-1 of a pass, added in their order.
    void addMoved();
    // The policy apply was given (of any size), or none: its walks share
    // the rows among its threads and give way to a stop it watches.
    ThreadPolicy* threads_ = nullptr;

    Index N;  // cells per row
    Index H;  // rows
    Index S;  // row stride, N + 2
    double targetPeak = 0.0;
    double blurredPeak = 1.0;  // of B; at least 0.5 as formed, at least 1 here
    // Face values, cell layout: xFace[c] is the face between c and c + 1,
    // yFace[c] that between c and c + S; zero on every face outside the block.
    Field bx, by;        // mean blurred target
    Field openX, openY;  // 1 on faces in the block, 0 elsewhere
    Field fx, fy;        // fluxes of a sub-step
    Field wx, wy;        // long-range velocities
    Field psi, phi;
    std::vector<Field> rateRows;    // per thread
    Field rowMovedSums, rowLargest;  // per row
    std::vector<unsigned char> fluxFormed;  // per row, within a local sub-step
    // The colour carried and its cells' straight colours: those the
    // density's fluxes of the running sub-step were formed with, and those
    // its update leaves for the next (formed row by row as it goes).
    std::array<Field*, 3> colour_{};
    std::array<double, 3> ceiling_{};
    std::array<Field, 3> ratioNow, ratioNext;
    std::vector<Field> inverseRows;  // per thread
    bool carrying() const { return colour_[0] != nullptr; }
    void colourRatios(const Field& density);
    void colourApply(const double* d, Index j, double k, int part);
    // After every row of a sub-step is updated.
    void colourSubstepDone() {
        if (carrying()) std::swap(ratioNow, ratioNext);
    }
};

}  // namespace nebrix
