// Advection with the textbook limited correction: the flux through a face is
// its upwind value plus 0.5 * |a| * (1 - |a| dt / h) times the limited
// difference, so a face at rest carries nothing (the literal correction,
// minmod * (1 - Courant), moves smoke even there). The update ranges, the
// velocities, the limited differences and the order of the updates are those
// of the literal advection; with firstOrder both give the same bits.
//
// Each flux is formed once, a row of them at a time, for the two cells or
// faces beside it.
#include <algorithm>
#include <optional>
#include <cmath>

#include "colour_work.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "thread_policy.hpp"
#include "workspace.hpp"

// (Not under ThreadSanitizer: the loader runs the clones' resolver before the
// sanitizer's runtime is up, which crashes the program at start.)
//
// The flux loop is built as if no floating-point operation could trap: with
// traps possible, the compiler keeps the upwind product behind a branch
// (it is not needed where the face is at rest) and then cannot vectorize
// the loop. Every operation still rounds as IEEE arithmetic says; only the
// exception flags, which nothing here reads, may be raised differently.
// The helpers it calls carry the same option, or they could not be inlined.
#if defined(__GNUC__) && !defined(__clang__)
#define NEBRIX_NO_TRAPS __attribute__((optimize("no-trapping-math")))
#else
#define NEBRIX_NO_TRAPS
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NEBRIX_STANDARD_CLONES NEBRIX_NO_TRAPS __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define NEBRIX_STANDARD_CLONES NEBRIX_NO_TRAPS
#endif

namespace nebrix {

namespace {

// SmokeSolver::minmod without branches: every lane the same operations.
// The smallest of the three is positive only when all are, the largest
// negative only when all are; otherwise both give 0.
NEBRIX_NO_TRAPS inline double limited(double x, double y, double z) {
    const double lowXY = y < x ? y : x, highXY = y > x ? y : x;
    const double low = z < lowXY ? z : lowXY, high = z > highXY ? z : highXY;
    return (low > 0.0 ? low : 0.0) + (high < 0.0 ? high : 0.0);
}

// a times the value on the side the flow comes from, 0 when a is 0; the
// product is formed in every lane and then picked, so the loop has no branch.
NEBRIX_NO_TRAPS inline double upwind(double a, double lowerSide, double higherSide) {
    const double product = a * (a > 0.0 ? lowerSide : higherSide);
    return a != 0.0 ? product : 0.0;
}

// out[m] = the flux through the face between f[m] and f[m + step] (with
// f[m - step] and f[m + 2 step] around them), velocity a[m], m = first..last.
NEBRIX_STANDARD_CLONES
void faceFluxes(double* __restrict out, const double* __restrict f, const double* __restrict a, Index step,
                Index first, Index last, bool firstOrder, double invH, double dt) {
    if (firstOrder) {
        for (Index m = first; m <= last; ++m) out[m] = upwind(a[m], f[m], f[m + step]);
        return;
    }
    for (Index m = first; m <= last; ++m) {
        const double at = f[m], after = f[m + step];
        const double speed = a[m];
        const double mm = limited(f[m + 2 * step] - after, after - at, at - f[m - step]);
        const double size = std::fabs(speed);
        out[m] = upwind(speed, at, after) + ((0.5 * size) * (1.0 - size * invH * dt)) * mm;
    }
}

}  // namespace

void SmokeSolver::advectVelocityStandard(bool firstOrder) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const double dtOverH = dt / h;
    // Every row below reads only the old values of the velocity and writes
    // its own row (of u in place, of v aside), so the rows can be shared
    // among threads any way without changing a bit.
    policy->forRows(1, m, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            for (Index i = 1; i <= n; ++i) {
                cellU[i + j * S] = (u[(i + 1) + j * U] + u[i + j * U]) * 0.5;
                cellV[i + j * S] = (v[i + (j + 1) * S] + v[i + j * S]) * 0.5;
            }
    });
    // u along x: face i moves by the fluxes between faces i-1, i and i, i+1,
    // whose velocities are those of cells i - 1 and i. A row needs only its
    // own old values, all in its fluxes before it changes.
    // v along y: face j of column i moves by the fluxes between faces j-1, j
    // and j, j+1, whose velocities are those of rows j - 1 and j; new rows
    // go aside until the old ones are no longer read.
    policy->forRows(2, m, [&](Index j0, Index j1, int part) {
        double* flux = work->rowBuffers[part].data();
        for (Index j = j0; j <= std::min(j1, m - 1); ++j) {
            double* row = u.data() + j * U;
            faceFluxes(flux, row, cellU.data() + j * S, 1, 1, n, firstOrder, invH, dt);
            for (Index i = 2; i <= n; ++i) row[i] = row[i] - (flux[i] - flux[i - 1]) * dtOverH;
        }
        double* below = work->fluxBuffers[part].data();
        double* above = below + U;
        if (n >= 3)
            faceFluxes(below, v.data() + (j0 - 1) * S, cellV.data() + (j0 - 1) * S, S, 2, n - 1, firstOrder, invH, dt);
        for (Index j = j0; j <= j1; ++j) {
            faceFluxes(above, v.data() + j * S, cellV.data() + j * S, S, 2, n - 1, firstOrder, invH, dt);
            const double* old = v.data() + j * S;
            double* out = faceScratch.data() + j * S;
            for (Index i = 2; i <= n - 1; ++i) out[i] = old[i] - (above[i] - below[i]) * dtOverH;
            std::swap(above, below);
        }
    });
    // Only the faces formed anew go back: the others keep their values.
    if (n >= 3)
        policy->forRows(2, m, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j)
                std::copy(faceScratch.begin() + j * S + 2, faceScratch.begin() + j * S + n, v.begin() + j * S + 2);
        });
}

void SmokeSolver::advectDensityStandard(bool firstOrder, double* moved, bool keepPositive) {
    if (keepPositive) {
        advectDensityKeepingPositive(firstOrder, moved);
        return;
    }
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    const Index U = n + 3;
    const double invH = 1.0 / h;
    const double* d = density.data();
    // The colour, when carried, moves through each row's fluxes in place.
    ColourWork* colour = carriesColour() ? colourForWalk() : nullptr;
    const std::array<double*, 3> channels = {colorR.data(), colorG.data(), colorB.data()};
    // Rows 0, 1, n and n + 1 keep their values; the others are formed anew
    // from the old density alone, so threads may share them any way. The
    // mass each row's faces moved is summed row by row in order afterwards,
    // which gives the same bits whoever formed the rows.
    std::copy_n(density.begin(), 2 * S, cellScratch.begin());
    std::copy(density.begin() + m * S, density.end(), cellScratch.begin() + m * S);
    if (moved) work->rowSums.assign(static_cast<std::size_t>(m) + 2, 0.0);
    policy->forRows(2, m - 1, [&](Index j0, Index j1, int part) {
        std::optional<ColourRows> rows;
        if (colour) rows.emplace(*colour, channels, d, S, 2, m - 1, j0, j1, part);
        double* along = work->rowBuffers[part].data();
        double* below = work->fluxBuffers[part].data();
        double* above = below + U;
        // The faces below the share's first row, then those above each row in turn.
        faceFluxes(below, d + (j0 - 1) * S, v.data() + j0 * S, S, 2, n - 1, firstOrder, invH, dt);
        for (Index j = j0; j <= j1; ++j) {
            const Index row = j * S;
            // Face m of the row lies between cells m and m + 1; its velocity is u face m + 1.
            faceFluxes(along, d + row, u.data() + j * U + 1, 1, 1, n - 1, firstOrder, invH, dt);
            faceFluxes(above, d + row, v.data() + (j + 1) * S, S, 2, n - 1, firstOrder, invH, dt);
            double* out = cellScratch.data() + row;
            out[0] = d[row];
            out[1] = d[row + 1];
            out[n] = d[row + n];
            out[n + 1] = d[row + n + 1];
            for (Index i = 2; i <= n - 1; ++i) {
                const double fx = along[i] - along[i - 1];
                const double fy = above[i] - below[i];
                out[i] = (d[row + i] - fx * invH * dt) - fy * invH * dt;
            }
            if (rows)
                for (int k = 0; k < 3; ++k)
                    carryTransportRow(rows->row(k, j), rows->ratio(k, j - 1), rows->ratio(k, j), rows->ratio(k, j + 1),
                                      along, above, below, 2, n - 1, invH, dt);
            if (moved) {
                // Each face once: the row's own faces along x (1..n-1) and the
                // faces below it, the lowest row's too.
                double sum = 0.0;
                for (Index i = 1; i <= n - 1; ++i) sum += std::fabs(along[i]);
                for (Index i = 2; i <= n - 1; ++i) sum += std::fabs(below[i]);
                if (j == m - 1)
                    for (Index i = 2; i <= n - 1; ++i) sum += std::fabs(above[i]);
                work->rowSums[static_cast<std::size_t>(j)] = sum * invH * dt;
            }
            std::swap(above, below);
        }
    });
    if (colour) colour->releaseHeld(channels, S);
    if (moved)
        for (Index j = 2; j <= m - 1; ++j) *moved += work->rowSums[static_cast<std::size_t>(j)];
    density.swap(cellScratch);
}

// The same fluxes, but no cell sends out more smoke than it holds. The
// unsplit update lets a cell lose through all four faces at once, each up to
// the face bound of half a cell, and the limited correction adds to that: a
// plume pushed apart by the flow-driven force left cells at -3 and beyond.
// Every flux a cell sends out is scaled by one factor of that cell, which
// leaves it a sliver of what it held; a flux is one number for the cell it
// leaves and the cell it enters, so the mass is kept as before. Where no cell
// would go below zero every factor is 1 and the values are those of the
// plain update, to the bit.
void SmokeSolver::advectDensityKeepingPositive(bool firstOrder, double* moved) {
    const Index n = N;  // cells per row
    const Index m = height_;
    const Index S = n + 2;
    const double invH = 1.0 / h;
    const double k = invH * dt;
    // Scaled sends leave at least this share of a cell's smoke, far above the
    // rounding of the update (a few units in the last place of its terms).
    constexpr double kLeft = 1e-12;
    // Below this a cell's share would be lost in the absolute rounding of
    // numbers near the smallest double; such a cell sends nothing.
    constexpr double kTrace = 1e-290;
    const double* d = density.data();
    // X (in cellU): face i of row j lies between cells i and i + 1; Y (in
    // cellV): face i of row j between rows j - 1 and j. Both are free
    // scratch once the velocity has been advected.
    double* X = cellU.data();
    double* Y = cellV.data();
    double* scale = cellScratch.data();
    policy->forRows(2, m - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            faceFluxes(X + j * S, d + j * S, u.data() + j * (n + 3) + 1, 1, 1, n - 1, firstOrder, invH, dt);
            faceFluxes(Y + j * S, d + (j - 1) * S, v.data() + j * S, S, 2, n - 1, firstOrder, invH, dt);
            if (j == m - 1)
                faceFluxes(Y + m * S, d + (m - 1) * S, v.data() + m * S, S, 2, n - 1, firstOrder, invH, dt);
        }
    });
    policy->forRows(2, m - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            for (Index i = 2; i <= n - 1; ++i) {
                const Index c = i + j * S;
                const double held = d[c] > 0.0 ? d[c] : 0.0;
                const double sent = ((std::max(0.0, X[c]) + std::max(0.0, -X[c - 1])) +
                                     (std::max(0.0, Y[c + S]) + std::max(0.0, -Y[c]))) * k;
                scale[c] = sent <= held * (1.0 - kLeft) && (held >= kTrace || sent == 0.0) ? 1.0
                           : held >= kTrace                                         ? held * (1.0 - kLeft) / sent
                                                                                    : 0.0;
            }
    });
    // A face's flux takes the factor of the cell it leaves; the outer layer
    // of cells is never updated, so its sends are not scaled.
    auto senderScale = [&](Index c) {
        const Index i = c % S, j = c / S;
        return i >= 2 && i <= n - 1 && j >= 2 && j <= m - 1 ? scale[c] : 1.0;
    };
    policy->forRows(2, m - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            for (Index i = 1; i <= n - 1; ++i) {
                const Index c = i + j * S;
                X[c] = X[c] * (X[c] > 0.0 ? senderScale(c) : senderScale(c + 1));
            }
            auto scaleRow = [&](Index r) {
                for (Index i = 2; i <= n - 1; ++i) {
                    const Index c = i + r * S;
                    Y[c] = Y[c] * (Y[c] > 0.0 ? senderScale(c - S) : senderScale(c));
                }
            };
            scaleRow(j);
            if (j == m - 1) scaleRow(m);
        }
    });
    std::copy_n(density.begin(), 2 * S, cellScratch.begin());
    std::copy(density.begin() + m * S, density.end(), cellScratch.begin() + m * S);
    if (moved) work->rowSums.assign(static_cast<std::size_t>(m) + 2, 0.0);
    // The colour, when carried, moves through the very fluxes as scaled.
    ColourWork* colour = carriesColour() ? colourForWalk() : nullptr;
    const std::array<double*, 3> channels = {colorR.data(), colorG.data(), colorB.data()};
    policy->forRows(2, m - 1, [&](Index j0, Index j1, int part) {
        std::optional<ColourRows> rows;
        if (colour) rows.emplace(*colour, channels, d, S, 2, m - 1, j0, j1, part);
        for (Index j = j0; j <= j1; ++j) {
            const Index row = j * S;
            const double* along = X + row;
            const double* below = Y + row;
            const double* above = Y + row + S;
            double* out = cellScratch.data() + row;
            out[0] = d[row];
            out[1] = d[row + 1];
            out[n] = d[row + n];
            out[n + 1] = d[row + n + 1];
            for (Index i = 2; i <= n - 1; ++i) {
                const double fx = along[i] - along[i - 1];
                const double fy = above[i] - below[i];
                out[i] = (d[row + i] - fx * invH * dt) - fy * invH * dt;
            }
            if (rows)
                for (int c = 0; c < 3; ++c)
                    carryTransportRow(rows->row(c, j), rows->ratio(c, j - 1), rows->ratio(c, j), rows->ratio(c, j + 1),
                                      along, above, below, 2, n - 1, invH, dt);
            if (moved) {
                double sum = 0.0;
                for (Index i = 1; i <= n - 1; ++i) sum += std::fabs(along[i]);
                for (Index i = 2; i <= n - 1; ++i) sum += std::fabs(below[i]);
                if (j == m - 1)
                    for (Index i = 2; i <= n - 1; ++i) sum += std::fabs(above[i]);
                work->rowSums[static_cast<std::size_t>(j)] = sum * invH * dt;
            }
        }
    });
    if (colour) colour->releaseHeld(channels, S);
    if (moved)
        for (Index j = 2; j <= m - 1; ++j) *moved += work->rowSums[static_cast<std::size_t>(j)];
    density.swap(cellScratch);
}

}  // namespace nebrix
