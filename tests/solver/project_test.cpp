/*
 * Checks the pressure projection on small grids, mostly by exact equality. A projection turns face
 * velocities into a divergence per cell, relaxes a pressure against it and subtracts the
 * pressure's gradient from the inner faces. The tests set the velocities directly, project, then
 * read back the solver's public fields. The sweeps are repeated here in plain form from the
 * solver's own divergence, so a mismatch there points at the pressure, not at the divergence.
 */
#include <gtest/gtest.h>

#include <random>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

TEST(Project, ZeroAndUniformFlowsPassUnchanged) {
    const int N = 5;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
    s.project();
    for (double x : s.u) EXPECT_EQ(x, 0.0);
    for (double x : s.pressure) EXPECT_EQ(x, 0.0);

    std::fill(s.u.begin(), s.u.end(), 1.25);
    s.project();
    for (double x : s.u) EXPECT_EQ(x, 1.25);
    for (double x : s.v) EXPECT_EQ(x, 0.0);
    for (double x : s.divergence) EXPECT_EQ(x, 0.0);
}

TEST(Project, DivergenceIncludesTheRingAndItsOuterFaces) {
    const int N = 2;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
    faceU(s.u, N, 0, 0) = 2.0;   // outer side of ring cell (0, 0)
    faceV(s.v, N, 3, 4) = 3.0;   // top of ring cell (3, 3)
    s.project();
    // Divergence is the face difference times the cell width, here 0.5: (0 - 2) * 0.5 = -1 for the
    // first cell and (3 - 0) * 0.5 = 1.5 for the other.
    EXPECT_EQ(cell(s.divergence, N, 0, 0), -2.0 * 0.5);
    EXPECT_EQ(cell(s.divergence, N, 3, 3), 3.0 * 0.5);
    // Outer faces are read but never corrected.
    EXPECT_EQ(faceU(s.u, N, 0, 0), 2.0);
    EXPECT_EQ(faceV(s.v, N, 3, 4), 3.0);
}

// Twenty Gauss-Seidel sweeps written from the neighbour table: the cell's
// in-grid neighbours in a fixed order, one over their count.
std::vector<double> tableSweeps(const std::vector<double>& d, int N) {
    const int S = N + 2, last = N + 1;
    std::vector<double> p(d.size(), 0.0);
    auto P = [&](int i, int j) { return p[i + j * S]; };
    // Values are updated in place with j running fastest, so a cell sees this sweep's values at i
    // - 1 and j - 1 and the previous sweep's at i + 1 and j + 1. Swapping the loops changes the
    // result.
    for (int sweep = 0; sweep < 20; ++sweep)
        for (int i = 0; i <= last; ++i)
            for (int j = 0; j <= last; ++j) {
                const double dd = d[i + j * S];
                double r;
                // Corners come first because the edge conditions hold there too. The order of the
                // terms matters as well: the comparison is exact, and another order may round
                // differently.
                if (i == 0 && j == 0) r = (P(0, 1) + P(1, 0) - dd) * 0.5;
                else if (i == 0 && j == last) r = (P(1, last) + P(0, N) - dd) * 0.5;
                else if (i == last && j == 0) r = (P(last, 1) + P(N, 0) - dd) * 0.5;
                else if (i == last && j == last) r = (P(N, last) + P(last, N) - dd) * 0.5;
                else if (i == 0) r = (P(0, j + 1) + P(0, j - 1) + P(1, j) - dd) * (1.0 / 3.0);
                else if (j == 0) r = (P(i - 1, 0) + P(i, 1) + P(i + 1, 0) - dd) * (1.0 / 3.0);
                else if (i == last) r = (P(last, j - 1) + P(N, j) + P(last, j + 1) - dd) * (1.0 / 3.0);
                else if (j == last) r = (P(i, N) + P(i + 1, last) + P(i - 1, last) - dd) * (1.0 / 3.0);
                else r = (P(i, j + 1) + P(i + 1, j) + P(i, j - 1) + P(i - 1, j) - dd) * 0.25;
                p[i + j * S] = r;
            }
    return p;
}

TEST(Project, PressureFollowsTheNeighbourTableAndFacesFollowItsGradient) {
    for (int N : {0, 1, 2, 5, 9}) {
        SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
        std::mt19937 gen(N + 11);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (double& x : s.u) x = dist(gen);
        for (double& x : s.v) x = dist(gen);
        const auto u0 = s.u, v0 = s.v;
        s.project();
        EXPECT_EQ(s.pressure, tableSweeps(s.divergence, N)) << N;
        for (int j = 0; j <= N + 1; ++j)
            for (int i = 0; i <= N + 2; ++i) {
                const auto k = FaceGridU::at(N, i, j);
                // Face i lies between cells i - 1 and i, so faces 0 and N + 2 have a cell on one
                // side only. The faces of ring rows 0 and N + 1 keep their values too. With N = 0
                // no face is corrected.
                if (i >= 1 && i <= N + 1 && j >= 1 && j <= N)
                    EXPECT_EQ(s.u[k], u0[k] - (cell(s.pressure, N, i, j) - cell(s.pressure, N, i - 1, j)) / s.h);
                else
                    EXPECT_EQ(s.u[k], u0[k]);
                // The v faces reuse the loop with the indices swapped, j being the column and i
                // the row.
                const auto kv = FaceGridV::at(N, j, i);
                if (j >= 1 && j <= N && i >= 1 && i <= N + 1)
                    EXPECT_EQ(s.v[kv], v0[kv] - (cell(s.pressure, N, j, i) - cell(s.pressure, N, j, i - 1)) / s.h);
                else
                    EXPECT_EQ(s.v[kv], v0[kv]);
            }
    }
}

TEST(Project, ReducesDivergence) {
    const int N = 16;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
    faceU(s.u, N, 8, 8) = 1.0;
    s.project();
    // The lone face gives cells (7, 8) and (8, 8) divergences of h and -h, so the limit below,
    // half of 2h, is the largest divergence before the projection.
    double before = 2.0 * s.h, after = 0.0;
    for (int i = 1; i <= N; ++i)
        for (int j = 1; j <= N; ++j)
            after = std::max(after, std::fabs(((faceU(s.u, N, i + 1, j) - faceU(s.u, N, i, j)) +
                                               faceV(s.v, N, i, j + 1) - faceV(s.v, N, i, j)) * s.h));
    EXPECT_LT(after, before * 0.5);
}

}  // namespace
}  // namespace nebrix::test
