#include "smoke_solver.hpp"

namespace nebrix {

namespace {

// One Gauss-Seidel update of cell (i, j): the in-grid neighbours summed left to
// right in a fixed order, minus the divergence, times one over their count.
// Cells on the ring have fewer neighbours (no pressure gradient across the
// grid's outer edge).
inline double relaxed(const double* p, const double* d, Index n, Index i, Index j) {
    const Index S = n + 2;
    const Index last = n + 1;
    const Index k = i + j * S;
    const double third = 1.0 / 3.0;
    if (i == 0) {
        if (j == 0) return (p[k + S] + p[k + 1] - d[k]) * 0.5;
        if (j == last) return (p[k + 1] + p[k - S] - d[k]) * 0.5;
        return (p[k + S] + p[k - S] + p[k + 1] - d[k]) * third;
    }
    if (i == last) {
        if (j == 0) return (p[k + S] + p[k - 1] - d[k]) * 0.5;
        if (j == last) return (p[k - 1] + p[k - S] - d[k]) * 0.5;
        return (p[k - S] + p[k - 1] + p[k + S] - d[k]) * third;
    }
    if (j == 0) return (p[k - 1] + p[k + S] + p[k + 1] - d[k]) * third;
    if (j == last) return (p[k - S] + p[k + 1] + p[k - 1] - d[k]) * third;
    return (p[k + S] + p[k + 1] + p[k - S] + p[k - 1] - d[k]) * 0.25;
}

}  // namespace

// Divergence times h, 20 in-place Gauss-Seidel sweeps from zero pressure
// (column by column, each column bottom to top: the order is part of the
// result), then the pressure gradient is taken off the faces between cells.
void SmokeSolver::project() {
    const Index n = N;
    const Index last = n + 1;

    for (Index i = 0; i <= last; ++i)
        for (Index j = 0; j <= last; ++j) {
            const Index k = CellGrid::at(n, i, j);
            divergence[k] = (((u[FaceGridU::at(n, i + 1, j)] - u[FaceGridU::at(n, i, j)]) +
                              v[FaceGridV::at(n, i, j + 1)]) -
                             v[FaceGridV::at(n, i, j)]) *
                            h;
            pressure[k] = 0.0;
        }

    for (int sweep = 0; sweep < 20; ++sweep)
        for (Index i = 0; i <= last; ++i)
            for (Index j = 0; j <= last; ++j)
                pressure[CellGrid::at(n, i, j)] =
                    relaxed(pressure.data(), divergence.data(), n, i, j);

    for (Index i = 1; i <= n + 1; ++i)
        for (Index j = 1; j <= n; ++j) {
            double& face = u[FaceGridU::at(n, i, j)];
            face = face - (pressure[CellGrid::at(n, i, j)] - pressure[CellGrid::at(n, i - 1, j)]) / h;
        }

    for (Index i = 1; i <= n; ++i)
        for (Index j = 1; j <= n + 1; ++j) {
            double& face = v[FaceGridV::at(n, i, j)];
            face = face - (pressure[CellGrid::at(n, i, j)] - pressure[CellGrid::at(n, i, j - 1)]) / h;
        }
}

}  // namespace nebrix
