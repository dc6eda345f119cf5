#include "diagonal_ring.hpp"

#include <algorithm>
#include <cstdint>

namespace nebrix {

namespace {

double* alignedRing(std::vector<double>& ring) {
    constexpr std::uintptr_t line = 64;
    const auto address = reinterpret_cast<std::uintptr_t>(ring.data());
    return ring.data() + (line - address % line) % line / sizeof(double);
}

}  // namespace

PressureRings::PressureRings(Index W_, Index H_)
    : W(W_), H(H_), slotSize(kSlotLead + (std::min(W_, H_) + 2 + 7) / 8 * 8 + 24) {
    resize(1);
}

// One thread needs 2 * 20 + 8 slots. With several, a slot for each of the
// W + H + 3 diagonals (and the batch that runs past the last) means the first
// thread never waits for the last to free one: on a busy machine such waits
// in both directions cost a time slice each.
void PressureRings::resize(int threads) {
    const Index diagonals = W + H + 3;
    const Index count = threads == 1 ? kSmallRingSlots : (diagonals + 7) / 8 * 8 + 8;
    // Room to move the origin to a 64-byte boundary.
    Field newPressures(static_cast<std::size_t>(count * slotSize + 8), 0.0);
    Field newDivergences(newPressures.size(), 0.0);
    Field own(threads == 1 ? 0 : static_cast<std::size_t>(kSmallRingSlots * slotSize + 8), 0.0);
    // Where each diagonal t = -1 .. W + H + 4 begins, in either ring.
    std::vector<Index> newOffsets(static_cast<std::size_t>(diagonals + 3));
    std::vector<Index> ownOffsets(threads == 1 ? 0 : newOffsets.size());
    // Element i of diagonal t at the slot's start + kSlotLead + i - base,
    // base its lowest column rounded down to a group of 8 (slotBase).
    for (Index t = -1; t <= diagonals + 1; ++t) {
        const Index base = std::max<Index>(0, t - (H + 1)) / kSlotLead * kSlotLead;
        newOffsets[static_cast<std::size_t>(t + 1)] = (t + count) % count * slotSize + kSlotLead - base;
        if (threads > 1)
            ownOffsets[static_cast<std::size_t>(t + 1)] =
                (t + kSmallRingSlots) % kSmallRingSlots * slotSize + kSlotLead - base;
    }
    pressures.swap(newPressures);
    divergences.swap(newDivergences);
    lastGroupPressures.swap(own);
    offsets.swap(newOffsets);
    lastGroupOffsets.swap(ownOffsets);
    slots = count;
}

DiagonalRing PressureRings::shared(const RowKernels& kernels) {
    return DiagonalRing{kernels, alignedRing(pressures), alignedRing(divergences), slotSize, slots, W + 1,
                        H + 1, offsets.data()};
}

DiagonalRing PressureRings::lastThreads(const RowKernels& kernels) {
    const bool sized = !lastGroupPressures.empty();  // only with several threads
    return DiagonalRing{kernels, sized ? alignedRing(lastGroupPressures) : nullptr, nullptr, slotSize,
                        kSmallRingSlots, W + 1, H + 1, sized ? lastGroupOffsets.data() : nullptr};
}

}  // namespace nebrix
