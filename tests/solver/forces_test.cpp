/*
 * Checks the driving force and the attenuation one at a time: each case fills a solver's arrays,
 * calls the stage and reads the faces. Strengths come from the constructor, which takes vf, vd,
 * vg, sigma and dt after N. Comparisons are exact, so even reordered arithmetic in a stage can
 * fail them.
 */
#include <gtest/gtest.h>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

TEST(DrivingForce, TwoByTwoExample) {
    const int N = 2;
    SmokeSolver s(N, 1, 0, 0, 1.0, 0.1, blank(N), blank(N));
    std::fill(s.blurredTarget.begin(), s.blurredTarget.end(), 1.0);
    std::fill(s.blurredDensity.begin(), s.blurredDensity.end(), 1.0);
    cell(s.blurredTarget, N, 0, 1) = 0.5;  // P of u face (1, 1)
    cell(s.blurredTarget, N, 1, 1) = 1.5;  // Q of u face (1, 1), P of u face (2, 1)
    cell(s.blurredTarget, N, 2, 1) = 0.5;  // Q of u face (2, 1)
    s.applyDrivingForce();
    // With h = 1/2 the slope is (1.5 - 0.5) / h = 2, and both blurred fields average 1 at this
    // face, so vf * dt * 2 = 0.2. The next face drops by the same amount.
    EXPECT_EQ(faceU(s.u, N, 1, 1), 0.2);
    EXPECT_EQ(faceU(s.u, N, 2, 1), -0.2);
}

TEST(DrivingForce, TouchesOnlyTheFacesBetweenCellsOfTheDomainEdge) {
    const int N = 1;
    SmokeSolver s(N, 3, 0, 0, 1.0, 0.1, blank(N), blank(N));
    // Neighbours differ by 1 along a row and 3 along a column, so a face still at zero was
    // skipped, not balanced.
    for (std::size_t k = 0; k < s.blurredTarget.size(); ++k) s.blurredTarget[k] = 0.5 + k;
    std::fill(s.blurredDensity.begin(), s.blurredDensity.end(), 2.0);
    s.applyDrivingForce();
    for (int j = 0; j <= N + 1; ++j)
        for (int i = 0; i <= N + 2; ++i) {
            const bool driven = j == 1 && (i == 1 || i == 2);
            EXPECT_EQ(faceU(s.u, N, i, j) != 0.0, driven) << "u " << i << "," << j;
            EXPECT_EQ(faceV(s.v, N, j, i) != 0.0, driven) << "v " << j << "," << i;
        }
}

TEST(DrivingForce, NothingMovesWithoutWeightOrGradient) {
    const int N = 6;
    SmokeSolver zeroWeight(N, 0, 0, 0, 1.0, 0.1, blobImage(N), barImage(N));
    zeroWeight.blur(false);
    zeroWeight.applyDrivingForce();
    for (double x : zeroWeight.u) EXPECT_EQ(x, 0.0);
    for (double x : zeroWeight.v) EXPECT_EQ(x, 0.0);

    SmokeSolver flat(N, 5, 0, 0, 1.0, 0.1, blobImage(N), barImage(N));
    // A level target has no slope, so even vf = 5 adds nothing.
    std::fill(flat.blurredTarget.begin(), flat.blurredTarget.end(), 0.7);
    flat.blur(false);
    flat.applyDrivingForce();
    for (double x : flat.u) EXPECT_EQ(x, 0.0);
}

TEST(AttenuateMomentum, ScalesEveryFaceIncludingTheOuterOnes) {
    struct Case {
        // factor is 1 - vd * dt, unclamped: vd = 20 gives -1 and reverses the flow.
        double vd, dt, factor;
    } cases[] = {{0, 0.1, 1.0}, {5, 0.1, 0.5}, {10, 0.1, 0.0}, {20, 0.1, -1.0}};
    const int N = 3;
    for (const auto& c : cases) {
        SmokeSolver s(N, 1, c.vd, 0, 1.0, c.dt, blank(N), blank(N));
        for (std::size_t k = 0; k < s.u.size(); ++k) {
            s.u[k] = 1.0 + k;
            s.v[k] = -2.0 * k;
        }
        s.attenuateMomentum();
        for (std::size_t k = 0; k < s.u.size(); ++k) {
            EXPECT_EQ(s.u[k], (1.0 + k) * c.factor) << c.vd << " " << k;
            EXPECT_EQ(s.v[k], (-2.0 * k) * c.factor) << c.vd << " " << k;
        }
    }
}

}  // namespace
}  // namespace nebrix::test
