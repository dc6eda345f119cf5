// The colour error: CIE76 between the smoke's colour and the target's, over
// the cells where the formed shape should be.
#include <gtest/gtest.h>

#include <vector>

#include "nebrix/render/colour_error.hpp"

namespace nebrix {
namespace {

TEST(ColourError, Cie76OfKnownColours) {
    const struct {
        double a[3], b[3], difference;
    } cases[] = {
        {{1, 1, 1}, {0, 0, 0}, 100.0},        // white and black: L* 100 apart
        {{1, 0, 0}, {1, 0, 0}, 0.0},          // the same colour
        {{1, 0, 0}, {0, 1, 0}, 170.565},      // sRGB red and green
        {{0.2, 0.2, 0.2}, {0.2, 0.2, 0.2}, 0.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(cie76(c.a, c.b), c.difference, 0.01);
}

TEST(ColourError, CountsTheShapesCellsOnlyAndTheirColours) {
    const std::int32_t N = 4;
    const std::size_t S = 6, cells = S * S;
    std::vector<double> density(cells, 0.0), target(cells, 0.0);
    std::vector<double> r(cells, 0.0), g(cells, 0.0), b(cells, 0.0), tr(cells, 0.0), tg(cells, 0.0), tb(cells, 0.0);
    // The target: two cells at full strength (red), one faint cell (0.3 of
    // the peak, outside the shape) of another colour.
    const std::size_t full1 = 1 + 1 * S, full2 = 2 + 1 * S, faint = 3 + 3 * S;
    for (std::size_t c : {full1, full2}) {
        target[c] = 2.0;
        tr[c] = 2.0;
    }
    target[faint] = 0.6;
    tg[faint] = 0.6;
    // The smoke: red in one shape cell, blue in the other, green in the faint one.
    density[full1] = 0.5;
    r[full1] = 0.5;
    density[full2] = 3.0;
    b[full2] = 3.0;
    density[faint] = 1.0;
    g[faint] = 1.0;
    const ColourError e = measureColourError(density, {r, g, b}, target, {tr, tg, tb}, N);
    const double red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
    EXPECT_EQ(e.cells, 2);
    EXPECT_NEAR(e.mean, cie76(red, blue) / 2, 1e-9);
    EXPECT_NEAR(e.p95, cie76(red, blue), 1e-9);
    // Without a target there is nothing to measure.
    const ColourError none = measureColourError(density, {r, g, b}, std::vector<double>(cells, 0.0), {tr, tg, tb}, N);
    EXPECT_EQ(none.cells, 0);
}

}  // namespace
}  // namespace nebrix
