/*
 * Checks which cells the gathering changes, when it leaves the density alone, and its exact
 * arithmetic on one cell. The stage works on the difference D = density - target in two passes and
 * adds the result, scaled by vg, to the density.
 */
#include <gtest/gtest.h>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

TEST(Gathering, ChangesOnlyCellsTwoAwayFromTheRing) {
    for (int N : {0, 1, 2, 3, 4, 8}) {
        SmokeSolver s(N, 1, 1, 0.5, 1.0, 0.01, blobImage(N), barImage(N));
        for (std::size_t k = 0; k < s.density.size(); ++k) s.density[k] = 0.1 + 0.01 * (k % 13);
        const auto d0 = s.density, t0 = s.target, bt0 = s.blurredTarget;
        s.applyGathering();
        for (int j = 0; j <= N + 1; ++j)
            for (int i = 0; i <= N + 1; ++i) {
                // The ring is index 0 and N + 1, and the cells next to it are left alone too: N =
                // 2 visits none, N = 4 visits 2 and 3 each way, four cells.
                const bool visited = i >= 2 && i <= N - 1 && j >= 2 && j <= N - 1;
                const auto k = CellGrid::at(N, i, j);
                EXPECT_EQ(s.density[k] != d0[k], visited) << "N " << N << " " << i << "," << j;
            }
        EXPECT_EQ(s.target, t0);
        EXPECT_EQ(s.blurredTarget, bt0);
    }
}

TEST(Gathering, NoChangeWhenDensityMeetsTargetOrWeightIsZero) {
    const int N = 8;
    SmokeSolver same(N, 1, 1, 3.0, 1.0, 0.01, blobImage(N), blobImage(N));
    // Copying makes the difference exactly zero; the constructor rescales the density, which can
    // round even for equal pictures.
    same.density = same.target;
    const auto d0 = same.density;
    same.applyGathering();
    EXPECT_EQ(same.density, d0);

    SmokeSolver off(N, 1, 1, 0.0, 1.0, 0.01, blobImage(N), barImage(N));
    const auto d1 = off.density;
    off.applyGathering();
    EXPECT_EQ(off.density, d1);
}

// N = 3 visits only cell (2, 2): both passes written out by hand from the
// face values of the difference.
TEST(Gathering, SingleCellByHand) {
    const int N = 3, S = 5;
    SmokeSolver s(N, 1, 1, 0.7, 1.0, 0.02, blobImage(N), barImage(N));
    for (std::size_t k = 0; k < s.density.size(); ++k) s.density[k] = 0.05 * ((k * 7) % 9);
    for (std::size_t k = 0; k < s.target.size(); ++k) s.target[k] = 0.04 * ((k * 5) % 11);
    for (std::size_t k = 0; k < s.blurredTarget.size(); ++k) s.blurredTarget[k] = 0.5 + 0.03 * (k % 7);
    std::vector<double> D(s.density.size());
    for (std::size_t k = 0; k < D.size(); ++k) D[k] = s.density[k] - s.target[k];
    const auto& B = s.blurredTarget;
    const double invH = 1.0 / s.h, dt = s.dt;
    const int k = 2 + 2 * S;
    // Slope of D times the mean of B at the face. Here k = 12, D falls from 0.25 to -0.05 and B
    // averages 0.635, so with h = 1/3 this is about -0.57.
    const double left = ((D[k] - D[k - 1]) * invH) * ((B[k - 1] + B[k]) * 0.5);
    const double right = ((D[k + 1] - D[k]) * invH) * ((B[k] + B[k + 1]) * 0.5);
    const double lower = ((D[k] - D[k - S]) * invH) * ((B[k - S] + B[k]) * 0.5);
    const double upper = ((D[k + S] - D[k]) * invH) * ((B[k] + B[k + S]) * 0.5);

    const double fy1 = s.fluxY(D, lower, upper, 2, 2, false);
    const double fx1 = s.fluxX(D, left, right, 2, 2, true, false);
    const double t = D[k] + ((fx1 + fy1) * dt) * invH;
    std::vector<double> first = D;
    // Only this cell is updated; its neighbours in first still hold D, which the second pass
    // reads.
    first[k] = (s.density[k] * B[k]) * t;
    // The second pass takes its cell values from first but keeps the face values computed from D.
    const double fy2 = s.fluxY(first, lower, upper, 2, 2, false);
    const double fx2 = s.fluxX(first, left, right, 2, 2, true, false);
    const double expected = s.density[k] + (first[k] + ((fx2 + fy2) * dt) * invH) * s.vg;

    // Called last, because it overwrites the density that expected is built from.
    s.applyGathering();
    EXPECT_EQ(s.density[k], expected);
}

}  // namespace
}  // namespace nebrix::test
