#include <algorithm>

#include "row_kernels.hpp"
#include "smoke_solver.hpp"

namespace nebrix {

// The Gauss-Seidel sweeps visit column by column, each column bottom to top,
// in place. Cell (i, j) then reads this sweep's values of its left and lower
// neighbours and the previous sweep's values of its right and upper ones, so
// all cells of one anti-diagonal i + j = t depend only on diagonals t - 1 (this
// sweep) and t + 1 (previous sweep), never on each other: a sweep may relax
// diagonal after diagonal, each one as a vector, and every cell still sees the
// same operands in the same order. The pressure and divergence are therefore
// kept in a private layout with each diagonal contiguous; element (i, t - i)
// lies at diagonalBase[t + 1] + i.
//
// Sweep s + 1 may relax diagonal t as soon as sweep s has relaxed diagonal
// t + 1, so all twenty sweeps run in one pass, two diagonals apart, over data
// that stays in cache; with several threads each takes a run of consecutive
// sweeps and follows the thread of the sweeps before it.

namespace {

constexpr int kSweeps = 20;

struct DiagonalGrid {
    const RowKernels& kernels;
    double* p;
    const double* d;
    const Index* base;  // base[t + 1] for t = -1 .. 2N + 3
    Index last;         // N + 1

    Index count() const { return 2 * last + 1; }

    // One diagonal of one sweep. The neighbours in the order the relaxation
    // adds them: up (i, j+1) and right (i+1, j) lie on diagonal t + 1, down
    // (i, j-1) and left (i-1, j) on diagonal t - 1.
    void relax(Index t) const {
        double* cur = p + base[t + 1];
        const double* dc = d + base[t + 1];
        const double* up = p + base[t + 2];
        const double* down = p + base[t];
        const double third = 1.0 / 3.0;

        // The interior first: its vectors may run over the ring cells at
        // either end of the diagonal, which are set after it.
        const Index first = std::max<Index>(1, t - last + 1);
        const Index final = std::min<Index>(last - 1, t - 1);
        if (first <= final) kernels.relax(cur, up, down, dc, first, final);
        if (t <= last) {  // column 0, cell (0, t)
            if (t == 0) cur[0] = (up[0] + up[1] - dc[0]) * 0.5;
            else if (t == last) cur[0] = (up[1] + down[0] - dc[0]) * 0.5;
            else cur[0] = (up[0] + down[0] + up[1] - dc[0]) * third;
        }
        if (t >= last) {  // column N+1, cell (N+1, t - N - 1)
            if (t == last) cur[last] = (up[last] + down[last - 1] - dc[last]) * 0.5;
            else if (t == 2 * last) cur[last] = (down[last - 1] + down[last] - dc[last]) * 0.5;
            else cur[last] = (down[last] + down[last - 1] + up[last] - dc[last]) * third;
        }
        if (t >= 1 && t <= last - 1)  // row 0, cell (t, 0)
            cur[t] = (down[t - 1] + up[t] + up[t + 1] - dc[t]) * third;
        if (t >= last + 1 && t <= 2 * last - 1) {  // row N+1, cell (t - N - 1, N + 1)
            const Index i = t - last;
            cur[i] = (down[i] + up[i + 1] + down[i - 1] - dc[i]) * third;
        }
    }
};

}  // namespace

// Rows j0..j1 of a row-major array to the diagonal layout and back, a few
// rows at a time: each diagonal then takes a short contiguous run from each
// row, and every row is walked one element per diagonal.
constexpr Index kTileRows = 8;

// Element (i, j) lies in rows at j * S + i = j * (S - 1) + t with t = i + j,
// and in the diagonals at diagonalBase[t + 1] + i. Within a tile of rows, a
// diagonal t takes one element from every row whose cell (t - j, j) exists;
// for t = j1 .. j0 + N + 1 every row of a full tile has one.
template <bool toDiagonals, class Rows, class Diagonals>
static void transposeTile(Rows* rows, Diagonals* diagonals, const Index* base, Index last, Index j0, Index j1) {
    const Index S = last + 1;
    auto move = [&](Index t, Index j) {
        auto& cell = rows[j * (S - 1) + t];
        auto& element = diagonals[base[t + 1] + t - j];
        if constexpr (toDiagonals) element = cell;
        else cell = element;
    };
    auto partial = [&](Index t) {
        for (Index j = std::max(j0, t - last); j <= std::min(j1, t); ++j) move(t, j);
    };
    if (j1 - j0 + 1 != kTileRows || j1 > j0 + last) {
        for (Index t = j0; t <= j1 + last; ++t) partial(t);
        return;
    }
    for (Index t = j0; t < j1; ++t) partial(t);
    Rows* tileRows[kTileRows];
    for (Index m = 0; m < kTileRows; ++m) tileRows[m] = rows + (j0 + m) * (S - 1);
    for (Index t = j1; t <= j0 + last; ++t) {
        Diagonals* diagonal = diagonals + base[t + 1] + t - j0;
        for (Index m = 0; m < kTileRows; ++m) {
            if constexpr (toDiagonals) diagonal[-m] = tileRows[m][t];
            else tileRows[m][t] = diagonal[-m];
        }
    }
    for (Index t = j0 + last + 1; t <= j1 + last; ++t) partial(t);
}

void SmokeSolver::rowsToDiagonals(const double* rows, double* diagonals, Index j0, Index j1) const {
    transposeTile<true>(rows, diagonals, diagonalBase.data(), Index{N} + 1, j0, j1);
}

void SmokeSolver::diagonalsToRows(const double* diagonals, double* rows, Index j0, Index j1) const {
    transposeTile<false>(rows, diagonals, diagonalBase.data(), Index{N} + 1, j0, j1);
}

void SmokeSolver::project() {
    const Index n = N;
    const Index last = n + 1;
    const Index S = n + 2;
    const Index U = n + 3;
    const RowKernels& kernels = rowKernels();
    double* P = alignedOrigin(pressureDiagonals);
    double* D = alignedOrigin(divergenceDiagonals);

    // Divergence, row-major for the member and diagonal by diagonal for the
    // sweeps; the pressure starts from zero.
    forRows(0, last, [&](Index j0, Index j1, int) {
        for (Index a = j0; a <= j1; a += kTileRows) {
            const Index b = std::min(j1, a + kTileRows - 1);
            for (Index j = a; j <= b; ++j) {
                const double* vRow = v.data() + j * S;
                kernels.divergence(divergence.data() + j * S, u.data() + j * U, vRow, vRow + S, S, h);
            }
            rowsToDiagonals(divergence.data(), D, a, b);
        }
        // Padding included: lanes beyond a diagonal's cells are relaxed too.
        const Index total = static_cast<Index>(pressureDiagonals.size());
        const Index from = total * j0 / S, to = total * (j1 + 1) / S;
        std::fill(pressureDiagonals.begin() + from, pressureDiagonals.begin() + to, 0.0);
    });

    const DiagonalGrid grid{kernels, P, D, diagonalBase.data(), last};
    const int groups = std::min(team.size(), kSweeps);
    progress.reset();
    team.run(groups, [&](int group, int) {
        const int first = kSweeps * group / groups;
        const int end = kSweeps * (group + 1) / groups;
        const int before = kSweeps * (group - 1) / groups;  // first sweep of the group before
        const Index steps = grid.count() + 2 * (end - first - 1);
        const Index stepsBefore = grid.count() + 2 * (first - 1 - before);
        for (Index T = 0; T < steps; ++T) {
            if (group > 0 && T < grid.count()) {
                // Sweep `first` relaxes diagonal T next: the group before must
                // have relaxed diagonal T + 1 in its last sweep.
                const Index t = std::min(T + 1, grid.count() - 1);
                progress.awaitSteps(group - 1, std::min(t + 2 * (first - 1 - before) + 1, stepsBefore));
            }
            for (int s = first; s < end; ++s) {
                const Index t = T - 2 * (s - first);
                if (t >= 0 && t < grid.count()) grid.relax(t);
            }
            progress.publish(group, T + 1);
        }
    });

    // The pressure back to rows, and the gradient taken off the faces while
    // those rows are at hand. A v face reads the row below, which for a
    // thread's first row another thread writes: that one row is read from the
    // diagonals instead.
    forRows(0, last, [&](Index j0, Index j1, int part) {
        for (Index a = j0; a <= j1; a += kTileRows) {
            const Index b = std::min(j1, a + kTileRows - 1);
            diagonalsToRows(P, pressure.data(), a, b);
            for (Index j = std::max<Index>(a, 1); j <= b; ++j) {
                const double* pRow = pressure.data() + j * S;
                const double* below = pRow - S;
                if (j == j0) {
                    double* row = rowBuffers[part].data();
                    for (Index i = 0; i <= last; ++i) row[i] = P[diagonalBase[i + j] + i];
                    below = row;
                }
                if (j <= n) kernels.gradient(u.data() + j * U, pRow, pRow - 1, 1, n + 1, h);
                if (n >= 1) kernels.gradient(v.data() + j * S, pRow, below, 1, n, h);
            }
        }
    });
}

}  // namespace nebrix
