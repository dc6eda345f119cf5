// Distances to the target, their table and their plot.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "nebrix/render/metrics.hpp"
#include "nebrix/render/plot.hpp"

namespace nebrix {
namespace {

// N = 2 fields; interior given top row first, ring filled with `ring`.
std::vector<double> grid2(double topLeft, double topRight, double bottomLeft, double bottomRight, double ring = 0.0) {
    std::vector<double> f(16, ring);
    // Cells are stored as i + j * 4, a row of four being two interior cells and the ring on both
    // sides. Row j = 2 is the top, so the top left cell is index 9; the twelve entries not set
    // here keep the ring value.
    f[1 + 2 * 4] = topLeft;
    f[2 + 2 * 4] = topRight;
    f[1 + 1 * 4] = bottomLeft;
    f[2 + 1 * 4] = bottomRight;
    return f;
}

TEST(Metrics, MeasureTheInteriorOnly) {
    // The ring holds 100 in the density: it must not count.
    const FrameMetrics m = measure(7, grid2(1, 1, 0, 0, 100.0), grid2(2, 0, 0, 0), 2);
    EXPECT_EQ(m.step, 7);
    EXPECT_DOUBLE_EQ(m.mass, 2.0);
    EXPECT_DOUBLE_EQ(m.min, 0.0);
    EXPECT_DOUBLE_EQ(m.max, 1.0);
    // The cells differ by -1, 1, 0 and 0. Both distances are relative to the target: l1 divides by
    // its sum, 2, and l2 by the root of its summed squares, also 2.
    EXPECT_DOUBLE_EQ(m.l1, 1.0);                // (1 + 1) / 2
    EXPECT_DOUBLE_EQ(m.l2, std::sqrt(0.5));     // sqrt(1 + 1) / sqrt(4)
}

TEST(Metrics, AreZeroOnTheTargetAndTwoWhenDisjoint) {
    const auto target = grid2(0.25, 0.5, 0.75, 1);
    const FrameMetrics same = measure(0, target, target, 2);
    EXPECT_EQ(same.l1, 0.0);
    EXPECT_EQ(same.l2, 0.0);
    const FrameMetrics apart = measure(0, grid2(0, 0, 1, 1), grid2(1, 1, 0, 0), 2);
    // Two equal amounts of smoke with no cell in common differ by their whole sum twice: (1 + 1 +
    // 1 + 1) / 2.
    EXPECT_DOUBLE_EQ(apart.l1, 2.0);
    EXPECT_DOUBLE_EQ(apart.l2, std::sqrt(2.0));
}

TEST(Metrics, EmptyTargetOrGridStaysFinite) {
    const FrameMetrics m = measure(0, grid2(1, 0, 0, 3), grid2(0, 0, 0, 0), 2);
    // An empty target has no size to divide by, so the plain distances are expected: 1 + 3, and
    // the root of 1 + 9.
    EXPECT_DOUBLE_EQ(m.l1, 4.0);
    EXPECT_DOUBLE_EQ(m.l2, std::sqrt(10.0));
    // With N = 0 all four entries are ring, so the fives must not reach the mass, min or max.
    const FrameMetrics none = measure(0, std::vector<double>(4, 5.0), std::vector<double>(4, 5.0), 0);
    EXPECT_EQ(none.mass, 0.0);
    EXPECT_EQ(none.min, 0.0);
    EXPECT_EQ(none.max, 0.0);
}

TEST(Metrics, HugeButFiniteDensitiesGiveAFiniteDistance) {
    // Just before a run blows up its densities pass 1e154, whose squares
    // overflow; the distance is still there to be read.
    const struct {
        double a, b;
        double l2;  // against the target (1, 0, 0, 0), whose norm is 1
    } cases[] = {
        {1e200, 0.0, 1e200},
        {3e160, 4e160, 5e160},
        {-1e300, 1e300, std::sqrt(2.0) * 1e300},
    };
    for (const auto& c : cases) {
        const FrameMetrics m = measure(0, grid2(c.a, c.b, 0, 0), grid2(1, 0, 0, 0), 2);
        EXPECT_TRUE(std::isfinite(m.l2)) << c.a;
        // Compared as a ratio, because neighbouring doubles near 1e200 are about 1e184 apart and
        // no fixed tolerance would fit all three cases.
        EXPECT_NEAR(m.l2 / c.l2, 1.0, 1e-12) << c.a;
    }
}

// A blown-up field is not a calm one: a NaN anywhere in the interior makes
// the smallest and largest density NaN, wherever it lies among the cells.
TEST(Metrics, ANaNInTheInteriorShowsInMinAndMax) {
    const double nan = std::nan("");
    // Comparisons with NaN are false, so a plain running min or max can keep or lose it depending
    // on where it comes. Hence it is tried first, second, last and everywhere.
    const FrameMetrics cases[] = {
        measure(0, grid2(nan, 1, 2, 3), grid2(1, 0, 0, 0), 2),
        measure(0, grid2(1, nan, 2, 3), grid2(1, 0, 0, 0), 2),
        measure(0, grid2(1, 2, 3, nan), grid2(1, 0, 0, 0), 2),
        measure(0, grid2(nan, nan, nan, nan), grid2(1, 0, 0, 0), 2),
    };
    for (const FrameMetrics& m : cases) {
        EXPECT_TRUE(std::isnan(m.min) && std::isnan(m.max)) << m.min << " " << m.max;
        EXPECT_TRUE(std::isnan(m.mass));
    }
    const FrameMetrics calm = measure(0, grid2(3, -1, 2, 0.5), grid2(1, 0, 0, 0), 2);
    EXPECT_EQ(calm.min, -1.0);
    EXPECT_EQ(calm.max, 3.0);
}

TEST(Metrics, CsvRowMatchesTheHeader) {
    EXPECT_EQ(metricsHeader(), "step,mass,min,max,l1,l2\n");
    const FrameMetrics m{250, 700.5, 0, 2.25, 0.5, 0.125};
    EXPECT_EQ(metricsRow(m), "250,700.5,0,2.25,0.5,0.125\n");
}

TEST(Plot, TicksAreRoundAndCoverTheData) {
    const struct {
        double top;
        // An upper limit on the steps between ticks, not on the ticks: 0.042 with 5 gives five
        // steps of 0.01 and so six ticks.
        int count;
        // Keeps ticks on integers: 3 with 8 would have room for steps of 0.5 but must use 1.
        bool whole;
        std::vector<double> ticks;
    } cases[] = {
        {1.315, 5, false, {0, 0.5, 1, 1.5}},
        {1000, 8, true, {0, 200, 400, 600, 800, 1000}},
        {0, 8, true, {0, 1}},
        {3, 8, true, {0, 1, 2, 3}},
        {0.042, 5, false, {0, 0.01, 0.02, 0.03, 0.04, 0.05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top);
        const auto ticks = axisTicks(c.top, c.count, c.whole);
        // Must stop the case on a mismatch, since the loop below indexes both lists by the same k.
        ASSERT_EQ(ticks.size(), c.ticks.size());
        for (std::size_t k = 0; k < ticks.size(); ++k) EXPECT_NEAR(ticks[k], c.ticks[k], 1e-12);
    }
}

TEST(Plot, SvgHoldsOnePointPerFrameForEachDistance) {
    std::vector<FrameMetrics> rows;
    for (int k = 0; k <= 10; ++k) rows.push_back({k * 100, 1.0, 0.0, 1.0, 1.0 / (k + 1), 0.5 / (k + 1)});
    const std::string svg = plotSvg(rows);
    ASSERT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    std::size_t polylines = 0, at = 0;
    while ((at = svg.find("<polyline fill=\"none\" stroke-width=\"2\"", at)) != std::string::npos) {
        // The 8 skips the characters of points=" so that start is the first coordinate.
        const std::size_t start = svg.find("points=\"", at) + 8;
        const std::size_t end = svg.find('"', start);
        std::istringstream points(svg.substr(start, end - start));
        int count = 0;
        // Reading splits at white space, so each x,y pair must be written without a space inside
        // to count as one point.
        for (std::string p; points >> p;) ++count;
        EXPECT_EQ(count, 11);
        ++polylines;
        at = end;
    }
    EXPECT_EQ(polylines, 2u);
}

TEST(Plot, PictureCopesWithNoRowsAndOneRow) {
    const RgbPicture empty = plotPicture({});
    EXPECT_EQ(empty.width, kPlotWidth);
    // A single row at step 0 with zero distances gives both axes no extent.
    const RgbPicture one = plotPicture({{0, 1.0, 0.0, 1.0, 0.0, 0.0}});
    EXPECT_EQ(one.height, kPlotHeight);
}

}  // namespace
}  // namespace nebrix
