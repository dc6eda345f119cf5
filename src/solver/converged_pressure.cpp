/*
 * Takes the divergence out of a staggered velocity field by solving a singular Poisson system for
 * the pressure. The constructor builds the hierarchy of grids once and sizes the work vectors;
 * project then iterates, with apply as the matrix product and vCycle, through smooth and residual,
 * as the preconditioner. Level 0's b and x carry data into and out of the V-cycle, while previous
 * is both the running iterate and the next call's start. A sweep returns early on a stop request,
 * leaving its output half written, so stopped() is checked before that output is used. These
 * members are shared working storage, so one object can run only one project at a time.
 */
#include "converged_pressure.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

// Sums in four lanes, with the leftovers going to lane 0: for n = 10 the blocks start at 0 and 4,
// and elements 8 and 9 are left over. Regrouping the additions would change the rounding and so
// the last bits of a solve. b must be at least as long as a.
double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    const std::size_t n = a.size();
    std::size_t k = 0;
    for (; k + 3 < n; k += 4)
        for (int lane = 0; lane < 4; ++lane) s[lane] += a[k + lane] * b[k + lane];
    for (; k < n; ++k) s[0] += a[k] * b[k];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// The pressure is defined up to a constant: keeping every vector free of
// the constant keeps the singular system's iteration well posed.
void removeMean(std::vector<double>& a) {
    double sum = 0.0;
    for (double x : a) sum += x;
    const double mean = sum / static_cast<double>(a.size());
    for (double& x : a) x -= mean;
}

}  // namespace

ConvergedPressure::ConvergedPressure(Index W_, Index H_) : N(W_), H(H_) {
    // Level 0 is the cell grid with every edge of weight 1. Each coarser
    // level joins 2 x 2 cells; the edge between two joined cells gets half
    // the sum of the fine edges between them (the Galerkin weight halved,
    // which makes up for the piecewise constant interpolation).
    // A W x H grid's levels halve both sides until neither is above 4.
    const Index M = N + 2, My = H + 2;
    Level fine;
    fine.M = M;
    fine.My = My;
    fine.wx.assign(static_cast<std::size_t>(M * My), 0.0);
    fine.wy.assign(fine.wx.size(), 0.0);
    for (Index j = 0; j < My; ++j)
        for (Index i = 0; i < M; ++i) {
            // Edges that would leave the grid keep weight 0, which is what makes the outer
            // boundary zero gradient.
            if (i + 1 < M) fine.wx[i + j * M] = 1.0;
            if (j + 1 < My) fine.wy[i + j * M] = 1.0;
        }
    levels.push_back(std::move(fine));
    while (std::max(levels.back().M, levels.back().My) > 4) {
        // f refers into levels, so it must not be used after the push_back below, which may move
        // the elements.
        const Level& f = levels.back();
        Level c;
        // Rounding up gives an odd last column or row a block of its own, only one cell thick.
        c.M = (f.M + 1) / 2;
        c.My = (f.My + 1) / 2;
        c.wx.assign(static_cast<std::size_t>(c.M * c.My), 0.0);
        c.wy.assign(c.wx.size(), 0.0);
        for (Index J = 0; J < c.My; ++J)
            for (Index I = 0; I < c.M; ++I) {
                double sx = 0.0, sy = 0.0;
                for (Index t = 0; t < 2; ++t) {
                    const Index fi = 2 * I + 1, fj = 2 * J + t;  // x-edges leaving the block to the right
                    if (fi < f.M && fj < f.My) sx += f.wx[fi + fj * f.M];
                    const Index gi = 2 * I + t, gj = 2 * J + 1;  // y-edges leaving it upwards
                    if (gi < f.M && gj < f.My) sy += f.wy[gi + gj * f.M];
                }
                // Two unit edges give 0.5 * 2 = 1; a block one cell thick has a single edge across
                // its side and gets 0.5.
                c.wx[I + J * c.M] = I + 1 < c.M ? 0.5 * sx : 0.0;
                c.wy[I + J * c.M] = J + 1 < c.My ? 0.5 * sy : 0.0;
            }
        levels.push_back(std::move(c));
    }
    for (Level& l : levels) {
        const std::size_t cells = static_cast<std::size_t>(l.M * l.My);
        l.diagonal.assign(cells, 0.0);
        for (Index j = 0; j < l.My; ++j)
            for (Index i = 0; i < l.M; ++i) {
                const Index c = i + j * l.M;
                // No bounds test is needed here because the last column's wx and the last row's wy
                // are zero. The diagonal equals the sum of the cell's edge weights, so L maps a
                // constant to zero; on level 0 it is 2 in a corner, 3 on a side and 4 inside.
                double s = l.wx[c] + l.wy[c];
                if (i > 0) s += l.wx[c - 1];
                if (j > 0) s += l.wy[c - l.M];
                l.diagonal[c] = s;
            }
        l.x.assign(cells, 0.0);
        l.b.assign(cells, 0.0);
        l.r.assign(cells, 0.0);
    }
    const std::size_t cells = static_cast<std::size_t>(CellGrid::size(N, H));
    previous.assign(cells, 0.0);
    r.assign(cells, 0.0);
    rhs.assign(cells, 0.0);
    z.assign(cells, 0.0);
    p.assign(cells, 0.0);
    q.assign(cells, 0.0);
}

// Gauss-Seidel on L x = b, forward (row by row, left to right) or backward,
// so that a V-cycle with one of each is symmetric.
void ConvergedPressure::smooth(Level& l, bool forward) {
    const Index M = l.M;
    double* x = l.x.data();
    const double* wx = l.wx.data();
    const double* wy = l.wy.data();
    auto relax = [&](Index i, Index j) {
        const Index c = i + j * M;
        if (l.diagonal[c] == 0.0) return;
        // The weight is already zero at the last column and row; the tests keep the index from
        // running past the array. Neighbours relaxed earlier in this sweep are read with their new
        // values.
        double s = l.b[c] + wx[c] * (i + 1 < M ? x[c + 1] : 0.0) + wy[c] * (j + 1 < l.My ? x[c + M] : 0.0);
        if (i > 0) s += wx[c - 1] * x[c - 1];
        if (j > 0) s += wy[c - M] * x[c - M];
        x[c] = s / l.diagonal[c];
    };
    if (forward) {
        for (Index j = 0; j < l.My; ++j) {
            if (stopped()) return;
            for (Index i = 0; i < M; ++i) relax(i, j);
        }
    } else {
        for (Index j = l.My - 1; j >= 0; --j) {
            if (stopped()) return;
            for (Index i = M - 1; i >= 0; --i) relax(i, j);
        }
    }
}

void ConvergedPressure::residual(Level& l) {
    const Index M = l.M;
    const double* x = l.x.data();
    for (Index j = 0; j < l.My; ++j) {
        if (stopped()) return;
        for (Index i = 0; i < M; ++i) {
            const Index c = i + j * M;
            double s = l.diagonal[c] * x[c];
            if (i + 1 < M) s -= l.wx[c] * x[c + 1];
            if (j + 1 < l.My) s -= l.wy[c] * x[c + M];
            if (i > 0) s -= l.wx[c - 1] * x[c - 1];
            if (j > 0) s -= l.wy[c - M] * x[c - M];
            l.r[c] = l.b[c] - s;
        }
    }
}

// x on this level from b, starting from zero.
void ConvergedPressure::vCycle(std::size_t k) {
    Level& l = levels[k];
    std::fill(l.x.begin(), l.x.end(), 0.0);
    if (k + 1 == levels.size()) {
        // An even number of alternating sweeps, ending backward, keeps the coarsest solve
        // symmetric as well.
        for (int s = 0; s < 20; ++s) smooth(l, s % 2 == 0);
        return;
    }
    smooth(l, true);
    residual(l);
    if (stopped()) return;
    Level& c = levels[k + 1];
    std::fill(c.b.begin(), c.b.end(), 0.0);
    // Each coarse cell receives the sum of its block's residuals: fine cell (5, 2) adds to coarse
    // cell (2, 1). The correction below is copied back along the same map, so the two transfers
    // are transposes and the cycle stays symmetric, as conjugate gradients require.
    for (Index j = 0; j < l.My; ++j)
        for (Index i = 0; i < l.M; ++i) c.b[(i / 2) + (j / 2) * c.M] += l.r[i + j * l.M];
    vCycle(k + 1);
    if (stopped()) return;
    for (Index j = 0; j < l.My; ++j)
        for (Index i = 0; i < l.M; ++i) l.x[i + j * l.M] += c.x[(i / 2) + (j / 2) * c.M];
    smooth(l, false);
}

// Leaves out wx and wy because they are 1 on level 0; other weights there would have to be brought
// in here too.
void ConvergedPressure::apply(const Field& x, Field& y) const {
    const Level& l = levels[0];
    const Index M = l.M;
    for (Index j = 0; j < l.My; ++j) {
        if (stopped()) return;
        for (Index i = 0; i < M; ++i) {
            const Index c = i + j * M;
            double s = l.diagonal[c] * x[c];
            if (i + 1 < M) s -= x[c + 1];
            if (j + 1 < l.My) s -= x[c + M];
            if (i > 0) s -= x[c - 1];
            if (j > 0) s -= x[c - M];
            y[c] = s;
        }
    }
}

ConvergedPressure::Outcome ConvergedPressure::project(Field& u, Field& v, Field& pressure, Field& divergence,
                                                      double h, const SolverOptions& options,
                                                      const volatile std::sig_atomic_t* stop) {
    // The initializer stores stop in stop_ and binds into to that member, so every way out of
    // project clears the pointer.
    struct Watch {
        const volatile std::sig_atomic_t*& into;
        ~Watch() { into = nullptr; }
    } watch{stop_ = stop};
    const Index n = N;  // cells per row
    const Index m = H;
    const Index S = n + 2;
    const Index U = n + 3;
    Outcome outcome;
    // The divergence as the literal projection forms it; the equation is
    // L p = -d, whose right-hand side must be free of the constant.
    for (Index j = 0; j <= m + 1; ++j)
        for (Index i = 0; i <= n + 1; ++i)
            divergence[i + j * S] =
                (((u[(i + 1) + j * U] - u[i + j * U]) + v[i + (j + 1) * S]) - v[i + j * S]) * h;
    Field& b = levels[0].b;  // the right-hand side, kept apart from the V-cycle's own
    for (std::size_t k = 0; k < rhs.size(); ++k) rhs[k] = -divergence[k];
    removeMean(rhs);
    const double norm = std::sqrt(dot(rhs, rhs));
    Field& x = previous;
    // A zero right-hand side is solved by zero pressure and would make the division by norm fail;
    // clearing x also keeps non-finite values out of the next start.
    if (norm == 0.0 || !std::isfinite(norm)) {
        std::fill(x.begin(), x.end(), 0.0);
    } else {
        apply(x, q);
        for (std::size_t k = 0; k < r.size(); ++k) r[k] = rhs[k] - q[k];
        double rr = dot(r, r);
        // Measured against the right-hand side, not the first residual, so a good start saves
        // iterations, down to none.
        const double goal = options.pressureTolerance * norm;
        double rz = 0.0;
        int it = 0;
        while (std::sqrt(rr) > goal && it < options.maxPressureIterations) {
            if (stopped()) return outcome;
            b = r;
            vCycle(0);
            if (stopped()) return outcome;
            z = levels[0].x;
            removeMean(z);
            const double rzNew = dot(r, z);
            if (stopped()) return outcome;
            if (it == 0) p = z;
            else {
                // rz is still zero in the first iteration, hence the separate case above.
                const double beta = rzNew / rz;
                for (std::size_t k = 0; k < p.size(); ++k) p[k] = z[k] + beta * p[k];
            }
            rz = rzNew;
            apply(p, q);
            if (stopped()) return outcome;
            const double pq = dot(p, q);
            // Written negated so that a NaN also ends the loop, before the division; x and rr then
            // still belong together.
            if (!(pq > 0.0)) break;
            const double alpha = rz / pq;
            for (std::size_t k = 0; k < x.size(); ++k) {
                x[k] += alpha * p[k];
                r[k] -= alpha * q[k];
            }
            rr = dot(r, r);
            ++it;
        }
        outcome.iterations = it;
        outcome.relativeResidual = std::sqrt(rr) / norm;
        outcome.converged = std::sqrt(rr) <= goal;
    }
    pressure = x;
    const double* P = x.data();
    // Only faces between two cells of columns 0 to n + 1 change. With h = 0.1 and pressures 0.2
    // and 0.3, the face loses 1. The division by h matches the factor h in the divergence, so an
    // exact solution cancels it in the inner cells.
    for (Index j = 1; j <= m; ++j)
        for (Index i = 1; i <= n + 1; ++i) u[i + j * U] = u[i + j * U] - (P[i + j * S] - P[(i - 1) + j * S]) / h;
    for (Index j = 1; j <= m + 1; ++j)
        for (Index i = 1; i <= n; ++i) v[i + j * S] = v[i + j * S] - (P[i + j * S] - P[i + (j - 1) * S]) / h;
    return outcome;
}

// A constant offset in start does no harm: L ignores it, and it shows in the stored pressure but
// not in the gradient.
bool ConvergedPressure::setStart(const Field& start) {
    if (start.size() != previous.size()) return false;
    previous = start;
    return true;
}

}  // namespace nebrix
