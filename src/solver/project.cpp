#include <algorithm>
#include <chrono>

#include "nebrix/solver/row_kernels.hpp"
#include "nebrix/solver/smoke_solver.hpp"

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

constexpr int kSweeps = 20;
// Element i of a slot lies kSlotLead values after the slot's start, which is
// on a 64-byte boundary, so vectors over i start on one too; the lead and the
// spare values after the last cell let vectors run past either end of a
// diagonal without reaching another slot.
constexpr Index kSlotLead = 8;
// Diagonals are readied and put back into rows this many at a time.
constexpr Index kBatch = 8;
// A group publishes its progress after this many steps.
constexpr Index kPublishEvery = 4;


struct DiagonalRing {
    const RowKernels& kernels;
    double* p;        // first slot, 64-byte aligned
    double* d;
    Index slotSize;   // doubles per slot
    Index slots;
    Index last;       // N + 1

    Index count() const { return 2 * last + 1; }
    Index lowest(Index t) const { return std::max<Index>(0, t - last); }
    Index highest(Index t) const { return std::min<Index>(t, last); }
    const Index* offsets;  // offsets[t + 1]: element 0 of diagonal t, t = -1 .. 2N + 3
    Index offset(Index t) const { return offsets[t + 1]; }

    // One diagonal of one sweep. The neighbours in the order the relaxation
    // adds them: up (i, j+1) and right (i+1, j) lie on diagonal t + 1, down
    // (i, j-1) and left (i-1, j) on diagonal t - 1.
    void relax(Index t) const { relax(t, at(t), at(t + 1), at(t - 1), d + offset(t)); }
    double* at(Index t) const { return p + offset(t); }
    const double* divergenceAt(Index t) const { return d + offset(t); }
    // The same with each diagonal's element 0 given: cur for diagonal t, up
    // for t + 1, down for t - 1 and dc for t's divergence.
    void relax(Index t, double* cur, const double* up, const double* down, const double* dc) const {
        const double third = 1.0 / 3.0;

        // The interior first: its vectors may run over the ring cells at
        // either end of the diagonal, which are set after it.
        const Index first = std::max<Index>(1, t - last + 1);
        const Index final = std::min<Index>(last - 1, t - 1);
        if (first <= final) kernels.relax(cur, up, down, dc, first, final);
        if (t <= last) {  // column 0, cell (0, t)
            if (t == 0) cur[0] = (up[0] + up[1] - dc[0]) * 0.5;
            else if (t == last) cur[0] = (up[1] + down[0] - dc[0]) * 0.5;
            else cur[0] = (up[0] + down[0] + up[1] - dc[0]) * third;
        }
        if (t >= last) {  // column N+1, cell (N+1, t - N - 1)
            if (t == last) cur[last] = (up[last] + down[last - 1] - dc[last]) * 0.5;
            else if (t == 2 * last) cur[last] = (down[last - 1] + down[last] - dc[last]) * 0.5;
            else cur[last] = (down[last] + down[last - 1] + up[last] - dc[last]) * third;
        }
        if (t >= 1 && t <= last - 1)  // row 0, cell (t, 0)
            cur[t] = (down[t - 1] + up[t] + up[t + 1] - dc[t]) * third;
        if (t >= last + 1 && t <= 2 * last - 1) {  // row N+1, cell (t - N - 1, N + 1)
            const Index i = t - last;
            cur[i] = (down[i] + up[i + 1] + down[i - 1] - dc[i]) * third;
        }
    }

    // Diagonals t0 .. t0 + kBatch - 1 (those that exist) moved between their
    // slots and rows: a row holds one cell of each, side by side, so every
    // line of a row is touched once per batch rather than once per diagonal.
    // Cell (i, j) is element i of diagonal i + j. Where eight rows in a row
    // hold all eight of their cells, block moves them with one transpose;
    // move takes the others one by one.
    template <class Move, class Block>
    void acrossRows(Index t0, Move&& move, Block&& block) const {
        static_assert(kBatch == 8, "the block moves transpose 8 x 8");
        const Index t1 = std::min(t0 + kBatch - 1, count() - 1);
        double* pSlot[kBatch];
        double* dSlot[kBatch];
        for (Index t = t0; t <= t1; ++t) {
            pSlot[t - t0] = p + offset(t);
            dSlot[t - t0] = d + offset(t);
        }
        const bool whole = t1 - t0 == kBatch - 1;
        for (Index j = std::max<Index>(0, t0 - last); j <= std::min(last, t1);) {
            if (whole && j >= t0 + 7 - last && j + 7 <= t0 && j + 7 <= last) {
                block(j, t0 - j, pSlot, dSlot);
                j += 8;
                continue;
            }
            const Index from = std::max<Index>(0, t0 - j), to = std::min(last, t1 - j);
            for (Index i = from; i <= to; ++i) move(j, i, pSlot[i + j - t0], dSlot[i + j - t0]);
            ++j;
        }
    }

    // Readies the slots of a batch for the first sweep: the pressure zero
    // (with the values around the cells that vectors run over) and the
    // divergence from its rows.
    void prepare(Index t0, const double* divergenceRows) const {
        if (t0 >= count()) return;
        // Every value of the slot that a vector over this diagonal or its
        // neighbours reads: from the group before the one holding cell
        // lowest - 1 to the second group after the one holding highest + 1.
        auto group = [](Index i) { return (i + kSlotLead) / kSlotLead * kSlotLead - kSlotLead; };
        for (Index t = t0; t <= std::min(t0 + kBatch - 1, count() - 1); ++t) {
            const Index from = std::max(-kSlotLead, group(lowest(t) - 1) - kSlotLead);
            const Index to = std::min(slotSize - kSlotLead, group(highest(t) + 1) + 2 * kSlotLead);
            std::fill(p + offset(t) + from, p + offset(t) + to, 0.0);
        }
        const Index S = last + 1;
        acrossRows(
            t0, [&](Index j, Index i, double*, double* dc) { dc[i] = divergenceRows[j * S + i]; },
            [&](Index j, Index c, double* const*, double* const* dSlots) {
                kernels.rowsToDiagonals(dSlots, divergenceRows + j * S, S, c);
            });
    }

    // A batch relaxed for the last time, into the rows of the pressure.
    void finish(Index t0, double* pressureRows) const {
        const Index S = last + 1;
        acrossRows(
            t0, [&](Index j, Index i, double* cur, double*) { pressureRows[j * S + i] = cur[i]; },
            [&](Index j, Index c, double* const* pSlots, double* const*) {
                kernels.diagonalsToRows(pressureRows + j * S, pSlots, S, c);
            });
    }
};

}  // namespace

// One thread needs 2 * 20 + 8 slots. With several, a slot for each of the
// 2N + 3 diagonals (and the batch that runs past the last) means the first
// thread never waits for the last to free one: on a busy machine such waits
// in both directions cost a time slice each.
void SmokeSolver::sizeRing(int threads) {
    const Index diagonals = 2 * (Index{N} + 1) + 1;
    const Index slots = threads == 1 ? kSmallRingSlots : (diagonals + 7) / 8 * 8 + 8;
    // Room to move the origin to a 64-byte boundary. Everything is allocated
    // before anything changes, so running out of memory leaves the old ring.
    Field pressures(static_cast<std::size_t>(slots * ringSlotSize + 8), 0.0);
    Field divergences(pressures.size(), 0.0);
    // The last thread's own ring, as many slots as one thread uses.
    Field own(threads == 1 ? 0 : static_cast<std::size_t>(kSmallRingSlots * ringSlotSize + 8), 0.0);
    // Where each diagonal t = -1 .. 2N + 4 begins, in either ring.
    std::vector<Index> offsets(static_cast<std::size_t>(diagonals + 3));
    std::vector<Index> ownOffsets(threads == 1 ? 0 : offsets.size());
    for (Index t = -1; t <= diagonals + 1; ++t) {
        offsets[static_cast<std::size_t>(t + 1)] = (t + slots) % slots * ringSlotSize + kSlotLead;
        if (threads > 1)
            ownOffsets[static_cast<std::size_t>(t + 1)] =
                (t + kSmallRingSlots) % kSmallRingSlots * ringSlotSize + kSlotLead;
    }
    pressureRing.swap(pressures);
    divergenceRing.swap(divergences);
    lastGroupPressures.swap(own);
    ringOffsets.swap(offsets);
    lastGroupOffsets.swap(ownOffsets);
    ringSlots = slots;
}

void SmokeSolver::project() { projectVelocity(true); }

void SmokeSolver::setSweepSplit(int firstThreadSweeps) {
    sweepSplitFixed = firstThreadSweeps != 0;
    firstGroupSweeps = sweepSplitFixed ? std::clamp(firstThreadSweeps, 1, kSweeps - 1) : kSweeps / 2;
}

// Two threads may run at different speeds (another program on one core, or a
// virtual machine's cores placed unevenly by the host). From the time each
// spent per sweep, the split that would have given both the same time; the
// first thread's share moves one sweep at a time towards it, and only when it
// is clearly off, so that noise in the timing does not make it wander.
void SmokeSolver::balanceSweeps(int split, double busyFirst, double busySecond) {
    if (sweepSplitFixed || busyFirst <= 0.0 || busySecond <= 0.0) return;
    const double perSweepFirst = busyFirst / split;
    const double perSweepSecond = busySecond / (kSweeps - split);
    const double balanced = kSweeps * perSweepSecond / (perSweepFirst + perSweepSecond);
    if (balanced > split + 0.75) firstGroupSweeps = std::min(split + 1, kSweeps - 1);
    else if (balanced < split - 0.75) firstGroupSweeps = std::max(split - 1, 1);
}

void SmokeSolver::projectVelocity(bool formDivergence) {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const Index U = n + 3;
    const RowKernels& kernels = rowKernels();

    if (formDivergence)
        forRows(0, last, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j) {
                const double* vRow = v.data() + j * S;
                kernels.divergence(divergence.data() + j * S, u.data() + j * U, vRow, vRow + S, S, h);
            }
        });

    const int groups = std::min(team.size(), kSweeps);
    // Batch b is readied at step kBatch * b - 1, into the slots of the
    // diagonals `slots` earlier. With one thread (2 * kSweeps + kBatch slots)
    // the last sweep has relaxed the diagonal after those by then: it runs
    // 2 * (kSweeps - 1) diagonals behind the first. With several the ring has
    // a slot for every diagonal and the batch after the last (sizeRing), so
    // no slot is used twice.
    const DiagonalRing ring{kernels, alignedRing(pressureRing), alignedRing(divergenceRing),
                            ringSlotSize, ringSlots, last, ringOffsets.data()};
    // With several threads the last relaxes its sweeps in a small ring of its
    // own, reading only the previous sweep's values from the shared one: its
    // slots stay in its own cache, and the shared slots never come back from
    // it to the first thread, which readies them.
    const DiagonalRing lastGroupRing{kernels,   groups > 1 ? alignedRing(lastGroupPressures) : nullptr,
                                     nullptr,   ringSlotSize,
                                     kSmallRingSlots, last,
                                     groups > 1 ? lastGroupOffsets.data() : nullptr};
    const double* divergenceRows = divergence.data();
    double* pressureRows = pressure.data();
    // The first sweep of group g; two groups split the sweeps as the speeds
    // they showed last time suggest, more groups evenly.
    const int split = std::clamp(firstGroupSweeps, 1, kSweeps - 1);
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
                    ring.relax(t, own.at(t), up, own.at(t - 1), ring.divergenceAt(t));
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
    if (groups == 2) balanceSweeps(split, busy[0].count(), busy[1].count());

    // The gradient off the faces, row by row.
    forRows(1, last, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const double* pRow = pressure.data() + j * S;
            if (j <= n) kernels.gradient(u.data() + j * U, pRow, pRow - 1, 1, n + 1, h);
            if (n >= 1) kernels.gradient(v.data() + j * S, pRow, pRow - S, 1, n, h);
        }
    });
}

}  // namespace nebrix
