// The row-by-row area filter against the whole-picture one it replaced: the
// same bytes for any picture and grid, to the bit.
#include "nebrix/io/resample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::vector<std::uint8_t> out(n * n, 0);
    if (n == 0 || picture.width <= 0 || picture.height <= 0) return out;
    const auto across = footprints(picture.width, N);
    const auto down = footprints(picture.height, N);
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::vector<double> rows(static_cast<std::size_t>(picture.height) * n);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
        for (std::size_t m = 0; m < n; ++m) {
            const Footprint& f = across[m];
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t) sum += f.weights[t] * picture.values[y * w + f.first + t];
            rows[y * n + m] = sum;
        }
    for (std::size_t r = 0; r < n; ++r) {
        const Footprint& f = down[r];
        for (std::size_t m = 0; m < n; ++m) {
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t) sum += f.weights[t] * rows[(f.first + t) * n + m];
            out[r * n + m] = static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
        }
    }
    return out;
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

}  // namespace
}  // namespace nebrix
