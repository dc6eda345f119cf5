// The row-by-row area filter against the whole-picture one it replaced: the
// same bytes for any picture and grid, to the bit.
#include "nebrix/io/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace nebrix {
namespace {

// The resampler as it was, over the whole picture at once: rows first
// (height x N), then columns. Kept here as the reference.
namespace reference {

struct Footprint {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Footprint> footprints(int size, std::int32_t n) {
    std::vector<Footprint> result(static_cast<std::size_t>(n));
    for (std::int32_t m = 0; m < n; ++m) {
        const double a = static_cast<double>(m) * size / n;
        const double b = static_cast<double>(m + 1) * size / n;
        const int first = std::min(size - 1, static_cast<int>(std::floor(a)));
        const int last = std::min(size - 1, std::max(first, static_cast<int>(std::ceil(b)) - 1));
        Footprint& f = result[static_cast<std::size_t>(m)];
        f.first = first;
        double total = 0.0;
        for (int x = first; x <= last; ++x) {
            const double w = std::max(0.0, std::min(b, x + 1.0) - std::max(a, static_cast<double>(x)));
            f.weights.push_back(w);
            total += w;
        }
        for (double& w : f.weights) w /= total;
    }
    return result;
}

// Over W x H cells, each axis stretched on its own.
std::vector<std::uint8_t> resampleToCells(const LumaPicture& picture, std::int32_t W, std::int32_t H) {
    const std::size_t n = W > 0 ? static_cast<std::size_t>(W) : 0, rowsOut = H > 0 ? static_cast<std::size_t>(H) : 0;
    std::vector<std::uint8_t> out(n * rowsOut, 0);
    if (n == 0 || rowsOut == 0 || picture.width <= 0 || picture.height <= 0) return out;
    const auto across = footprints(picture.width, W);
    const auto down = footprints(picture.height, H);
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::vector<double> rows(static_cast<std::size_t>(picture.height) * n);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
        for (std::size_t m = 0; m < n; ++m) {
            const Footprint& f = across[m];
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t) sum += f.weights[t] * picture.values[y * w + f.first + t];
            rows[y * n + m] = sum;
        }
    for (std::size_t r = 0; r < rowsOut; ++r) {
        const Footprint& f = down[r];
        for (std::size_t m = 0; m < n; ++m) {
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t) sum += f.weights[t] * rows[(f.first + t) * n + m];
            out[r * n + m] = static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    return resampleToCells(picture, N, N);
}

}  // namespace reference

LumaPicture randomPicture(int width, int height, std::mt19937& random, bool wholeLevels) {
    LumaPicture p;
    p.width = width;
    p.height = height;
    std::uniform_real_distribution<double> level(0.0, 255.0);
    for (int k = 0; k < width * height; ++k) {
        const double v = level(random);
        // Whole levels (raw-like pictures) and luma's fractions, and levels
        // right at a rounding edge.
        p.values.push_back(wholeLevels ? std::floor(v) : (k % 7 == 0 ? std::floor(v) + 0.5 : v));
    }
    return p;
}

TEST(AreaResampler, GivesTheWholePictureResultToTheBit) {
    std::mt19937 random(12345);
    int compared = 0;
    // Every shape from 1 x 1 to 24 x 24 onto grids that shrink, keep and
    // stretch it, then long thin pictures and sizes that do not divide.
    for (int width = 1; width <= 24; ++width)
        for (int height = 1; height <= 24; height += (width % 3) + 1)
            for (std::int32_t N : {0, 1, 2, 3, 5, 7, 8, 13, 24, 31}) {
                const LumaPicture p = randomPicture(width, height, random, (width + height) % 2 == 0);
                ASSERT_EQ(resampleToGrid(p, N), reference::resampleToGrid(p, N))
                    << width << " x " << height << " onto N = " << N;
                ++compared;
            }
    const struct {
        int width, height;
        std::int32_t N;
    } shapes[] = {{1, 700, 9}, {700, 1, 9}, {3, 1000, 64}, {1000, 3, 64}, {97, 89, 64}, {64, 64, 64},
                  {129, 127, 64}, {5, 5, 200}, {1, 1, 150}, {333, 222, 111}, {2, 1999, 7}};
    for (const auto& s : shapes) {
        const LumaPicture p = randomPicture(s.width, s.height, random, false);
        ASSERT_EQ(resampleToGrid(p, s.N), reference::resampleToGrid(p, s.N))
            << s.width << " x " << s.height << " onto N = " << s.N;
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}


// A picture of one level everywhere, so where it lands is plain to see.
LumaPicture flatPicture(int width, int height, double level) {
    LumaPicture p;
    p.width = width;
    p.height = height;
    p.values.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), level);
    return p;
}

// The smallest rectangle of cells that are not 0: x, y, width, height.
std::array<int, 4> filledBox(const std::vector<std::uint8_t>& cells, GridSize grid) {
    int x0 = grid.width, y0 = grid.height, x1 = -1, y1 = -1;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            if (cells[static_cast<std::size_t>(y) * grid.width + x] != 0) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    if (x1 < 0) return {0, 0, 0, 0};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

TEST(PictureFit, LaysWideAndTallPicturesWhereTheirFitSays) {
    const GridSize wide{16, 9}, tall{9, 16}, square{8, 8};
    const struct {
        int width, height;
        GridSize grid;
        PictureFit fit;
        std::array<int, 4> box;  // where the content lands: x, y, width, height
    } cases[] = {
        // A square picture on a wide grid: contained, a centred square with
        // margins left and right; covered or stretched, it fills the grid.
        {40, 40, wide, PictureFit::Contain, {3, 0, 9, 9}},
        {40, 40, wide, PictureFit::Cover, {0, 0, 16, 9}},
        {40, 40, wide, PictureFit::Stretch, {0, 0, 16, 9}},
        // A wide picture on a square grid: a centred band, or the whole grid.
        {32, 8, square, PictureFit::Contain, {0, 3, 8, 2}},
        {32, 8, square, PictureFit::Cover, {0, 0, 8, 8}},
        // A tall picture on a wide grid, and a wide one on a tall grid.
        {10, 30, wide, PictureFit::Contain, {6, 0, 3, 9}},
        {30, 10, tall, PictureFit::Contain, {0, 6, 9, 3}},
        // The same proportion as the grid: every fit fills it.
        {160, 90, wide, PictureFit::Contain, {0, 0, 16, 9}},
        {160, 90, wide, PictureFit::Cover, {0, 0, 16, 9}},
        // A one-pixel picture, and pictures far thinner than a cell.
        {1, 1, wide, PictureFit::Contain, {3, 0, 9, 9}},
        {1000, 1, wide, PictureFit::Contain, {0, 4, 16, 1}},
        {1, 1000, wide, PictureFit::Contain, {7, 0, 1, 9}},
    };
    for (const auto& c : cases) {
        const auto cells = resampleToGrid(flatPicture(c.width, c.height, 200.0), c.grid, c.fit);
        ASSERT_EQ(cells.size(), static_cast<std::size_t>(c.grid.cells()));
        EXPECT_EQ(filledBox(cells, c.grid), c.box)
            << c.width << " x " << c.height << " " << pictureFitName(c.fit) << " on " << c.grid.width << " x " << c.grid.height;
        // Inside the box the level is the picture's: margins take nothing from it.
        for (int y = c.box[1]; y < c.box[1] + c.box[3]; ++y)
            for (int x = c.box[0]; x < c.box[0] + c.box[2]; ++x)
                ASSERT_EQ(cells[static_cast<std::size_t>(y) * c.grid.width + x], 200) << x << ", " << y;
    }
}

TEST(PictureFit, CoverShowsThePicturesMiddleAndContainAllOfIt) {
    // A wide picture, left third 50, middle third 150, right third 250, on a
    // square grid: covered, only the middle third shows; contained, all three
    // in order, squeezed into a band.
    LumaPicture p = flatPicture(30, 10, 0.0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x) p.values[static_cast<std::size_t>(y * 30 + x)] = x < 10 ? 50.0 : x < 20 ? 150.0 : 250.0;
    const GridSize grid{6, 6};
    const auto covered = resampleToGrid(p, grid, PictureFit::Cover);
    for (std::uint8_t level : covered) EXPECT_EQ(level, 150);
    const auto contained = resampleToGrid(p, grid, PictureFit::Contain);
    const std::vector<std::uint8_t> band = {50, 50, 150, 150, 250, 250};
    for (int y = 0; y < 6; ++y) {
        const std::vector<std::uint8_t> row(contained.begin() + y * 6, contained.begin() + y * 6 + 6);
        EXPECT_EQ(row, (y >= 2 && y < 4) ? band : std::vector<std::uint8_t>(6, 0)) << "row " << y;
    }
}

TEST(PictureFit, StretchOnASquareGridIsTheSquareFilterToTheBit) {
    // Stored scenes were resampled with N alone: the W x H form with
    // stretch must give their bytes, and the colour sums theirs.
    std::mt19937 random(777);
    for (const auto& [width, height, N] : std::vector<std::array<int, 3>>{{37, 23, 16}, {5, 90, 31}, {64, 64, 64}, {3, 3, 10}}) {
        const LumaPicture p = randomPicture(width, height, random, false);
        for (PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover}) {
            if (fit != PictureFit::Stretch && width != height) continue;
            EXPECT_EQ(resampleToGrid(p, GridSize::square(N), fit), reference::resampleToGrid(p, N));
        }
        AreaSums square(width, height, N, 1), grid(width, height, GridSize::square(N), PictureFit::Stretch, 1);
        for (int y = 0; y < height; ++y) {
            const double* row = &p.values[static_cast<std::size_t>(y * width)];
            square.addRow(&row);
            grid.addRow(&row);
        }
        EXPECT_EQ(square.sums(0), grid.sums(0));
    }
}

TEST(PictureFit, EachFitIsTheWholePictureFilterOfItsPartPlacedOnTheGrid) {
    // Whatever the fit, the cells that show the picture hold the plain
    // filter of the part that shows, stretched over them; the rest are 0.
    std::mt19937 random(99);
    const std::array<int, 2> pictures[] = {{23, 41}, {41, 23}, {100, 3}, {3, 100}, {17, 17}, {1, 1}};
    const GridSize grids[] = {{7, 7}, {16, 9}, {9, 16}, {1, 5}, {5, 1}, {31, 2}};
    for (const auto& [width, height] : pictures)
        for (GridSize grid : grids)
            for (PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover}) {
                const LumaPicture p = randomPicture(width, height, random, false);
                const PicturePlacement at = placePicture(width, height, grid, fit);
                LumaPicture part = flatPicture(at.sourceWidth, at.sourceHeight, 0.0);
                for (int y = 0; y < at.sourceHeight; ++y)
                    for (int x = 0; x < at.sourceWidth; ++x)
                        part.values[static_cast<std::size_t>(y * at.sourceWidth + x)] =
                            p.values[static_cast<std::size_t>((at.sourceY + y) * width + at.sourceX + x)];
                const auto placed = reference::resampleToCells(part, at.cellWidth, at.cellHeight);
                std::vector<std::uint8_t> expected(static_cast<std::size_t>(grid.cells()), 0);
                for (int y = 0; y < at.cellHeight; ++y)
                    for (int x = 0; x < at.cellWidth; ++x)
                        expected[static_cast<std::size_t>((at.cellY + y) * grid.width + at.cellX + x)] =
                            placed[static_cast<std::size_t>(y * at.cellWidth + x)];
                ASSERT_EQ(resampleToGrid(p, grid, fit), expected)
                    << width << " x " << height << " " << pictureFitName(fit) << " on " << grid.width << " x " << grid.height;
            }
    // A grid with no cells gives nothing, and never reads out of bounds.
    EXPECT_TRUE(resampleToGrid(randomPicture(4, 4, random, true), GridSize{0, 5}, PictureFit::Contain).empty());
}

TEST(PictureFit, NamesReadBackAndOthersAreRefused) {
    for (PictureFit fit : {PictureFit::Stretch, PictureFit::Contain, PictureFit::Cover})
        EXPECT_EQ(parsePictureFit(pictureFitName(fit)), fit);
    for (const char* bad : {"", "Contain", "fill", "contain "}) EXPECT_FALSE(parsePictureFit(bad)) << bad;
}

}  // namespace
}  // namespace nebrix
