// Frames drawn like the animation window.
#include "nebrix/render/frame_drawing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nebrix {
namespace {

// A (N+2)^2 field, zero everywhere, with the given interior cells set.
std::vector<double> field(std::int32_t N, std::initializer_list<std::tuple<int, int, double>> cells) {
    std::vector<double> f(static_cast<std::size_t>((N + 2) * (N + 2)), 0.0);
    for (auto [i, j, value] : cells) f[static_cast<std::size_t>(i + j * (N + 2))] = value;
    return f;
}

std::vector<int> pixels(const GreyPicture& p) { return {p.pixels.begin(), p.pixels.end()}; }

TEST(DrawDensity, InterpolatesBetweenCellCentresIntoTheRing) {
    // One interior cell of 0.5 inside a ring of 0: on 4 x 4 pixels the centres
    // lie 5/8 and 7/8 of the way from the ring's centres to the cell's.
    const GreyPicture p = drawDensity(field(1, {{1, 1, 0.5}}), 1, 4, 4);
    EXPECT_EQ(pixels(p), (std::vector<int>{50, 70, 70, 50,   //
                                           70, 98, 98, 70,   //
                                           70, 98, 98, 70,   //
                                           50, 70, 70, 50}));
}

TEST(DrawDensity, TopGridRowIsTheTopOfThePicture) {
    // Cell (1, N) holds the first byte of the source: top left.
    const GreyPicture p = drawDensity(field(2, {{1, 2, 1.0}}), 2, 2, 2);
    EXPECT_EQ(pixels(p), (std::vector<int>{255, 0, 0, 0}));
}

TEST(DrawDensity, ClampsEachCellBeforeBlending) {
    // Half way between a cell of 3 and a cell of 0 the window shows 0.5, not
    // 1.5 cut to white; the row lies 1/6 of a cell towards the ring.
    const GreyPicture p = drawDensity(field(2, {{1, 2, 3.0}}), 2, 3, 3);
    EXPECT_EQ(p.at(1, 0), 106);  // 0.5 * 5/6 * 255
    const GreyPicture unclamped = drawDensity(field(2, {{1, 2, 1.0}}), 2, 3, 3);
    EXPECT_EQ(p.pixels, unclamped.pixels);
}

TEST(DrawDensity, NegativeAndNonFiniteValuesAreBlack) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const GreyPicture p = drawDensity(field(2, {{1, 1, -4.0}, {2, 1, nan}, {1, 2, -nan}, {2, 2, -1e300}}), 2, 6, 6);
    EXPECT_EQ(p.pixels, std::vector<std::uint8_t>(36, 0));
}

TEST(DrawDensity, HonoursTheSizeAndStretches) {
    const GreyPicture p = drawDensity(field(2, {{1, 2, 1.0}, {2, 2, 1.0}}), 2, 5, 2);
    ASSERT_EQ(p.width, 5);
    ASSERT_EQ(p.height, 2);
    // The top half is smoke across the whole width, the bottom half none.
    for (int x = 1; x < 4; ++x) {
        EXPECT_EQ(p.at(x, 0), 255) << x;
        EXPECT_EQ(p.at(x, 1), 0) << x;
    }
}

TEST(DrawDensity, EmptyGridOrWrongFieldGivesBlack) {
    EXPECT_EQ(drawDensity(std::vector<double>(4, 1.0), 0, 3, 2).pixels, std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(drawDensity(std::vector<double>(5, 1.0), 2, 3, 2).pixels, std::vector<std::uint8_t>(6, 0));
}

}  // namespace
}  // namespace nebrix
