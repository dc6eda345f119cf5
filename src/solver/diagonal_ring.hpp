#pragma once
// Where the projection keeps the diagonals its sweeps relax (project.cpp
// explains why it sweeps by anti-diagonals): a ring of slots, one diagonal
// each, for the pressure and for the divergence, and the moves of a batch of
// diagonals between their slots and the rows of a grid.
#include <algorithm>
#include <vector>

#include "nebrix/core/grid.hpp"
#include "row_kernels.hpp"

namespace nebrix {

// Element i of a slot (column i) lies kSlotLead values after the slot's
// start plus i - slotBase(t), the start being on a 64-byte boundary, so
// vectors over whole groups of 8 columns start on one too; the lead and the
// spare values after the last cell let vectors run past either end of a
// diagonal without reaching another slot.
inline constexpr Index kSlotLead = 8;
// Diagonals are readied and put back into rows this many at a time.
inline constexpr Index kBatch = 8;

// A view of one ring: diagonal t = i + j of a grid of columns 0..last and
// rows 0..lastRow holds cell (i, j) at element i of its slot.
struct DiagonalRing {
    const RowKernels& kernels;
    double* p;        // first slot, 64-byte aligned
    double* d;
    Index slotSize;   // doubles per slot
    Index slots;
    Index last;       // W + 1, the last column
    Index lastRow;    // H + 1

    Index count() const { return last + lastRow + 1; }
    // The columns of diagonal t's cells.
    Index lowest(Index t) const { return std::max<Index>(0, t - lastRow); }
    Index highest(Index t) const { return std::min<Index>(t, last); }
    const Index* offsets;  // offsets[t + 1]: element 0 of diagonal t, t = -1 .. W + H + 4
    Index offset(Index t) const { return offsets[t + 1]; }
    // The column a slot's lead ends at: its first cell's, rounded down to a
    // whole group of 8. A slot holds the columns from there on, so it need
    // only be as long as the longest diagonal, not as wide as the grid.
    Index slotBase(Index t) const { return lowest(t) / kSlotLead * kSlotLead; }
    double* at(Index t) const { return p + offset(t); }
    const double* divergenceAt(Index t) const { return d + offset(t); }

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
            // The last threads' own ring holds pressures only.
            dSlot[t - t0] = d != nullptr ? d + offset(t) : nullptr;
        }
        const bool whole = t1 - t0 == kBatch - 1;
        for (Index j = std::max<Index>(0, t0 - last); j <= std::min(lastRow, t1);) {
            if (whole && j >= t0 + 7 - last && j + 7 <= t0 && j + 7 <= lastRow) {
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
            const Index from = std::max(slotBase(t) - kSlotLead, group(lowest(t) - 1) - kSlotLead);
            const Index to = std::min(slotBase(t) - kSlotLead + slotSize, group(highest(t) + 1) + 2 * kSlotLead);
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

// The rings themselves, sized for a grid and a number of threads.
class PressureRings {
public:
    using Field = std::vector<double>;
    // Slots of the ring one thread uses: 2 * 19 diagonals between its first
    // and last sweep, a batch readied ahead and one going back into rows.
    static constexpr Index kSmallRingSlots = 48;

    // Sized for one thread, for a grid of W x H cells.
    PressureRings(Index W, Index H);
    // Sizes the rings for this many threads. Everything is allocated before
    // anything changes, so running out of memory leaves the old rings.
    void resize(int threads);

    // The ring of the pressure and the divergence the sweeps share: a few
    // dozen slots for one thread, a slot for every diagonal for several.
    DiagonalRing shared(const RowKernels& kernels);
    // With several threads, the last thread's own ring for its sweeps
    // (pressure only, kSmallRingSlots slots).
    DiagonalRing lastThreads(const RowKernels& kernels);

private:
    Index W, H;
    // A slot holds a lead of kSlotLead values, the cells of the longest
    // diagonal (min(W, H) + 2) and the up to 7 columns before the first
    // rounded up to whole groups of 8, and 24 spare values for the vectors
    // that run past the last cell.
    Index slotSize;
    Index slots = 0;
    // Each from a 64-byte aligned origin within.
    Field pressures;
    Field divergences;
    Field lastGroupPressures;
    std::vector<Index> offsets;           // per diagonal, where its slot begins
    std::vector<Index> lastGroupOffsets;  // the same in the last thread's ring
};

}  // namespace nebrix
