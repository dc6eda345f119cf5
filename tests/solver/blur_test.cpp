/*
 * Checks the blur as two passes, along x and then along y, each dividing by the sum of the kernel
 * weights that fall on the grid, with 0.5 added once at the end. blur(false) goes from density to
 * blurredDensity, and blur(true) redoes blurredTarget. Most expected values are rebuilt in the
 * same order of operations, because they are compared exactly.
 */
#include <gtest/gtest.h>

#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

std::vector<double> rampField(int N) {
    std::vector<double> f(CellGrid::size(N));
    // Gives uneven multiples of 0.125 from 0 to 1.25, starting 0, 0.5, 1.0, 0.125. They are exact
    // in binary, so the inputs add no rounding of their own.
    for (std::size_t k = 0; k < f.size(); ++k) f[k] = static_cast<double>((k * 37) % 11) * 0.125;
    return f;
}

TEST(Blur, ConstantFieldGivesConstantPlusHalfEverywhere) {
    for (double sigma : {0.0, 0.5, 1.5, 4.0}) {
        SmokeSolver s(6, 1, 1, 0, sigma, 0.001, blank(6), blank(6));
        std::fill(s.density.begin(), s.density.end(), 0.75);
        s.blur(false);
        for (double b : s.blurredDensity) EXPECT_NEAR(b, 1.25, 1e-14) << sigma;
    }
}

TEST(Blur, SingleTapReproducesTheFieldPlusHalf) {
    SmokeSolver s(5, 1, 1, 0, 0.2, 0.001, blank(5), blank(5));
    s.density = rampField(5);
    s.blur(false);
    for (std::size_t k = 0; k < s.density.size(); ++k) EXPECT_EQ(s.blurredDensity[k], s.density[k] + 0.5);
}

TEST(Blur, MissingTapsAreDividedOutAtTheEdges) {
    const int N = 4;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, blank(N), blank(N));
    const double a = 0.25, b = 0.625;
    // These weights add up to 1.125 rather than 1, so a missing division shows even in the
    // interior. At an edge one tap is lost and the divisor is 0.875.
    s.kernel = {a, b, a};
    s.density = rampField(N);
    s.blur(false);
    const auto src = [&](int i, int j) { return cell(s.density, N, i, j); };
    // The pass along x, written out for the columns where taps go missing
    // (the interior ones are not needed below).
    const auto x = [&](int i, int j) {
        // The leading 0.0 and the left-to-right order mirror a running sum started at zero;
        // regrouping the terms could change the last bit.
        if (i == 0) return (0.0 + src(0, j) * b + src(1, j) * a) / (0.0 + b + a);
        if (i == N + 1) return (0.0 + src(N, j) * a + src(N + 1, j) * b) / (0.0 + a + b);
        return (0.0 + src(i - 1, j) * a + src(i, j) * b + src(i + 1, j) * a) / (0.0 + a + b + a);
    };
    for (int i = 0; i <= N + 1; ++i) {
        EXPECT_EQ(cell(s.blurredDensity, N, i, 0), (0.0 + x(i, 0) * b + x(i, 1) * a) / (0.0 + b + a) + 0.5);
        EXPECT_EQ(cell(s.blurredDensity, N, i, 2),
                  (0.0 + x(i, 1) * a + x(i, 2) * b + x(i, 3) * a) / (0.0 + a + b + a) + 0.5);
        EXPECT_EQ(cell(s.blurredDensity, N, i, N + 1),
                  (0.0 + x(i, N) * a + x(i, N + 1) * b) / (0.0 + a + b) + 0.5);
    }
}

TEST(Blur, KernelWiderThanTheGridAveragesWholeRowsAndColumns) {
    const int N = 2;  // 4 x 4 grid, K = 15
    SmokeSolver s(N, 1, 1, 0, 5.0, 0.001, blank(N), blank(N));
    // An assertion that stops the test, since the loops below index the kernel by K = 15 and rely
    // on its length.
    ASSERT_EQ(s.kernel.size(), 31u);
    s.density = rampField(N);
    s.blur(false);
    const int K = 15;
    double along[4][4];  // [j][i]
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double weighted = 0.0, weights = 0.0;
            for (int m = 0; m < 4; ++m) {
                // Tap m - i + K links cell m to cell i. The offsets run from -3 to 3, so the
                // indices stay within 12 to 18 and each cell draws on its whole row.
                weighted += cell(s.density, N, m, j) * s.kernel[m - i + K];
                weights += s.kernel[m - i + K];
            }
            along[j][i] = weighted / weights;
        }
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            double weighted = 0.0, weights = 0.0;
            for (int m = 0; m < 4; ++m) {
                weighted += along[m][i] * s.kernel[m - j + K];
                weights += s.kernel[m - j + K];
            }
            EXPECT_EQ(cell(s.blurredDensity, N, i, j), weighted / weights + 0.5);
        }
}

TEST(Blur, TargetAndDensityBlursAreSeparate) {
    const int N = 5;
    SmokeSolver s(N, 1, 1, 0, 1.0, 0.001, blobImage(N), barImage(N));
    const auto blurredTarget = s.blurredTarget;
    // Construction leaves the density blur at plain zero, without the 0.5, until blur(false) runs.
    for (double b : s.blurredDensity) EXPECT_EQ(b, 0.0);
    s.blur(false);
    EXPECT_EQ(s.blurredTarget, blurredTarget);
    const auto blurredDensity = s.blurredDensity;
    s.blur(true);
    EXPECT_EQ(s.blurredDensity, blurredDensity);
    // Redoing the blur of an unchanged target gives the same bits, so the constructor had already
    // filled it.
    EXPECT_EQ(s.blurredTarget, blurredTarget);
}

}  // namespace
}  // namespace nebrix::test
