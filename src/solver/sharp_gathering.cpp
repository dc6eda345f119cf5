#include "sharp_gathering.hpp"

#include <algorithm>
#include <cmath>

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

// One box pass of half-width r over L values: out[k] = the sum of in[k - r ..
// k + r] that lie in 0..L-1, from the running sums in prefix (L + 1 values).
void boxPass(double* out, const double* in, Index L, Index r, double* prefix) {
    prefix[0] = 0.0;
    for (Index k = 0; k < L; ++k) prefix[k + 1] = prefix[k] + in[k];
    for (Index k = 0; k < L; ++k) out[k] = prefix[std::min(L, k + r + 1)] - prefix[std::max<Index>(0, k - r)];
}

}  // namespace

SharpGathering::SharpGathering(Index N_, const Field& target, const Field& blurredTarget)
    : N(N_), S(N_ + 2) {
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N));
    for (Index j = 1; j <= N; ++j)
        for (Index i = 1; i <= N; ++i) targetPeak = std::max(targetPeak, target[CellGrid::at(N, i, j)]);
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
    rateRow.assign(static_cast<std::size_t>(S), 0.0);
    // Faces inside the block 2..N-1: between columns i and i + 1 for
    // i = 2..N-2, between rows j and j + 1 for j = 2..N-2.
    for (Index j = 2; j <= N - 1; ++j)
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = CellGrid::at(N, i, j);
            if (i <= N - 2) {
                openX[c] = 1.0;
                bx[c] = (blurredTarget[c] + blurredTarget[c + 1]) * 0.5;
            }
            if (j <= N - 2) {
                openY[c] = 1.0;
                by[c] = (blurredTarget[c] + blurredTarget[c + S]) * 0.5;
            }
        }
    // Three box passes of half-width r have the variance r (r + 1) of a
    // Gaussian of sigma = sqrt(r (r + 1)); sigma is about N / 8 cells.
    const double sigma = static_cast<double>(N) / 8.0;
    radius = std::max<Index>(1, std::llround(std::sqrt(sigma * sigma + 0.25) - 0.5));
    const Index L = std::max<Index>(0, N - 2);
    sums.assign(static_cast<std::size_t>((L + 1) * S + 1), 0.0);
    weight1d.assign(static_cast<std::size_t>(L), 1.0);
    Field scratch(static_cast<std::size_t>(L), 0.0);
    for (int pass = 0; pass < 3 && L > 0; ++pass) {
        boxPass(scratch.data(), weight1d.data(), L, radius, sums.data());
        weight1d.swap(scratch);
    }
}

SharpGathering::Outcome SharpGathering::apply(Field& density, const Field& target, double h, double dt,
                                              double vg, const SolverOptions& options) {
    Outcome outcome;
    if (!(vg > 0.0) || !(dt > 0.0) || N < 4) return outcome;
    // A black target has no peak to measure against; vg is taken as it is.
    const double kg = targetPeak > 0.0 ? vg / targetPeak : vg;
    const double kl = options.reach > 0.0 ? options.reach * kg : 0.0;
    if (kl > 0.0) outcome.reachSubsteps = runLongRange(density, target, h, dt, kl, options, outcome.capped);
    outcome.localSubsteps = runLocal(density, target, h, dt, kg, options, outcome.capped);
    return outcome;
}

void SharpGathering::formPotential(const Field& density, const Field& target) {
    for (Index j = 2; j <= N - 1; ++j) {
        const Index row = j * S;
        for (Index i = 2; i <= N - 1; ++i) psi[row + i] = density[row + i] - target[row + i];
    }
    boxBlur();
}

void SharpGathering::boxBlur() {
    const Index L = N - 2;
    const Index r = radius;
    // Along the rows: each row of the block through three passes, psi to phi.
    Field& a = phi;
    for (Index j = 2; j <= N - 1; ++j) {
        double* p = psi.data() + j * S + 2;
        double* q = a.data() + j * S + 2;
        boxPass(q, p, L, r, sums.data());
        boxPass(rateRow.data(), q, L, r, sums.data());
        boxPass(q, rateRow.data(), L, r, sums.data());
    }
    // Along the columns, all columns of the block at once: running sums of
    // whole rows (row m of them at sums + m * S), then differences of rows.
    double* P = sums.data();
    auto columnPass = [&](double* out, const double* in) {
        std::fill(P, P + S, 0.0);
        for (Index m = 0; m < L; ++m) {
            const double* src = in + (m + 2) * S;
            const double* before = P + m * S;
            double* now = P + (m + 1) * S;
            for (Index i = 2; i <= N - 1; ++i) now[i] = before[i] + src[i];
        }
        for (Index m = 0; m < L; ++m) {
            const double* high = P + std::min(L, m + r + 1) * S;
            const double* low = P + std::max<Index>(0, m - r) * S;
            double* dst = out + (m + 2) * S;
            for (Index i = 2; i <= N - 1; ++i) dst[i] = high[i] - low[i];
        }
    };
    columnPass(psi.data(), a.data());
    columnPass(a.data(), psi.data());
    columnPass(psi.data(), a.data());
    // Renormalised: the blur of a field equal to 1 on the block is 1.
    for (Index m = 0; m < L; ++m) {
        const double* src = psi.data() + (m + 2) * S;
        double* dst = a.data() + (m + 2) * S;
        const double wj = weight1d[static_cast<std::size_t>(m)];
        for (Index i = 2; i <= N - 1; ++i) dst[i] = src[i] / (weight1d[static_cast<std::size_t>(i - 2)] * wj);
    }
}

int SharpGathering::runLongRange(Field& density, const Field& target, double h, double dt, double kl,
                                 const SolverOptions& options, bool& capped) {
    formPotential(density, target);
    // Face velocities from the potential, zero on faces outside the block;
    // the largest share of its smoke a cell sends out per unit of time.
    const double scale = -kl / h;
    double fastest = 0.0;
    for (Index j = 2; j <= N - 1; ++j) {
        const Index row = j * S;
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = row + i;
            wx[c] = openX[c] * (scale * (phi[c + 1] - phi[c]));
            wy[c] = openY[c] * (scale * (phi[c + S] - phi[c]));
        }
    }
    for (Index j = 2; j <= N - 1; ++j) {
        const Index row = j * S;
        double* out = rateRow.data();
        for (Index i = 2; i <= N - 1; ++i) {
            const Index c = row + i;
            out[i - 2] = std::max(0.0, wx[c]) + std::max(0.0, -wx[c - 1]) + std::max(0.0, wy[c]) +
                         std::max(0.0, -wy[c - S]);
        }
        fastest = std::max(fastest, largest(out, N - 2));
    }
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
    // Each sub-step walks up the rows: the fluxes through the faces of row j
    // and those between it and row j + 1 are formed from the density before
    // row j changes, and those below it were formed before row j - 1 did.
    const double k = dts / h;
    double* d = density.data();
    for (int s = 0; s < steps; ++s) {
        for (Index j = 2; j <= N - 1; ++j) {
            const Index row = j * S;
            for (Index i = 2; i <= N - 1; ++i) {
                const Index c = row + i;
                const double a = wx[c], b = wy[c];
                fx[c] = a * (a > 0.0 ? d[c] : d[c + 1]);
                fy[c] = b * (b > 0.0 ? d[c] : d[c + S]);
            }
            for (Index i = 2; i <= N - 1; ++i) {
                const Index c = row + i;
                d[c] = d[c] - k * ((fx[c] - fx[c - 1]) + (fy[c] - fy[c - S]));
            }
        }
    }
    return steps;
}

int SharpGathering::runLocal(Field& density, const Field& target, double h, double dt, double kg,
                             const SolverOptions& options, bool& capped) {
    const double c0 = kg / (h * h);
    const double limit = options.substepLimit;
    const int cap = std::max(1, options.maxLocalSubsteps);
    double* d = density.data();
    const double* t = target.data();
    double remaining = dt;
    int steps = 0;
    while (steps < cap) {
        // Fluxes (per unit of c0 * dts) through the upper and right face of
        // every cell of the block, and the bound of each cell: the sum over
        // its faces of B_f * (donor density + max(0, psi_c - psi_n)).
        double worst = 0.0;
        for (Index j = 2; j <= N - 1; ++j) {
            const Index row = j * S;
            double* rate = rateRow.data();
            for (Index i = 2; i <= N - 1; ++i) {
                const Index c = row + i;
                const double here = d[c] - t[c];
                const double east = d[c + 1] - t[c + 1], west = d[c - 1] - t[c - 1];
                const double north = d[c + S] - t[c + S], south = d[c - S] - t[c - S];
                // g > 0: psi falls across the face, smoke leaves the lower-index cell.
                const double gE = bx[c] * (here - east), gW = bx[c - 1] * (west - here);
                const double gN = by[c] * (here - north), gS = by[c - S] * (south - here);
                const double dE = gE > 0.0 ? d[c] : d[c + 1], dW = gW > 0.0 ? d[c - 1] : d[c];
                const double dN = gN > 0.0 ? d[c] : d[c + S], dS = gS > 0.0 ? d[c - S] : d[c];
                fx[c] = gE * dE;
                fy[c] = gN * dN;
                rate[i - 2] = (bx[c] * dE + std::max(0.0, gE)) + (bx[c - 1] * dW + std::max(0.0, -gW)) +
                              (by[c] * dN + std::max(0.0, gN)) + (by[c - S] * dS + std::max(0.0, -gS));
            }
            worst = std::max(worst, largest(rate, N - 2));
        }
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
        for (Index j = 2; j <= N - 1; ++j) {
            const Index row = j * S;
            for (Index i = 2; i <= N - 1; ++i) {
                const Index c = row + i;
                d[c] = d[c] - k * ((fx[c] - fx[c - 1]) + (fy[c] - fy[c - S]));
            }
        }
        ++steps;
        remaining -= dts;
        if (last) break;
    }
    return steps;
}

}  // namespace nebrix
