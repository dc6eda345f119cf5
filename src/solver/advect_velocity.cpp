#include <algorithm>

#include "nebrix/solver/smoke_solver.hpp"
#include "row_kernels.hpp"
#include "row_pair_fluxes.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

namespace nebrix {

// Each velocity component is carried along its own axis by the cell-centred
// velocity of that axis, every new value computed from the field as it was
// when its component's update began. Along x a row needs only its own old
// values, so each row is updated in place once the fluxes through its faces
// are formed; along y each new row is formed aside and put back once no
// later row reads the old one (see below). The flux between two rows serves
// both, as the higher face of one and the lower of the other.
void SmokeSolver::advectVelocity(bool firstOrder) { forceAndAdvectVelocity(false, false, firstOrder, false); }

// A step drives and damps the velocity just before it advects it, and every
// face of a row changes by itself in the first two, so one walk over the rows
// does all three for u: row j is driven and damped, its cell-centred
// x-velocities are formed and the row is advected while it is in cache. The
// y-velocities need the rows above, so a second walk forms them and advects v.
void SmokeSolver::forceAndAdvectVelocity(bool drive, bool damp, bool firstOrder, bool formDivergence) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    const Index U = n + 3;
    const double dtOverH = dt / h;
    const double invH = 1.0 / h;
    const RowKernels& kernels = rowKernels();

    // u has rows 0..H+1, v rows 0..H+2. A row is advected one row after it
    // is driven, when the stores of driving it have long been written out.
    policy->forRows(0, m + 2, [&](Index j0, Index j1, int part) {
        auto advectRow = [&](Index j) {
            if (j < 1 || j > m) return;
            double* row = u.data() + j * U;
            double* cu = cellU.data() + j * S;
            kernels.mean(cu, row + 1, row, 1, n);
            // u faces i = 2..W of rows 2..H-1, between the centres of cells i-1 and i.
            // The fluxes between faces i and i + 1 (i = 1..W) are formed from
            // the row as it was, so the row may then change in place.
            if (j < 2 || j > m - 1) return;
            double* flux = work->fluxBuffers[part].data();
            kernels.fluxesAlong(flux, row, cu, 1, n, firstOrder, invH, dt);
            kernels.transportFaces(row, row, flux, flux - 1, 2, n, dtOverH);
        };
        for (Index j = j0; j <= j1; ++j) {
            if (stopAsked()) return;
            if (drive || damp) driveAndDampRow(j, drive, damp);
            if (j > j0) advectRow(j - 1);
        }
        advectRow(j1);
    });

    // v faces j = 2..H of columns 2..W-1, between the centres of rows j-1 and
    // j. Each new row is formed in a pair of rows aside, the faces kept
    // copied and the others updated while the row is at hand. A thread's
    // first row needs the y-velocities of the row below, which another
    // thread forms; it forms them once more for itself. With formDivergence
    // the projection's divergence of row j - 1 follows the new row j, while
    // both are in cache.
    const Index last = m + 1;
    // The new rows go back into v one row behind: once row j is advected,
    // no later row of the share reads the old row j - 1 (rows 0, 1, H+1 and
    // H+2 keep their values anyway). A share also reads the two rows below
    // its own and the three above; so the rows another share reads wait in
    // faceScratch until every share is done.
    policy->forRows(0, m + 2, [&](Index j0, Index j1, int part) {
        auto cellVelocities = [&](double* out, Index j) {
            const double* row = v.data() + j * S;
            kernels.mean(out, row + S, row, 1, n);
        };
        auto visited = [&](Index j) { return j >= 2 && j <= m; };
        // Row j of the new v into out, the fluxes above and below given.
        auto advectRow = [&](Index j, double* out, const double* above, const double* below) {
            const double* row = v.data() + j * S;
            if (!visited(j)) {
                std::copy(row, row + S, out);
                return;
            }
            // Faces 2..W-1 are advected; the others keep their values.
            std::copy(row, row + 2, out);
            std::copy(row + n, row + S, out + n);
            kernels.transportFaces(out, row, above, below, 2, n - 1, dtOverH);
        };
        auto divergenceRow = [&](Index j, const double* newRow, const double* newRowAbove) {
            kernels.divergence(divergence.data() + j * S, u.data() + j * U, newRow, newRowAbove, S, h);
        };
        // The y-velocities of the rows either side of the share are formed by
        // other shares; this one forms them once more, aside.
        double* const belowShare = work->rowBuffers[part].data();
        double* const aboveShare = work->rowRings[part].data();
        auto yVelocities = [&](Index r) -> const double* {
            if (r < j0) return belowShare;
            if (r > j1) return aboveShare;
            return cellV.data() + r * S;
        };
        // The fluxes between v rows r and r + 1 (faces 2..W-1), whose
        // velocities are the y-velocities of row r.
        auto fluxesAbove = [&](Index r, double* out) {
            const double* rows[4] = {v.data() + (r - 1) * S, v.data() + r * S, v.data() + (r + 1) * S,
                                     v.data() + (r + 2) * S};
            kernels.fluxesAcross(out, rows, yVelocities(r), 2, n - 1, firstOrder, invH, dt);
        };
        const Index stride = FaceGridU::stride(n);
        RowPairFluxes between{{work->fluxBuffers[part].data(), work->fluxBuffers[part].data() + stride}};
        double* const pending = work->rowRings[part].data() + 2 * S;  // in place: new row j at (j & 1)
        auto newRow = [&](Index j) { return pending + (j & 1) * S; };
        auto settle = [&](Index j) {
            const bool readBelow = j0 > 0 && j < j0 + 3, readAbove = j1 < m + 2 && j > j1 - 2;
            const bool hold = readBelow || readAbove;
            std::copy(newRow(j), newRow(j) + S, (hold ? faceScratch.data() : v.data()) + j * S);
            if (hold) work->heldRows[static_cast<std::size_t>(j)] = 1;
        };
        if (j0 >= 2 && j0 <= m) cellVelocities(belowShare, j0 - 1);
        for (Index j = j0; j <= j1; ++j) {
            if (stopAsked()) return;
            if (j >= 1 && j <= m) cellVelocities(cellV.data() + j * S, j);
            if (visited(j)) between.around(j, fluxesAbove);
            advectRow(j, newRow(j), between.upper(j), between.lower(j));
            if (j > j0) {
                if (formDivergence) divergenceRow(j - 1, newRow(j - 1), newRow(j));
                settle(j - 1);
            }
        }
        settle(j1);
        // The share's last row of divergence reads the next new row, which
        // another share forms; it is formed once more here, aside.
        if (formDivergence && j1 <= last) {
            const Index j = j1 + 1;
            double* next = aboveShare + S;
            if (visited(j)) {
                cellVelocities(aboveShare, j);
                between.around(j, fluxesAbove);
            }
            advectRow(j, next, between.upper(j), between.lower(j));
            divergenceRow(j1, newRow(j1), next);
        }
    });
    work->releaseHeldRows(v, faceScratch, m + 2);
}

}  // namespace nebrix
