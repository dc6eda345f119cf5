/*
 * Checks which faces and cells advectVelocity and advectDensity change, and what they give for
 * fields simple enough to work out by hand. The tests write straight into the solver's u, v and
 * density arrays, run a stage, and compare the result with copies taken beforehand or with a
 * closed formula. Passing true selects the first-order scheme and false the limited one.
 */
#include <gtest/gtest.h>

#include <random>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

void randomise(std::vector<double>& a, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (double& x : a) x = dist(gen);
}

TEST(Advection, UpdateRangesLeaveTheOuterLayersAlone) {
    // Up to N = 2 the ranges below are empty, so nothing may change. N = 3 is the smallest grid
    // with an update: density cell (2,2), and two faces each for u and v.
    for (int N : {0, 1, 2, 3, 4, 7}) {
        for (bool firstOrder : {true, false}) {
            SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
            randomise(s.u, 1);
            randomise(s.v, 2);
            randomise(s.density, 3);
            const auto u0 = s.u, v0 = s.v, d0 = s.density;
            s.advectVelocity(firstOrder);
            s.advectDensity(firstOrder);
            for (int j = 0; j <= N + 1; ++j)
                for (int i = 0; i <= N + 2; ++i) {
                    const bool inside = i >= 2 && i <= N && j >= 2 && j <= N - 1;
                    const auto k = FaceGridU::at(N, i, j);
                    // The test demands a change inside as well as none outside, so it relies on
                    // the random fields giving a nonzero update at each inner face.
                    EXPECT_EQ(s.u[k] != u0[k], inside) << "N " << N << " u " << i << "," << j;
                    // The v grid has its extra layer along the rows, so the loop variables swap
                    // roles: i, which runs to N + 2, serves as the face row here.
                    const auto kv = FaceGridV::at(N, j, i);  // column j, face row i
                    const bool insideV = j >= 2 && j <= N - 1 && i >= 2 && i <= N;
                    EXPECT_EQ(s.v[kv] != v0[kv], insideV) << "N " << N << " v " << j << "," << i;
                }
            for (int j = 0; j <= N + 1; ++j)
                for (int i = 0; i <= N + 1; ++i) {
                    const bool inside = i >= 2 && i <= N - 1 && j >= 2 && j <= N - 1;
                    const auto k = CellGrid::at(N, i, j);
                    EXPECT_EQ(s.density[k] != d0[k], inside) << "N " << N << " d " << i << "," << j;
                }
        }
    }
}

TEST(Advection, CellVelocitiesAreFaceMeansOfTheInterior) {
    const int N = 3;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blank(N), blank(N));
    randomise(s.u, 4);
    randomise(s.v, 5);
    // The means must come from the faces as they were before the step, and advectVelocity
    // overwrites u and v, hence the copies.
    const auto u0 = s.u, v0 = s.v;
    s.advectVelocity(false);
    for (int i = 0; i <= N + 1; ++i)
        for (int j = 0; j <= N + 1; ++j) {
            const bool interior = i >= 1 && i <= N && j >= 1 && j <= N;
            EXPECT_EQ(s.cellU[CellGrid::at(N, i, j)],
                      interior ? (u0[FaceGridU::at(N, i + 1, j)] + u0[FaceGridU::at(N, i, j)]) * 0.5 : 0.0);
            EXPECT_EQ(s.cellV[CellGrid::at(N, i, j)],
                      interior ? (v0[FaceGridV::at(N, i, j + 1)] + v0[FaceGridV::at(N, i, j)]) * 0.5 : 0.0);
        }
}

TEST(Advection, UniformVelocityIsKeptAndZeroVelocityMovesNothingFirstOrder) {
    const int N = 6;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.01, blobImage(N), blank(N));
    std::fill(s.u.begin(), s.u.end(), 0.3);
    std::fill(s.v.begin(), s.v.end(), -0.2);
    s.advectVelocity(false);
    for (double x : s.u) EXPECT_EQ(x, 0.3);
    for (double x : s.v) EXPECT_EQ(x, -0.2);

    SmokeSolver still(N, 1, 1, 0, 1.0, 0.01, blobImage(N), blank(N));
    const auto d0 = still.density;
    still.advectDensity(true);
    EXPECT_EQ(still.density, d0);
}

TEST(Advection, CurvedMonotoneDensityMovesWithZeroVelocityWhenLimited) {
    const int N = 5;  // h = 0.2, dt = 0.1
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.1, blank(N), blank(N));
    const double byColumn[] = {0, 1, 3, 6, 10, 15, 21};
    for (int j = 0; j <= N + 1; ++j)
        for (int i = 0; i <= N + 1; ++i) cell(s.density, N, i, j) = byColumn[i];
    s.advectDensity(false);
    for (int j = 0; j <= N + 1; ++j)
        for (int i = 0; i <= N + 1; ++i) {
            double expected = byColumn[i];
            // Columns 2 to 4 each drop by 0.5, which is dt / h = 0.5 times the second difference
            // of 1. For column 3 that difference is (10 - 6) - (6 - 3) = 1, so 6 becomes 5.5.
            if (j >= 2 && j <= 4 && i >= 2 && i <= 4) expected = (i == 2 ? 2.5 : i == 3 ? 5.5 : 9.5);
            EXPECT_DOUBLE_EQ(cell(s.density, N, i, j), expected) << i << "," << j;
        }
}

TEST(Advection, UniformDensityChangesByTheCellsNetOutflow) {
    const int N = 6;
    const double d = 0.8, dt = 0.01;
    SmokeSolver s(N, 1, 1, 0, 1.0, dt, blank(N), blank(N));
    std::fill(s.density.begin(), s.density.end(), d);
    randomise(s.u, 6);
    randomise(s.v, 7);
    for (bool firstOrder : {true, false}) {
        // The previous pass changed the density, so it is made uniform again; the velocities stay
        // the same for both schemes.
        std::fill(s.density.begin(), s.density.end(), d);
        s.advectDensity(firstOrder);
        for (int i = 2; i <= N - 1; ++i)
            for (int j = 2; j <= N - 1; ++j) {
                // With one density on both sides of a face, the order of the scheme makes no
                // difference and only the velocity differences count. Positive outflow lowers the
                // density.
                const double outflow = (faceU(s.u, N, i + 1, j) - faceU(s.u, N, i, j)) +
                                       (faceV(s.v, N, i, j + 1) - faceV(s.v, N, i, j));
                EXPECT_NEAR(cell(s.density, N, i, j), d - d * dt / s.h * outflow, 1e-14);
            }
    }
}

}  // namespace
}  // namespace nebrix::test
