#include <algorithm>
#include <chrono>
#include <limits>

#include "diagonal_ring.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

namespace nebrix {

// The Gauss-Seidel sweeps visit column by column, each column bottom to top,
// in place. Cell (i, j) then reads this sweep's values of its left and lower
// neighbours and the previous sweep's values of its right and upper ones, so
// all cells of one anti-diagonal i + j = t depend only on diagonals t - 1 (this
// sweep) and t + 1 (previous sweep), never on each other: a sweep may relax
// diagonal after diagonal, each one as a vector, and every cell still sees the
// same operands in the same order.
//
// Sweep s + 1 may relax diagonal t as soon as sweep s has relaxed diagonal
// t + 1, so all twenty sweeps run in one pass, two diagonals apart, and at any
// moment only about forty diagonals are in use. They live in a ring of
// diagonal slots, pressure and divergence side by side, which stays in cache:
// a diagonal's divergence is gathered from the rows just before its first
// sweep, its pressure starts from zero, and once the last sweep has relaxed it
// its values go straight into the rows of the pressure. With several threads
// each takes a run of consecutive sweeps and follows the thread of the sweeps
// before it; the ring then has a slot for every diagonal, so no thread waits
// for a later one to free a slot, and the last thread keeps its sweeps in a
// small ring of its own.

namespace {

constexpr int kSweeps = kPressureSweeps;
// A group publishes its progress after this many steps.
constexpr Index kPublishEvery = 4;

// One diagonal t of one sweep, with each diagonal's element 0 given: cur for
// diagonal t, up for t + 1, down for t - 1 and dc for t's divergence. The
// neighbours in the order the relaxation adds them: up (i, j+1) and right
// (i+1, j) lie on diagonal t + 1, down (i, j-1) and left (i-1, j) on
// diagonal t - 1. Cells of the boundary ring have fewer neighbours.
void relax(const DiagonalRing& ring, Index t, double* cur, const double* up, const double* down, const double* dc) {
    const Index last = ring.last;        // column W+1
    const Index lastRow = ring.lastRow;  // row H+1
    const double third = 1.0 / 3.0;

    // The interior first: its vectors may run over the ring cells at
    // either end of the diagonal, which are set after it.
    const Index first = std::max<Index>(1, t - lastRow + 1);
    const Index final = std::min<Index>(last - 1, t - 1);
    if (first <= final) ring.kernels.relax(cur, up, down, dc, first, final);
    if (t <= lastRow) {  // column 0, cell (0, t)
        if (t == 0) cur[0] = (up[0] + up[1] - dc[0]) * 0.5;
        else if (t == lastRow) cur[0] = (up[1] + down[0] - dc[0]) * 0.5;
        else cur[0] = (up[0] + down[0] + up[1] - dc[0]) * third;
    }
    if (t >= last) {  // column W+1, cell (W+1, t - W - 1)
        if (t == last) cur[last] = (up[last] + down[last - 1] - dc[last]) * 0.5;
        else if (t == last + lastRow) cur[last] = (down[last - 1] + down[last] - dc[last]) * 0.5;
        else cur[last] = (down[last] + down[last - 1] + up[last] - dc[last]) * third;
    }
    if (t >= 1 && t <= last - 1)  // row 0, cell (t, 0)
        cur[t] = (down[t - 1] + up[t] + up[t + 1] - dc[t]) * third;
    if (t >= lastRow + 1 && t <= lastRow + last - 1) {  // row H+1, cell (t - H - 1, H + 1)
        const Index i = t - lastRow;
        cur[i] = (down[i] + up[i + 1] + down[i - 1] - dc[i]) * third;
    }
}

}  // namespace

void SmokeSolver::project() { projectVelocity(true); }

void SmokeSolver::projectVelocity(bool formDivergence) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index last = m + 1;  // the top row
    const Index S = n + 2;
    const Index U = n + 3;
    const RowKernels& kernels = rowKernels();

    if (formDivergence)
        policy->forRows(0, last, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j) {
                const double* vRow = v.data() + j * S;
                kernels.divergence(divergence.data() + j * S, u.data() + j * U, vRow, vRow + S, S, h);
            }
        });

    ThreadTeam& team = policy->team();
    Progress& progress = policy->progress();
    const int groups = std::min(team.size(), kSweeps);
    // Batch b is readied at step kBatch * b - 1, into the slots of the
    // diagonals `slots` earlier. With one thread (2 * kSweeps + kBatch slots)
    // the last sweep has relaxed the diagonal after those by then: it runs
    // 2 * (kSweeps - 1) diagonals behind the first. With several the ring has
    // a slot for every diagonal and the batch after the last
    // (PressureRings::resize), so no slot is used twice.
    const DiagonalRing ring = work->pressureRings.shared(kernels);
    // With several threads the last relaxes its sweeps in a small ring of its
    // own, reading only the previous sweep's values from the shared one: its
    // slots stay in its own cache, and the shared slots never come back from
    // it to the first thread, which readies them.
    const DiagonalRing lastGroupRing = work->pressureRings.lastThreads(kernels);
    const double* divergenceRows = divergence.data();
    double* pressureRows = pressure.data();
    // The first sweep of group g; two groups split the sweeps as the speeds
    // they showed last time suggest, more groups evenly.
    const int split = policy->firstThreadSweeps();
    auto firstOf = [&](int g) { return groups == 2 && g == 1 ? split : kSweeps * g / groups; };
    // Per group, the time spent relaxing rather than waiting for another.
    using Clock = std::chrono::steady_clock;
    Clock::duration busy[2] = {};
    progress.reset();
    team.run(groups, [&](int group, int) {
        const auto start = Clock::now();
        Clock::duration waited{};
        // The progress of the group before as last read: the counter is read
        // again only when that is not enough, since each read of a count the
        // other core has just written fetches its line from there.
        long seen = 0;
        auto awaitBefore = [&](long steps) {
            if (seen >= steps) return;
            seen = progress.completed(group - 1);
            if (seen >= steps) return;
            const auto from = Clock::now();
            seen = progress.awaitSteps(group - 1, steps);
            waited += Clock::now() - from;
        };
        const int first = firstOf(group);
        const int end = firstOf(group + 1);
        const int before = firstOf(group - 1);  // first sweep of the group before
        const Index steps = ring.count() + 2 * (end - first - 1);
        if (group == 0) ring.prepare(0, divergenceRows);
        for (Index T = 0; T < steps; ++T) {
            // A step given up: the groups after this one must not wait for it.
            if (stopAsked()) {
                progress.publish(group, std::numeric_limits<long>::max());
                break;
            }
            if (group > 0 && T < ring.count()) {
                // Sweep `first` relaxes diagonal T next: the group before must
                // have relaxed diagonal T + 1 in its last sweep.
                const Index t = std::min(T + 1, ring.count() - 1);
                awaitBefore(t + 2 * (first - 1 - before) + 1);
            }
            // With one thread the batch's slots last held diagonals T + 1 -
            // slots on, which the last sweep has left behind by now; with
            // several every diagonal has a slot of its own.
            if (group == 0 && (T + 1) % kBatch == 0 && T + 1 < ring.count()) ring.prepare(T + 1, divergenceRows);
            const bool ownRing = groups > 1 && group == groups - 1;
            const DiagonalRing& own = ownRing ? lastGroupRing : ring;
            for (int s = first; s < end; ++s) {
                const Index t = T - 2 * (s - first);
                if (t >= 0 && t < ring.count()) {
                    const double* up = ownRing && s == first ? ring.at(t + 1) : own.at(t + 1);
                    relax(ring, t, own.at(t), up, own.at(t - 1), ring.divergenceAt(t));
                    if (s == kSweeps - 1 && ((t + 1) % kBatch == 0 || t == ring.count() - 1))
                        own.finish(t / kBatch * kBatch, pressureRows);
                }
            }
            // Every few steps (and the last): a count written while the
            // group after reads it costs a round trip between the cores.
            if ((T + 1) % kPublishEvery == 0 || T + 1 == steps) progress.publish(group, T + 1);
        }
        if (group < 2) busy[group] = Clock::now() - start - waited;
    });
    if (stopAsked()) return;
    if (groups == 2) policy->balanceSweeps(split, busy[0].count(), busy[1].count());

    // The gradient off the faces, row by row.
    policy->forRows(1, last, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* pRow = pressure.data() + j * S;
            if (j <= m) kernels.gradient(u.data() + j * U, pRow, pRow - 1, 1, n + 1, h);
            if (n >= 1) kernels.gradient(v.data() + j * S, pRow, pRow - S, 1, n, h);
        }
    });
}

}  // namespace nebrix
