#include "sharp_gathering.hpp"

#include <algorithm>
#include <cmath>

#include "colour_work.hpp"
#include "thread_policy.hpp"

// The sub-steps' loops in builds for wider vectors too, picked when the
// processor has them; every lane does the scalar operations in the scalar
// order, so all builds give the same bits.
// (Not under ThreadSanitizer: the loader runs the clones' resolver before the
// sanitizer's runtime is up, which crashes the program at start.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define NEBRIX_SHARP_CLONES __attribute__((target_clones("default", "avx2", "avx512f")))
#else
#define NEBRIX_SHARP_CLONES
#endif

namespace nebrix {

namespace {

// The largest of count values; four running maxima so the loop does not
// wait on one comparison after another.
double largest(const double* values, Index count) {
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    Index k = 0;
    for (; k + 3 < count; k += 4)
        for (int lane = 0; lane < 4; ++lane) m[lane] = values[k + lane] > m[lane] ? values[k + lane] : m[lane];
    for (; k < count; ++k) m[0] = values[k] > m[0] ? values[k] : m[0];
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

}  // namespace

SharpGathering::SharpGathering(GridSize grid, const Field& target, const Field& blurredTarget)
    : pyramid(grid.width, grid.height), N(grid.width), H(grid.height), S(grid.width + 2) {
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N, H));
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) {
            targetPeak = std::max(targetPeak, target[CellGrid::at(N, i, j)]);
            blurredPeak = std::max(blurredPeak, blurredTarget[CellGrid::at(N, i, j)]);
        }
    bx.assign(cells, 0.0);
    by.assign(cells, 0.0);
    openX.assign(cells, 0.0);
    openY.assign(cells, 0.0);
    fx.assign(cells, 0.0);
    fy.assign(cells, 0.0);
    wx.assign(cells, 0.0);
    wy.assign(cells, 0.0);
    psi.assign(cells, 0.0);
    phi.assign(cells, 0.0);
    rateRows.assign(1, Field(static_cast<std::size_t>(S), 0.0));
    rowMovedSums.assign(static_cast<std::size_t>(H + 2), 0.0);
    rowLargest.assign(static_cast<std::size_t>(H + 2), 0.0);
    fluxFormed.assign(static_cast<std::size_t>(H + 2), 0);
    // Faces inside the block of columns 2..W-1 and rows 2..H-1: between
    // columns i and i + 1 for i = 2..W-2, between rows j and j + 1 for
    // j = 2..H-2.
    for (Index j = 2; j <= H - 1; ++j)
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = CellGrid::at(N, i, j);
            if (i <= N - 2) {
                openX[c] = 1.0;
                bx[c] = (blurredTarget[c] + blurredTarget[c + 1]) * 0.5;
            }
            if (j <= H - 2) {
                openY[c] = 1.0;
                by[c] = (blurredTarget[c] + blurredTarget[c + S]) * 0.5;
            }
        }
}

void SharpGathering::weighByPresence(const Field& blurredTarget) {
    double peak = 0.5;
    for (Index j = 1; j <= H; ++j)
        for (Index i = 1; i <= N; ++i) peak = std::max(peak, blurredTarget[CellGrid::at(N, i, j)]);
    // A black target has no presence anywhere: the local term then rests.
    const double scale = peak > 0.5 ? peak / (peak - 0.5) : 0.0;
    for (Index j = 2; j <= H - 1; ++j)
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = CellGrid::at(N, i, j);
            if (i <= N - 2) bx[c] = std::max(0.0, (blurredTarget[c] + blurredTarget[c + 1]) * 0.5 - 0.5) * scale;
            if (j <= H - 2) by[c] = std::max(0.0, (blurredTarget[c] + blurredTarget[c + S]) * 0.5 - 0.5) * scale;
        }
}

// Four running sums, so the loop does not wait on one addition after
// another; they are added in a fixed order, whatever the threads.
double SharpGathering::rowMoved(Index first, Index last, double k) const {
    double lanes[4] = {0.0, 0.0, 0.0, 0.0};
    Index c = first;
    for (; c + 3 <= last; c += 4)
        for (int lane = 0; lane < 4; ++lane) lanes[lane] += std::fabs(fx[c + lane]) + std::fabs(fy[c + lane]);
    for (; c <= last; ++c) lanes[0] += std::fabs(fx[c]) + std::fabs(fy[c]);
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) * k;
}

template <class Body>
void SharpGathering::shareRows(Index first, Index last, Body&& body) {
    // The policy's walk runs on the calling thread alone when it is the
    // only one, and does nothing once a stop is asked.
    if (threads_ != nullptr) threads_->forRows(first, last, body);
    else if (first <= last) body(first, last, 0);
}

void SharpGathering::carryColour(const std::array<Field*, 3>& channels, const std::array<double, 3>& ceiling) {
    colour_ = channels;
    ceiling_ = ceiling;
    if (!carrying()) return;
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N, H));
    for (int k = 0; k < 3; ++k)
        if (ratioNow[k].size() != cells) {
            ratioNow[k].assign(cells, 0.0);
            ratioNext[k].assign(cells, 0.0);
        }
}

// Every cell a flux of the block may leave, rows 1..H and columns 1..W, into
// both: the cells outside the block never change, and the sub-steps write
// only those inside.
void SharpGathering::colourRatios(const Field& density) {
    shareRows(1, H, [&](Index j0, Index j1, int) {
        for (int k = 0; k < 3; ++k) {
            colourRatioRow(ratioNow[k].data(), colour_[k]->data(), density.data(), j0 * S, (j1 + 1) * S - 1,
                           ceiling_[k]);
            std::copy(ratioNow[k].begin() + j0 * S, ratioNow[k].begin() + (j1 + 1) * S, ratioNext[k].begin() + j0 * S);
        }
    });
}

// Row j's colour moved by the density's fluxes of the sub-step, each times
// the ratio of the cell it leaves as it was when they were formed; the
// row's new ratios go aside for the next sub-step.
// The reciprocals of the row's densities, formed once for the three
// channels (a division costs as much as the rest of a channel's update),
// go into the thread's row of inverseRows.
void SharpGathering::colourApply(const double* d, Index j, double k, int part) {
    double* inverse = inverseRows[static_cast<std::size_t>(part)].data();
    const Index first = j * S + 2, last = j * S + N - 1;
    colourReciprocalRow(inverse, d, first, last);
    colourApplyRows(colour_[0]->data(), colour_[1]->data(), colour_[2]->data(), ratioNow[0].data(),
                    ratioNow[1].data(), ratioNow[2].data(), ratioNext[0].data(), ratioNext[1].data(),
                    ratioNext[2].data(), fx.data(), fy.data(), inverse, ceiling_[0], ceiling_[1], ceiling_[2], S,
                    first, last, k);
}

void SharpGathering::addMoved() {
    for (Index j = 2; j <= H - 1; ++j) moved += rowMovedSums[static_cast<std::size_t>(j)];
}

SharpGathering::Outcome SharpGathering::apply(Field& density, const Field& target, double h, double dt,
                                              double vg, const SolverOptions& options, ThreadPolicy* threads) {
    Outcome outcome;
    if (!(vg > 0.0) || !(dt > 0.0) || N < 4 || H < 4) return outcome;
    threads_ = threads;
    const std::size_t parts = threads_ != nullptr ? static_cast<std::size_t>(threads_->size()) : 1;
    if (rateRows.size() < parts) rateRows.resize(parts, Field(static_cast<std::size_t>(S), 0.0));
    if (carrying() && inverseRows.size() < parts) inverseRows.resize(parts, Field(static_cast<std::size_t>(S), 0.0));
    // The local flux is kg * B * density * (a difference of psi): three
    // factors that grow with the pictures' brightness, against one in the
    // density it changes. Dividing by the peaks of the target and of B makes
    // the effect of vg the same for a dim picture and a bright one (and for
    // a target that the equal masses made bright). A black target has no
    // peak: vg is taken as it is.
    const double peak = targetPeak > 0.0 ? targetPeak : 1.0;
    const double kg = vg / (peak * blurredPeak);
    // The long-range flow, where the density is about the target's, takes
    // psi down by the share kl * density * dt of itself per step (phi is
    // close to the inverse Laplacian of psi). That share is `reach`, at
    // most 1 (beyond, the step overshoots): kl = reach / (peak * dt), with
    // the densest cell of the block in place of the peak when it is denser.
    shareRows(2, H - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) rowLargest[static_cast<std::size_t>(j)] = largest(density.data() + j * S + 2, N - 2);
    });
    double densest = peak;
    for (Index j = 2; j <= H - 1; ++j) densest = std::max(densest, rowLargest[static_cast<std::size_t>(j)]);
    const double share = std::min(options.reach, 1.0);
    const double kl = share > 0.0 && std::isfinite(densest) ? share / (densest * dt) : 0.0;
    moved = 0.0;
    if (carrying()) colourRatios(density);
    if (kl > 0.0) outcome.reachSubsteps = runLongRange(density, target, h, dt, kl, options, outcome.capped);
    outcome.localSubsteps = runLocal(density, target, h, dt, kg, options, outcome.capped);
    outcome.moved = moved;
    return outcome;
}

void SharpGathering::formPotential(const Field& density, const Field& target, double h) {
    shareRows(2, H - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j) {
            const Index row = j * S;
            for (Index i = 2; i <= N - 1; ++i) psi[row + i] = density[row + i] - target[row + i];
        }
    });
    pyramid.form(psi, h, phi, levelCap, threads_);
}

// The long-range velocities of the faces of a row, from the potential.
NEBRIX_SHARP_CLONES
void reachVelocityRow(double* __restrict wx, double* __restrict wy, const double* __restrict phi,
                      const double* __restrict openX, const double* __restrict openY, Index S, Index first,
                      Index last, double scale) {
    for (Index c = first; c <= last; ++c) {
        wx[c] = openX[c] * (scale * (phi[c + 1] - phi[c]));
        wy[c] = openY[c] * (scale * (phi[c + S] - phi[c]));
    }
}

// The share of its smoke each cell of a row sends out per unit of time
// (as std::max(0.0, x) has it), into out[0..].
NEBRIX_SHARP_CLONES
void reachRateRow(double* __restrict out, const double* __restrict wx, const double* __restrict wy, Index S,
                  Index first, Index last) {
    auto positive = [](double x) { return 0.0 < x ? x : 0.0; };
    for (Index c = first; c <= last; ++c)
        out[c - first] = positive(wx[c]) + positive(-wx[c - 1]) + positive(wy[c]) + positive(-wy[c - S]);
}

// The donor-cell fluxes of a long-range sub-step through the right and
// upper faces of the cells first..last of a row.
NEBRIX_SHARP_CLONES
void reachFluxRow(double* __restrict fx, double* __restrict fy, const double* __restrict d,
                  const double* __restrict wx, const double* __restrict wy, Index S, Index first, Index last) {
    for (Index c = first; c <= last; ++c) {
        const double a = wx[c], b = wy[c];
        fx[c] = a * (a > 0.0 ? d[c] : d[c + 1]);
        fy[c] = b * (b > 0.0 ? d[c] : d[c + S]);
    }
}

// d -= k * (the net outflow of each cell) for the cells first..last of a row.
NEBRIX_SHARP_CLONES
void applyFluxRow(double* __restrict d, const double* __restrict fx, const double* __restrict fy, Index S,
                  Index first, Index last, double k) {
    for (Index c = first; c <= last; ++c) d[c] = d[c] - k * ((fx[c] - fx[c - 1]) + (fy[c] - fy[c - S]));
}

int SharpGathering::runLongRange(Field& density, const Field& target, double h, double dt, double kl,
                                 const SolverOptions& options, bool& capped) {
    formPotential(density, target, h);
    // Face velocities from the potential, zero on faces outside the block;
    // the largest share of its smoke a cell sends out per unit of time.
    const double scale = -kl / h;
    shareRows(2, H - 1, [&](Index j0, Index j1, int) {
        for (Index j = j0; j <= j1; ++j)
            reachVelocityRow(wx.data(), wy.data(), phi.data(), openX.data(), openY.data(), S, j * S + 2,
                             j * S + N - 1, scale);
    });
    // A cell's rate reads the velocities of the row below, all formed above.
    shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
        double* out = rateRows[static_cast<std::size_t>(part)].data();
        for (Index j = j0; j <= j1; ++j) {
            reachRateRow(out, wx.data(), wy.data(), S, j * S + 2, j * S + N - 1);
            rowLargest[static_cast<std::size_t>(j)] = largest(out, N - 2);
        }
    });
    double fastest = 0.0;
    for (Index j = 2; j <= H - 1; ++j) fastest = std::max(fastest, rowLargest[static_cast<std::size_t>(j)]);
    const double rate = fastest / h;
    if (!(rate > 0.0) || !std::isfinite(rate)) return 0;
    const double limit = options.substepLimit;
    const int cap = std::max(1, options.maxReachSubsteps);
    // Equal sub-steps, as few as the bound allows, at most cap.
    const double needed = std::ceil(dt * rate / limit);
    int steps = 1;
    double dts = dt;
    if (needed > cap) {
        steps = cap;
        dts = limit / rate;
        capped = true;
    } else if (needed > 1.0) {
        steps = static_cast<int>(needed);
        dts = dt / steps;
    }
    // Each sub-step forms every flux from the density before it, then
    // moves the smoke by them.
    const double k = dts / h;
    double* d = density.data();
    for (int s = 0; s < steps; ++s) {
        shareRows(2, H - 1, [&](Index j0, Index j1, int) {
            for (Index j = j0; j <= j1; ++j)
                reachFluxRow(fx.data(), fy.data(), d, wx.data(), wy.data(), S, j * S + 2, j * S + N - 1);
        });
        shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
            for (Index j = j0; j <= j1; ++j) {
                applyFluxRow(d, fx.data(), fy.data(), S, j * S + 2, j * S + N - 1, k);
                if (carrying()) colourApply(d, j, k, part);
                if (counting) rowMovedSums[static_cast<std::size_t>(j)] = rowMoved(j * S + 2, j * S + N - 1, k);
            }
        });
        colourSubstepDone();
        if (counting) addMoved();
    }
    return steps;
}

// The local term's fluxes through the right and upper face of every cell of
// row j of the block (per unit of c0 * dts), and the largest bound of its
// cells. A cell's bound is the larger of two sums over its faces: of
// B_f * (donor density), which keeps psi from overshooting (the new psi of
// the cell is then a weighted mean of the old psi of it and its
// neighbours), and of B_f * max(0, psi_c - psi_n), which keeps the cell from
// sending out more smoke than it holds. Faces outside the block have B_f = 0
// and so no flux.
NEBRIX_SHARP_CLONES
double localFluxRow(double* __restrict fx, double* __restrict fy, double* __restrict rate,
                    const double* __restrict d, const double* __restrict t, const double* __restrict bx,
                    const double* __restrict by, Index S, Index first, Index last) {
    for (Index c = first; c <= last; ++c) {
        const double here = d[c] - t[c];
        const double east = d[c + 1] - t[c + 1], west = d[c - 1] - t[c - 1];
        const double north = d[c + S] - t[c + S], south = d[c - S] - t[c - S];
        // g > 0: psi falls across the face, so smoke leaves its lower-index cell.
        const double gE = bx[c] * (here - east), gW = bx[c - 1] * (west - here);
        const double gN = by[c] * (here - north), gS = by[c - S] * (south - here);
        const double dE = gE > 0.0 ? d[c] : d[c + 1], dW = gW > 0.0 ? d[c - 1] : d[c];
        const double dN = gN > 0.0 ? d[c] : d[c + S], dS = gS > 0.0 ? d[c - S] : d[c];
        fx[c] = gE * dE;
        fy[c] = gN * dN;
        const double spread = (bx[c] * dE + bx[c - 1] * dW) + (by[c] * dN + by[c - S] * dS);
        const double leaving = ((gE > 0.0 ? gE : 0.0) + (gW < 0.0 ? -gW : 0.0)) +
                               ((gN > 0.0 ? gN : 0.0) + (gS < 0.0 ? -gS : 0.0));
        rate[c - first] = spread > leaving ? spread : leaving;
    }
    return largest(rate, last - first + 1);
}

int SharpGathering::runLocal(Field& density, const Field& target, double h, double dt, double kg,
                             const SolverOptions& options, bool& capped) {
    const double c0 = kg / (h * h);
    const double limit = options.substepLimit;
    const int cap = std::max(1, options.maxLocalSubsteps);
    double* d = density.data();
    const double* t = target.data();
    auto fluxRow = [&](Index j, int part) {
        rowLargest[static_cast<std::size_t>(j)] =
            localFluxRow(fx.data(), fy.data(), rateRows[static_cast<std::size_t>(part)].data(), d, t, bx.data(),
                         by.data(), S, j * S + 2, j * S + N - 1);
    };
    auto applyRow = [&](Index j, double k, int part) {
        applyFluxRow(d, fx.data(), fy.data(), S, j * S + 2, j * S + N - 1, k);
        if (carrying()) colourApply(d, j, k, part);
        if (counting) rowMovedSums[static_cast<std::size_t>(j)] = rowMoved(j * S + 2, j * S + N - 1, k);
    };
    auto worstRate = [&] {
        double worst = 0.0;
        for (Index j = 2; j <= H - 1; ++j) worst = std::max(worst, rowLargest[static_cast<std::size_t>(j)]);
        return worst;
    };
    shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
        for (Index j = j0; j <= j1; ++j) fluxRow(j, part);
    });
    double worst = worstRate();
    double remaining = dt;
    int steps = 0;
    while (steps < cap) {
        const double fastest = c0 * worst;
        if (!(fastest > 0.0) || !std::isfinite(fastest)) break;
        // Equal shares of what is left, as few as the bound allows; the last
        // allowed sub-step takes the largest share the bound allows.
        const double needed = std::ceil(remaining * fastest / limit);
        double dts = remaining;
        bool last = needed <= 1.0;
        if (!last) {
            if (steps + 1 == cap) {
                dts = limit / fastest;
                capped = true;
                last = true;
            } else {
                dts = remaining / needed;
            }
        }
        const double k = c0 * dts;
        ++steps;
        remaining -= dts;
        if (last) {
            shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
                for (Index j = j0; j <= j1; ++j) applyRow(j, k, part);
            });
            colourSubstepDone();
            if (counting) addMoved();
            break;
        }
        // The next sub-step's fluxes of row j - 1 once row j has its new
        // density: they read rows j - 2 .. j, and row j's update has read
        // the fluxes below it. Within a share of rows that is every row but
        // its first and last, which read rows of the shares beside them:
        // those follow once every share is done.
        shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
            for (Index j = j0; j <= j1; ++j) {
                applyRow(j, k, part);
                if (j - 1 > j0) {
                    fluxRow(j - 1, part);
                    fluxFormed[static_cast<std::size_t>(j - 1)] = 1;
                }
            }
        });
        colourSubstepDone();
        if (counting) addMoved();
        shareRows(2, H - 1, [&](Index j0, Index j1, int part) {
            for (Index j = j0; j <= j1; ++j) {
                auto& formed = fluxFormed[static_cast<std::size_t>(j)];
                if (!formed) fluxRow(j, part);
                formed = 0;
            }
        });
        worst = worstRate();
    }
    return steps;
}

}  // namespace nebrix
