#include <algorithm>
#include <optional>

#include "colour_work.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "row_pair_fluxes.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

namespace nebrix {

// Two passes of the transport operators over cells 2..N-1, with face values
// built from the gradient of (density - target) weighted by the blurred target.
// Both passes use the face values of the difference at stage entry; the first
// acts on that difference and is multiplied by density * blurredTarget, the
// second acts on the first pass's result, and vg times it is added to density.
//
// The difference is never stored whole: it and the face values are formed
// once per row, and the field the second pass transports (the first pass's
// result on the visited cells and the difference elsewhere) is only ever
// needed five rows at a time. So each lives in a small ring of rows, the first
// pass runs two rows ahead of the second, and the face values formed for the
// first pass serve the second too: a face is the same for both cells beside
// it and both passes, and forming it once gives the bits forming it each time
// would. The second pass writes the new density complete into cellScratch,
// which then trades places with density, so it reads only the density of
// stage entry, as the in-place update does (a step's walk writes the new rows
// back in place, see below). The colour, when carried, moves through the
// second pass's fluxes in the same walk (colour_work.hpp).
void SmokeSolver::applyGathering() { gatherDensity(false, false); }

// With advect, the density advection runs first, two rows ahead of the
// gathering's first pass, and its rows go into a ring instead of a whole
// grid: a step advects and gathers in one walk over the rows.
void SmokeSolver::gatherDensity(bool advect, bool firstOrder) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index last = m + 1;  // the top row
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();
    const double* d = density.data();
    const double* target_ = target.data();
    const double* B = blurredTarget.data();
    // With advect the walk reads the density only to advect it, at most two
    // rows below the row it advects, and writes the new density four rows
    // further down, so the new rows can go straight into place. A share
    // reads six rows either side of its own; the rows another share reads
    // wait in cellScratch until every share is done.
    const bool inPlace = advect;
    const Index ringRows = work->ringRows;
    const Index mask = ringRows - 1;
    // Rows 2..H-1 and columns 2..W-1 are visited.
    auto visited = [&](Index j) { return j >= 2 && j <= m - 1; };
    // The colour rides on the gathering alone; a step with colour runs the
    // advection as a stage of its own (densityStagesWithColour).
    ColourWork* colour = !advect && carriesColour() ? colourForWalk() : nullptr;
    const std::array<double*, 3> channels = {colorR.data(), colorG.data(), colorB.data()};

    policy->forRows(0, last, [&](Index j0, Index j1, int part) {
        std::optional<ColourRows> colourRows;
        if (colour) colourRows.emplace(*colour, channels, d, S, 0, last, j0, j1, part);
        // Rings of rows: the field of the second pass, the advected density,
        // the difference, the faces along x of row j and the faces along y
        // between rows j and j + 1.
        auto ring = [&](int which) { return work->rowRings[part].data() + which * ringRows * S; };
        double* const field = ring(0);
        double* const advected = ring(1);
        double* const differences = ring(2);
        double* const xFaces = ring(3);
        double* const yFaces = ring(4);
        auto rowOf = [&](double* base, Index j) { return base + (j & mask) * S; };
        auto densityRow = [&](Index j) -> const double* { return advect ? rowOf(advected, j) : d + j * S; };
        // Fluxes through the faces of a row: along it into one row, and
        // between rows into a pair of rows for each of the three walks.
        const Index stride = FaceGridU::stride(n);
        double* const xFlux = work->fluxBuffers[part].data();
        RowPairFluxes between[3];
        for (int walk = 0; walk < 3; ++walk)
            between[walk] = RowPairFluxes{{xFlux + (1 + 2 * walk) * stride, xFlux + (2 + 2 * walk) * stride}};
        // The fluxes around row j of a field with rows at fieldRow(m), the
        // velocities of the faces between rows m and m + 1 in yFaces.
        auto fluxesAround = [&](RowPairFluxes& pair, Index j, auto fieldRow) {
            pair.around(j, [&](Index r, double* fluxes) {
                const double* rows[4] = {fieldRow(r - 1), fieldRow(r), fieldRow(r + 1), fieldRow(r + 2)};
                kernels.fluxesAcross(fluxes, rows, rowOf(yFaces, r), 2, n - 1, false, invH, dt);
            });
        };
        auto advectRow = [&](Index j) {
            double* row = rowOf(advected, j);
            const double* old = d + j * S;
            if (!visited(j)) {
                std::copy(old, old + S, row);
                return;
            }
            std::copy(old, old + 2, row);
            std::copy(old + n, old + S, row + n);
            advectDensityRow(j, row, xFlux, between[0], firstOrder);
        };
        const Index firstFrom = std::max<Index>(0, j0 - 2), firstTo = std::min(last, j1 + 2);
        const Index differenceFrom = std::max<Index>(0, firstFrom - 2);
        // The difference of row j, and the faces between rows j - 1 and j
        // where a visited row reads them.
        auto differenceRow = [&](Index j) {
            kernels.difference(rowOf(differences, j), densityRow(j), target_ + j * S, 0, n + 1);
            if (j > differenceFrom && j >= 2 && j <= m)
                kernels.slopes(rowOf(yFaces, j - 1), rowOf(differences, j - 1), rowOf(differences, j),
                               B + (j - 1) * S, B + j * S, 2, n - 1, invH);
        };
        auto firstPass = [&](Index j) {
            double* f = rowOf(field, j);
            const double* dj = rowOf(differences, j);
            if (!visited(j)) {
                std::copy(dj, dj + S, f);
                return;
            }
            const Index row = j * S;
            double* x = rowOf(xFaces, j);
            kernels.slopes(x, dj, dj + 1, B + row, B + row + 1, 1, n - 1, invH);
            kernels.fluxesAlong(xFlux, dj, x, 1, n - 1, false, invH, dt);
            fluxesAround(between[1], j, [&](Index r) -> const double* { return rowOf(differences, r); });
            std::copy(dj, dj + 2, f);
            kernels.gatherFirst(f, dj, xFlux, between[1].upper(j), between[1].lower(j), densityRow(j), B + row, 2,
                                n - 1, invH, dt);
            std::copy(dj + n, dj + S, f + n);
        };
        auto outRow = [&](Index j) {
            if (!inPlace) return cellScratch.data() + j * S;
            if ((j0 > 0 && j < j0 + 6) || (j1 < last && j > j1 - 6)) {
                work->heldRows[static_cast<std::size_t>(j)] = 1;
                return cellScratch.data() + j * S;
            }
            return density.data() + j * S;
        };
        auto secondPass = [&](Index j) {
            const double* dj = densityRow(j);
            double* const out = outRow(j);
            if (!visited(j)) {
                std::copy(dj, dj + S, out);
                return;
            }
            const double* fj = rowOf(field, j);
            kernels.fluxesAlong(xFlux, fj, rowOf(xFaces, j), 1, n - 1, false, invH, dt);
            fluxesAround(between[2], j, [&](Index r) -> const double* { return rowOf(field, r); });
            std::copy(dj, dj + 2, out);
            kernels.gatherSecond(out, fj, xFlux, between[2].upper(j), between[2].lower(j), dj, 2, n - 1, invH,
                                 dt, vg);
            std::copy(dj + n, dj + S, out + n);
            if (colourRows)
                for (int k = 0; k < 3; ++k)
                    carryGatheringRow(colourRows->row(k, j), colourRows->ratio(k, j - 1), colourRows->ratio(k, j),
                                      colourRows->ratio(k, j + 1), fj, xFlux, between[2].upper(j), between[2].lower(j),
                                      2, n - 1, invH, dt, vg);
        };
        // A share also runs the first pass on the two rows either side of
        // it, which the rows at its edges read, and advects the two beyond.
        const Index lead = advect ? 2 : 0;
        Index differenced = differenceFrom - 1;  // the last row differenced
        for (Index r = std::max<Index>(0, j0 - 2 - lead); r <= j1 + 2 + lead; ++r) {
            if (stopAsked()) return;
            if (advect && r <= last) advectRow(r);
            const Index x = r - lead;
            if (x >= firstFrom && x <= firstTo) {
                while (differenced < std::min(last, x + 2)) differenceRow(++differenced);
                firstPass(x);
            }
            const Index y = x - 2;
            if (y >= j0 && y <= j1) secondPass(y);
        }
    });
    if (colour) colour->releaseHeld(channels, S);
    if (inPlace) work->releaseHeldRows(density, cellScratch, last);
    else density.swap(cellScratch);
}

}  // namespace nebrix
