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


// A W x H field: (W+2) x (H+2), rows of W+2, with the given interior cells set.
std::vector<double> wideField(GridSize g, std::initializer_list<std::tuple<int, int, double>> cells) {
    std::vector<double> f(static_cast<std::size_t>((g.width + 2) * (g.height + 2)), 0.0);
    for (auto [i, j, value] : cells) f[static_cast<std::size_t>(i + j * (g.width + 2))] = value;
    return f;
}

TEST(DrawDensity, AWideGridFillsAFrameOfItsProportionWithSquareCells) {
    // 4 x 2 cells on 8 x 4 pixels: every cell is 2 x 2 pixels. Cell (1, 2)
    // (left, top row) is the only smoke, so the top left of the frame is
    // brightest.
    const GridSize g{4, 2};
    const GreyPicture p = drawDensity(wideField(g, {{1, 2, 1.0}}), FrameGrid(g, FrameFilter::Linear), 8, 4);
    ASSERT_EQ(p.pixels.size(), 32u);
    // The cell's 2 x 2 pixels are the brightest, alike (the cell is square).
    const std::uint8_t top = *std::max_element(p.pixels.begin(), p.pixels.end());
    EXPECT_GT(top, 0);
    for (int k : {0, 1, 8, 9}) EXPECT_EQ(p.pixels[static_cast<std::size_t>(k)], top) << k;
    EXPECT_LT(p.pixels[2], top);
    EXPECT_EQ(p.pixels[3 * 8 + 7], 0);
    // A field of the square layout is not a 4 x 2 field: nothing is read out of it.
    const GreyPicture wrong = drawDensity(field(4, {{1, 1, 1.0}}), FrameGrid(g, FrameFilter::Linear), 8, 4);
    EXPECT_TRUE(std::all_of(wrong.pixels.begin(), wrong.pixels.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(DrawDensity, ANxNGridAsAGridSizeDrawsTheSameBitsAsN) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> level(-0.2, 1.3);
    const std::int32_t N = 7;
    std::vector<double> f(static_cast<std::size_t>((N + 2) * (N + 2)));
    for (double& v : f) v = level(random);
    for (bool clamp : {false, true})
        EXPECT_EQ(sampleDensity(f, N, 37, 23, clamp),
                  sampleDensity(f, FrameGrid(GridSize::square(N), FrameFilter::Linear), 37, 23, clamp));
}

TEST(CubicFilter, NeverLeavesTheRangeOfTheCellsAroundAPixel) {
    // A step edge, a single spike and a checkerboard: the spline alone
    // overshoots on each; clamped, every pixel stays within 0..1 (alpha) and
    // flat regions stay exactly flat (no ring beside the edge).
    const GridSize g{6, 4};
    std::vector<std::vector<double>> fields;
    fields.push_back(wideField(g, {{1, 1, 1.0}, {2, 1, 1.0}, {3, 1, 1.0}, {1, 2, 1.0}, {2, 2, 1.0}, {3, 2, 1.0},
                                   {1, 3, 1.0}, {2, 3, 1.0}, {3, 3, 1.0}, {1, 4, 1.0}, {2, 4, 1.0}, {3, 4, 1.0}}));
    fields.push_back(wideField(g, {{3, 2, 1.0}}));
    std::vector<double> board = wideField(g, {});
    for (int j = 1; j <= g.height; ++j)
        for (int i = 1; i <= g.width; ++i) board[static_cast<std::size_t>(i + j * (g.width + 2))] = (i + j) % 2;
    fields.push_back(board);
    for (const auto& f : fields)
        for (bool clamp : {true, false}) {
            const auto values = sampleDensity(f, FrameGrid(g, FrameFilter::Cubic), 61, 41, clamp);
            for (double v : values) {
                ASSERT_GE(v, 0.0);
                ASSERT_LE(v, 1.0);
            }
        }
    // The step: pixels well inside either side are exactly 1 or 0, where the
    // bare spline would ring to about 1.07 and -0.07.
    const auto step = sampleDensity(fields[0], FrameGrid(g, FrameFilter::Cubic), 60, 40, true);
    for (int y = 5; y < 35; ++y) {
        EXPECT_EQ(step[static_cast<std::size_t>(y * 60 + 22)], 1.0) << y;  // inside, next to the edge
        EXPECT_EQ(step[static_cast<std::size_t>(y * 60 + 45)], 0.0) << y;  // outside, beside it
    }
}

TEST(CubicFilter, PassesThroughCellCentresAndIsSmootherThanTheLinearBlend) {
    // At a cell centre the filter gives the cell's own value; between cells
    // of a smooth ramp it is the ramp (Catmull-Rom is exact on straight
    // lines), as the linear blend is.
    const GridSize g{5, 1};
    const auto ramp = wideField(g, {{0, 1, 0.0}, {1, 1, 0.1}, {2, 1, 0.2}, {3, 1, 0.3}, {4, 1, 0.4}, {5, 1, 0.5}, {6, 1, 0.6}});
    // 10 pixels across 5 cells: pixel 2k+1's centre is... cell centres fall
    // between pixels; compare the whole row to the linear blend instead.
    const auto cubic = sampleDensity(ramp, FrameGrid(g, FrameFilter::Cubic), 10, 1, false);
    const auto linear = sampleDensity(ramp, FrameGrid(g, FrameFilter::Linear), 10, 1, false);
    for (std::size_t x = 1; x + 1 < cubic.size(); ++x) EXPECT_NEAR(cubic[x], linear[x], 1e-12) << x;
    // On one cell per pixel the filter is the cells themselves.
    const GridSize sq{4, 4};
    std::vector<double> f = wideField(sq, {{1, 1, 0.25}, {2, 3, 0.75}, {4, 4, 1.0}});
    const auto same = sampleDensity(f, FrameGrid(sq, FrameFilter::Cubic), 4, 4, true);
    EXPECT_EQ(same[static_cast<std::size_t>(3 * 4 + 0)], 0.25);  // cell (1, 1): bottom left
    EXPECT_EQ(same[static_cast<std::size_t>(1 * 4 + 1)], 0.75);  // cell (2, 3)
    EXPECT_EQ(same[static_cast<std::size_t>(0 * 4 + 3)], 1.0);   // cell (4, 4): top right
}

TEST(FrameFilterNames, ReadBack) {
    for (FrameFilter f : {FrameFilter::Linear, FrameFilter::Cubic}) EXPECT_EQ(parseFrameFilter(frameFilterName(f)), f);
    EXPECT_FALSE(parseFrameFilter("bicubic"));
}

TEST(DrawDensity, ALetterboxedFrameLeavesItsMarginsEmpty) {
    // A 4 x 2 grid full of smoke in a 16 x 16 frame: its area is 16 x 8 in
    // the middle; the rows above and below hold nothing, whatever the filter.
    const GridSize g{4, 2};
    std::vector<double> f = wideField(g, {});
    std::fill(f.begin(), f.end(), 1.0);
    for (FrameFilter filter : {FrameFilter::Linear, FrameFilter::Cubic}) {
        FrameGrid boxed(g, filter);
        boxed.areaWidth = 16;
        boxed.areaHeight = 8;
        const auto values = sampleDensity(f, boxed, 16, 16, true);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(values[static_cast<std::size_t>(y * 16 + x)], (y >= 4 && y < 12) ? 1.0 : 0.0) << x << ", " << y;
        // The area alone is the grid's frame of that size, to the bit.
        FrameGrid whole(g, filter);
        const auto inner = sampleDensity(f, whole, 16, 8, true);
        EXPECT_TRUE(std::equal(inner.begin(), inner.end(), values.begin() + 4 * 16));
    }
}

}  // namespace
}  // namespace nebrix
