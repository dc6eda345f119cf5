// Frames drawn like the animation window.
#include "nebrix/render/frame_drawing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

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

TEST(DensitySampler, RowsInAnyOrderAreWholePictureSamplesBitForBit) {
    // The sampler keeps grid rows blended across between calls; whatever
    // order the rows and readings come in, each must be the picture's row.
    // Values beyond 0..1 and non-finite cells make the two readings differ.
    const std::int32_t N = 5;
    std::vector<double> f((N + 2) * (N + 2));
    std::mt19937 random(7);
    for (double& v : f) v = std::uniform_real_distribution<double>(-0.5, 2.0)(random);
    f[9] = std::numeric_limits<double>::quiet_NaN();
    f[17] = std::numeric_limits<double>::infinity();
    const int width = 13, height = 29;
    const std::vector<double> plain = sampleDensity(f, N, width, height, false);
    const std::vector<double> clamped = sampleDensity(f, N, width, height, true);
    // Bilinear between cell centres, written out as plainly as possible.
    auto expected = [&](bool clampCells, int x, int y) {
        auto cell = [&](std::int64_t i, std::int64_t j) {
            const double v = f[static_cast<std::size_t>(i + j * (N + 2))];
            if (clampCells) return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
            return std::isfinite(v) ? v : 0.0;
        };
        const double gx = (x + 0.5) / width * N + 0.5, gy = (1.0 - (y + 0.5) / height) * N + 0.5;
        const std::int64_t i = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(gx)), 0, N);
        const std::int64_t j = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(gy)), 0, N);
        const double wx = std::clamp(gx - i, 0.0, 1.0), wy = std::clamp(gy - j, 0.0, 1.0);
        const double bottom = cell(i, j) + wx * (cell(i + 1, j) - cell(i, j));
        const double top = cell(i, j + 1) + wx * (cell(i + 1, j + 1) - cell(i, j + 1));
        return bottom + wy * (top - bottom);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(plain[y * width + x]), std::bit_cast<std::uint64_t>(expected(false, x, y)));
            ASSERT_EQ(std::bit_cast<std::uint64_t>(clamped[y * width + x]), std::bit_cast<std::uint64_t>(expected(true, x, y)));
        }

    std::vector<int> downwards(height), upwards(height), shuffled(height);
    std::iota(downwards.begin(), downwards.end(), 0);
    std::reverse_copy(downwards.begin(), downwards.end(), upwards.begin());
    shuffled = downwards;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const auto* order : {&downwards, &upwards, &shuffled}) {
        DensitySampler sampler(f, N, width, height);
        std::vector<double> row(width);
        for (const int y : *order)
            for (const bool clampCells : {false, true, false}) {
                sampler.row(y, clampCells, row.data());
                const auto& whole = clampCells ? clamped : plain;
                ASSERT_TRUE(std::equal(row.begin(), row.end(), whole.begin() + y * width,
                                       [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }))
                    << "row " << y;
            }
    }
}

}  // namespace
}  // namespace nebrix
