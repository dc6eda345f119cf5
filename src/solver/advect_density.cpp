#include <algorithm>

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
    const Index n = N;
    const Index S = n + 2;
    const ColourWork* colour = carriesColour() ? colourRatios() : nullptr;
    Field* const channels[3] = {&colorR, &colorG, &colorB};

    policy->forRows(0, n + 1, [&](Index j0, Index j1, int part) {
        double* const xFlux = work->fluxBuffers[part].data();
        const Index stride = FaceGridU::stride(n);
        RowPairFluxes between{{xFlux + stride, xFlux + 2 * stride}};
        for (Index j = j0; j <= j1; ++j) {
            const double* row = density.data() + j * S;
            double* out = cellScratch.data() + j * S;
            std::copy(row, row + S, out);
            if (j < 2 || j > n - 1) continue;
            advectDensityRow(j, out, xFlux, between, firstOrder);
            if (colour)
                for (int k = 0; k < 3; ++k) {
                    const double* r = colour->ratio[k].data();
                    carryTransportRow(channels[k]->data() + j * S, r + (j - 1) * S, r + j * S, r + (j + 1) * S, xFlux,
                                      between.upper(j), between.lower(j), 2, n - 1, 1.0 / h, dt);
                }
        }
    });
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
