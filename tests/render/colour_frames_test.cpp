// Colour frames: the smoke keeps its colour at every density and at its
// edges, and each picture type keeps its alpha convention.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nebrix/render/colour_frames.hpp"
#include "nebrix/render/frame_drawing.hpp"

namespace nebrix {
namespace {

struct Grid {
    std::int32_t N;
    std::vector<double> density, red, green, blue;
    explicit Grid(std::int32_t n) : N(n), density((n + 2) * (n + 2)), red(density), green(density), blue(density) {}
    void put(int i, int j, double rho, double r, double g, double b) {
        const std::size_t k = static_cast<std::size_t>(i + j * (N + 2));
        density[k] = rho;
        red[k] = rho * r;
        green[k] = rho * g;
        blue[k] = rho * b;
    }
    ColourFields colour() const { return {red, green, blue}; }
};

// A blob of one orange whose density falls from 1.6 at the middle to
// nothing: every pixel with any smoke shows that orange, with the clamped
// density as alpha.
TEST(ColourFrames, OneColourStaysItsColourAtEveryDensityAndEdge) {
    Grid g(16);
    const double colour[3] = {0.9, 0.35, 0.05};
    for (int j = 1; j <= 16; ++j)
        for (int i = 1; i <= 16; ++i) {
            const double r = std::hypot(i - 8.5, j - 8.5);
            if (r < 6) g.put(i, j, 1.6 * (1 - r / 6), colour[0], colour[1], colour[2]);
        }
    const Picture8 straight = drawColour8(g.density, g.colour(), g.N, 64, 64, true);
    const std::vector<double> alpha = sampleDensity(g.density, g.N, 64, 64, true);
    int withSmoke = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double a = alpha[static_cast<std::size_t>(y * 64 + x)];
            EXPECT_EQ(straight.at(x, y, 3), static_cast<int>(std::floor(a * 255 + 0.5)));
            if (a <= 0) continue;
            ++withSmoke;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(straight.at(x, y, c), static_cast<int>(std::floor(linearToSrgb(colour[c]) * 255 + 0.5)))
                    << x << "," << y;
        }
    EXPECT_GT(withSmoke, 1000);

    // Without alpha the smoke is over black; with floats it is premultiplied.
    const Picture8 overBlack = drawColour8(g.density, g.colour(), g.N, 64, 64, false);
    const FloatPicture linear = drawColourFloat(g.density, g.colour(), g.N, 64, 64);
    const std::vector<double> rho = sampleDensity(g.density, g.N, 64, 64, false);
    ASSERT_EQ(overBlack.channels, 3);
    ASSERT_EQ(linear.channels, 4);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * 64 + x);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(overBlack.at(x, y, c), linearToSrgb(colour[c] * alpha[k]) * 255, 0.5 + 1e-9);
                EXPECT_NEAR(linear.at(x, y, c), colour[c] * rho[k], 1e-6);
            }
            EXPECT_FLOAT_EQ(linear.at(x, y, 3), static_cast<float>(alpha[k]));
        }
}

// Red and blue smoke side by side: the pixels between them mix in
// proportion to the amounts, and neither turns grey or dark.
TEST(ColourFrames, TwoColoursMixByAmount) {
    Grid g(4);
    for (int j = 1; j <= 4; ++j) {
        g.put(2, j, 1.0, 1, 0, 0);
        g.put(3, j, 1.0, 0, 0, 1);
    }
    const FloatPicture linear = drawColourFloat(g.density, g.colour(), g.N, 8, 8);
    // Halfway between the two columns' centres (x = 3.5 of 8 pixels is at
    // the middle of the picture): as much red as blue, no green.
    const float r = linear.at(4, 4, 0), gr = linear.at(4, 4, 1), b = linear.at(4, 4, 2);
    EXPECT_GT(r, 0.2f);
    EXPECT_GT(b, 0.2f);
    EXPECT_EQ(gr, 0.0f);
    const Picture8 straight = drawColour8(g.density, g.colour(), g.N, 8, 8, true);
    for (int x = 0; x < 8; ++x) {
        if (straight.at(x, 4, 3) == 0) continue;
        // Every pixel with smoke holds a full mix of the two: the straight
        // colours add up to one, never to less (grey or dark).
        const double sum = straight.at(x, 4, 0) / 255.0 + straight.at(x, 4, 2) / 255.0;
        EXPECT_GE(sum, 0.99) << x;
    }
}

TEST(ColourFrames, NonFiniteAndEmptyCellsDrawNothing) {
    Grid g(3);
    g.put(2, 2, std::nan(""), 1, 1, 1);
    g.red[static_cast<std::size_t>(1 + 1 * 5)] = INFINITY;  // colour without smoke
    const Picture8 p = drawColour8(g.density, g.colour(), g.N, 6, 6, true);
    for (auto v : p.samples) EXPECT_EQ(v, 0);
    const FloatPicture f = drawColourFloat(g.density, g.colour(), g.N, 6, 6);
    for (float v : f.samples) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace nebrix
