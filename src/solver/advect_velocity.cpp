#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// Each velocity component is carried along its own axis by the cell-centred
// velocity of that axis, every new value computed from the field as it was
// when its component's update began. Along x a row needs only its own old
// values, so each row is updated in place once the fluxes through its faces
// are formed; along y the new field is built in faceScratch and the two
// arrays trade places, which gives what copying it back would. The flux
// between two rows serves both, as the higher face of one and the lower of
// the other.
void SmokeSolver::advectVelocity(bool firstOrder) { forceAndAdvectVelocity(false, false, firstOrder, false); }

// A step drives and damps the velocity just before it advects it, and every
// face of a row changes by itself in the first two, so one walk over the rows
// does all three for u: row j is driven and damped, its cell-centred
// x-velocities are formed and the row is advected while it is in cache. The
// y-velocities need the rows above, so a second walk forms them and advects v.
void SmokeSolver::forceAndAdvectVelocity(bool drive, bool damp, bool firstOrder, bool formDivergence) {
    const Index n = N;
    const Index S = n + 2;
    const Index U = n + 3;
    const double dtOverH = dt / h;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    // u has rows 0..N+1, v rows 0..N+2. A row is advected one row after it
    // is driven, when the stores of driving it have long been written out.
    forRows(0, n + 2, [&](Index j0, Index j1, int part) {
        auto advectRow = [&](Index j) {
            if (j < 1 || j > n) return;
            double* row = u.data() + j * U;
            double* cu = cellU.data() + j * S;
            kernels.mean(cu, row + 1, row, 1, n);
            // u faces i = 2..N of rows 2..N-1, between the centres of cells i-1 and i.
            // The fluxes between faces i and i + 1 (i = 1..N) are formed from
            // the row as it was, so the row may then change in place.
            if (j < 2 || j > n - 1) return;
            double* flux = fluxBuffers[part].data();
            kernels.fluxesAlong(flux, row, cu, 1, n, firstOrder, invH, dt);
            kernels.transportFaces(row, row, flux, flux - 1, 2, n, dtOverH);
        };
        for (Index j = j0; j <= j1; ++j) {
            if (drive || damp) driveAndDampRow(j, drive, damp);
            if (j > j0) advectRow(j - 1);
        }
        advectRow(j1);
    });

    // v faces j = 2..N of columns 2..N-1, between the centres of rows j-1 and
    // j. The new field is built complete in faceScratch, each row copied and
    // then updated while it is at hand. A thread's first row needs the
    // y-velocities of the row below, which another thread forms; it forms
    // them once more for itself. With formDivergence the projection's
    // divergence of row j - 1 follows the new row j, while both are in cache.
    const Index last = n + 1;
    forRows(0, n + 2, [&](Index j0, Index j1, int part) {
        auto cellVelocities = [&](double* out, Index j) {
            const double* row = v.data() + j * S;
            kernels.mean(out, row + S, row, 1, n);
        };
        // The fluxes between v rows j and j + 1 (faces 2..N-1), whose
        // velocities are the y-velocities of row j.
        auto fluxAfter = [&](Index j, const double* velocities, double* out) {
            const double* rows[4] = {v.data() + (j - 1) * S, v.data() + j * S, v.data() + (j + 1) * S,
                                     v.data() + (j + 2) * S};
            kernels.fluxesAcross(out, rows, velocities, 2, n - 1, firstOrder, invH, dt);
        };
        auto visited = [&](Index j) { return j >= 2 && j <= n; };
        // Row j of the new v into out, the fluxes above and below given.
        auto advectRow = [&](Index j, double* out, const double* above, const double* below) {
            const double* row = v.data() + j * S;
            if (!visited(j)) {
                std::copy(row, row + S, out);
                return;
            }
            // Faces 2..N-1 are advected; the others keep their values.
            std::copy(row, row + 2, out);
            std::copy(row + n, row + S, out + n);
            kernels.transportFaces(out, row, above, below, 2, n - 1, dtOverH);
        };
        auto divergenceRow = [&](Index j, const double* newRow, const double* newRowAbove) {
            kernels.divergence(divergence.data() + j * S, u.data() + j * U, newRow, newRowAbove, S, h);
        };
        double* const newRows = faceScratch.data();
        const Index stride = FaceGridU::stride(n);
        double* const fluxes[2] = {fluxBuffers[part].data(), fluxBuffers[part].data() + stride};
        Index fluxed = -1;  // the row whose fluxes above it are in fluxes[row & 1]
        for (Index j = j0; j <= j1; ++j) {
            if (j >= 1 && j <= n) cellVelocities(cellV.data() + j * S, j);
            if (visited(j)) {
                if (fluxed != j - 1) {
                    // A share's first row needs the y-velocities of the row
                    // below, which another share forms.
                    const double* below = cellV.data() + (j - 1) * S;
                    if (j == j0) {
                        double* mine = rowBuffers[part].data();
                        cellVelocities(mine, j - 1);
                        below = mine;
                    }
                    fluxAfter(j - 1, below, fluxes[(j - 1) & 1]);
                }
                fluxAfter(j, cellV.data() + j * S, fluxes[j & 1]);
                fluxed = j;
            }
            advectRow(j, newRows + j * S, fluxes[j & 1], fluxes[(j - 1) & 1]);
            if (formDivergence && j > j0) divergenceRow(j - 1, newRows + (j - 1) * S, newRows + j * S);
        }
        // The share's last row of divergence reads the next new row, which
        // another share forms; it is formed once more here, aside.
        if (formDivergence && j1 <= last) {
            const Index j = j1 + 1;
            double* centre = ringBuffers[part].data();
            double* next = centre + S;
            if (visited(j)) {
                // Row j1 is a row of this share with its y-velocities formed.
                if (fluxed != j1) fluxAfter(j1, cellV.data() + j1 * S, fluxes[j1 & 1]);
                cellVelocities(centre, j);
                fluxAfter(j, centre, fluxes[j & 1]);
            }
            advectRow(j, next, fluxes[j & 1], fluxes[j1 & 1]);
            divergenceRow(j1, newRows + j1 * S, next);
        }
    });
    v.swap(faceScratch);
}

}  // namespace nebrix
