#include <algorithm>
#include <optional>

#include "colour_work.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "row_pair_fluxes.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

namespace nebrix {

// Unsplit flux-difference update of the density with the face velocities as
// they stand: both directions read the density from stage entry, the x part is
// subtracted first. The new field is built complete in cellScratch, each row
// copied and then updated while it is at hand, so the two outermost layers
// keep their values; then the two arrays trade places. The flux through a
// face is formed once for the cells on both sides of it. The colour, when
// carried, moves through the row's fluxes while they are at hand; it is
// changed in place, as a row of it reads only itself and the ratios.
void SmokeSolver::advectDensity(bool firstOrder) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    ColourWork* colour = carriesColour() ? colourForWalk() : nullptr;
    const std::array<double*, 3> channels = {colorR.data(), colorG.data(), colorB.data()};

    policy->forRows(0, m + 1, [&](Index j0, Index j1, int part) {
        std::optional<ColourRows> rows;
        if (colour) rows.emplace(*colour, channels, density.data(), S, 0, m + 1, j0, j1, part);
        double* const xFlux = work->fluxBuffers[part].data();
        const Index stride = FaceGridU::stride(n);
        RowPairFluxes between{{xFlux + stride, xFlux + 2 * stride}};
        for (Index j = j0; j <= j1; ++j) {
            const double* row = density.data() + j * S;
            double* out = cellScratch.data() + j * S;
            std::copy(row, row + S, out);
            if (j < 2 || j > m - 1) continue;
            advectDensityRow(j, out, xFlux, between, firstOrder);
            if (rows)
                for (int k = 0; k < 3; ++k)
                    carryTransportRow(rows->row(k, j), rows->ratio(k, j - 1), rows->ratio(k, j), rows->ratio(k, j + 1),
                                      xFlux, between.upper(j), between.lower(j), 2, n - 1, 1.0 / h, dt);
        }
    });
    if (colour) colour->releaseHeld(channels, S);
    density.swap(cellScratch);
}

// The density moves with u through the faces along the row and with v
// through those between rows.
void SmokeSolver::advectDensityRow(Index j, double* out, double* xFlux, RowPairFluxes& between,
                                   bool firstOrder) {
    const Index n = N;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();
    const double* d = density.data();
    kernels.fluxesAlong(xFlux, d + j * S, u.data() + j * (n + 3) + 1, 1, n - 1, firstOrder, invH, dt);
    between.around(j, [&](Index m, double* fluxes) {
        const double* rows[4] = {d + (m - 1) * S, d + m * S, d + (m + 1) * S, d + (m + 2) * S};
        kernels.fluxesAcross(fluxes, rows, v.data() + (m + 1) * S, 2, n - 1, firstOrder, invH, dt);
    });
    kernels.transportCells(out, d + j * S, xFlux, between.upper(j), between.lower(j), 2, n - 1, invH, dt);
}

}  // namespace nebrix
