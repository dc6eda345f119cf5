#pragma once
// The whole simulation: parameters, velocity on cell faces, density, target,
// their blurred copies, the projection's pressure and the stages' scratch arrays.
//
// Every result is defined to the bit by the order of the operations in the
// stages; none of them may be reordered, fused or reassociated.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "nebrix/core/grid.hpp"
#include "nebrix/core/raw_image.hpp"
#include "row_pair_fluxes.hpp"
#include "solver_options.hpp"
#include "thread_team.hpp"

namespace nebrix {

class SmokeSolver {
public:
    using Field = std::vector<double>;

    // Throws std::invalid_argument when N is negative or above kMaxN, sigma is
    // negative, not a number or wider than kMaxKernelHalfWidth, or an image
    // holds fewer than N*N entries; std::bad_alloc when memory runs out.
    // Only the first N*N entries of each image are read.
    SmokeSolver(std::int32_t N, double vf, double vd, double vg, double sigma, double dt,
                const RawImage& source, const RawImage& target);

    // One time step; firstOrder selects plain upwind fluxes for the advection stages.
    void step(bool firstOrder);

    // A fresh copy of all (N+2)^2 densities, boundary ring included.
    Field copyDensity() const;

    // Threads used by step() and the stages (the caller plus count - 1
    // workers, at most 256); the results never depend on the count.
    void setThreads(int count);
    int threads() const { return team.size(); }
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
    void advectDensityStandard(bool firstOrder);

    // Stages of a step, in the order step() runs them (blur first).
    void blur(bool selectTarget);
    void applyDrivingForce();
    void attenuateMomentum();
    void advectVelocity(bool firstOrder);
    void project();
    void advectDensity(bool firstOrder);
    void applyGathering();

    // Transport operators shared by advection and gathering.
    static double minmod(double x, double y, double z);
    double fluxX(const Field& field, double leftVelocity, double rightVelocity, int i, int j,
                 bool cellStride, bool firstOrder) const;
    double fluxY(const Field& field, double lowerVelocity, double upperVelocity, int i, int j,
                 bool firstOrder) const;

    // State, kept public so tests and tools can look at every array.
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
    Field faceScratch;     // (N+2)*(N+3)
    Field cellU;           // CellGrid
    Field cellV;           // CellGrid
    Field target;          // CellGrid
    Field blurredDensity;  // CellGrid, blur + 0.5
    Field blurredTarget;   // CellGrid, blur + 0.5
    Field difference;      // CellGrid
    Field differenceCopy;  // CellGrid
    Field divergence;      // CellGrid
    Field kernel;          // 2K+1 taps
    Field cellScratch;     // CellGrid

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
    OptInHolder optIn;
    void optInStep(bool firstOrder);
    void makeOptInStages();

    // Calls body(first, last, thread) for consecutive shares of the rows
    // rowFirst..rowLast that together cover them (empty shares are skipped),
    // spread over the team's threads, and returns when all are done. Every
    // share sees the arrays as they were when the call began, except for
    // what it writes itself; thread indexes the per-thread buffers.
    template <class Body>
    void forRows(Index rowFirst, Index rowLast, Body&& body) {
        const Index rows = rowLast - rowFirst + 1;
        if (team.size() == 2) {
            // One share each, split where the speeds the two threads showed
            // make them finish together: every boundary between shares costs
            // rows read or formed twice and lines passed between the cores.
            const Index firstRows = splitRows(rows);
            using Clock = std::chrono::steady_clock;
            Clock::duration took[2] = {};
            int ranBy[2] = {0, 0};
            team.run(2, [&](int share, int thread) {
                const auto start = Clock::now();
                const Index first = share == 0 ? rowFirst : rowFirst + firstRows;
                const Index last = share == 0 ? rowFirst + firstRows - 1 : rowLast;
                if (first <= last) body(first, last, thread);
                took[share] = Clock::now() - start;
                ranBy[share] = thread;
            });
            if (ranBy[0] == 0 && ranBy[1] == 1)
                balanceRows(firstRows, rows - firstRows, took[0].count(), took[1].count());
            return;
        }
        // A few shares per thread, so a thread that starts late is not waited for long.
        const int shares = team.size() == 1 ? 1 : 3 * team.size();
        team.run(shares, [&](int share, int thread) {
            const Index first = rowFirst + rows * share / shares;
            const Index last = rowFirst + rows * (share + 1) / shares - 1;
            if (first <= last) body(first, last, thread);
        });
    }
    // With two threads: the rows of `rows` the calling thread takes, and the
    // update of its fraction from the time each thread took for its share.
    Index splitRows(Index rows) const;
    void balanceRows(Index rowsFirst, Index rowsSecond, double tookFirst, double tookSecond);
    void driveAndDamp(bool drive, bool damp);
    void driveAndDampRow(Index j, bool drive, bool damp);
    // formDivergence also forms the projection's divergence from the new
    // velocity, and projectVelocity(false) takes it as it stands.
    void forceAndAdvectVelocity(bool drive, bool damp, bool firstOrder, bool formDivergence);
    void projectVelocity(bool formDivergence);
    void gatherDensity(bool advect, bool firstOrder);
    // Cells 2..N-1 of row j (2..N-1) of the advected density into out, from
    // the density as it stands; xFlux holds a row of fluxes, between those
    // between rows of a walk up the rows.
    void advectDensityRow(Index j, double* out, double* xFlux, RowPairFluxes& between, bool firstOrder);

    ThreadTeam team;
    Progress progress;
    // Per thread: one row of N+3 values, for stages that keep a row aside.
    std::vector<Field> rowBuffers;
    // Per thread: five rings of ringRows rows of N+2 values, row j of the first
    // at (j % ringRows) * (N+2); ringRows is a power of two, at least 8, and
    // enough for the blur's kernel when that is narrow.
    Index ringRows = 8;
    std::vector<Field> ringBuffers;
    // Per thread: eight rows of N+3 values for the fluxes through the faces
    // of a row (see advect_velocity.cpp and gathering.cpp).
    std::vector<Field> fluxBuffers;
    // Per thread: a pointer for every row the blur reads at once.
    std::vector<std::vector<const double*>> rowPointers;
    void sizeThreadBuffers(int count);
    // Rows of a field a walk has kept aside in scratch (same place, row
    // length of the field) while other shares of rows still read the old
    // ones, one flag per row; releaseHeldRows copies rows 0..lastRow that are
    // flagged into field and clears the flags.
    std::vector<unsigned char> heldRows;
    void releaseHeldRows(Field& field, const Field& scratch, Index lastRow);
    // Per grid position: the sum of the kernel taps that fall inside the grid.
    Field tapSums;
    // Slots of the ring one thread uses: 2 * 19 diagonals between its first
    // and last sweep, a batch readied ahead and one going back into rows.
    static constexpr Index kSmallRingSlots = 48;
    // The projection's ring of diagonal slots (see project.cpp) for the
    // pressure and the divergence, each from a 64-byte aligned origin: a few
    // dozen slots for one thread, a slot for every diagonal for several.
    Index ringSlotSize = 0;
    Index ringSlots = 0;
    void sizeRing(int threads);
    Field pressureRing;
    Field divergenceRing;
    // With several threads, the last thread's own ring for its sweeps.
    Field lastGroupPressures;
    std::vector<Index> lastGroupOffsets;
    std::vector<Index> ringOffsets;  // per diagonal, where its slot begins
    // With two threads: how many of the twenty sweeps the first takes. It
    // follows the speeds the two threads showed in the last projections, so
    // that a core slowed by other work on the machine gets fewer; which
    // thread relaxes a sweep changes no result.
    int firstGroupSweeps = 10;
    bool sweepSplitFixed = false;
    // With two threads: the fraction of the rows of each stage the calling
    // thread takes, following their speeds in the same way.
    double firstThreadRows = 0.5;
    bool rowSplitFixed = false;
    void balanceSweeps(int split, double busyFirst, double busySecond);
    static double* alignedRing(Field& ring);
};

}  // namespace nebrix

#include "flux_x.hpp"
#include "flux_y.hpp"
#include "minmod.hpp"
