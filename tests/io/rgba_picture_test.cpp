#include "nebrix/io/rgba_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nebrix/io/colour_picture.hpp"
#include "nebrix/io/picture_import.hpp"
#include "nebrix/io/picture_limits.hpp"
#include "test_files.hpp"

using namespace nebrix;
using namespace nebrix::test;

namespace {

// RGBA pixels with colour, edges of partial alpha and full transparency, so
// the luma weights, the alpha over black and the area filter all show.
std::vector<std::uint8_t> testRgba(int width, int height) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>((x * 37 + y * 11) & 255);
            p[1] = static_cast<std::uint8_t>((x * 5 + y * 53) & 255);
            p[2] = static_cast<std::uint8_t>((x * y * 7) & 255);
            p[3] = static_cast<std::uint8_t>(x < 3 ? 0 : (x + y) % 4 == 0 ? 255 : (x * 29 + y * 3) & 255);
        }
    return px;
}

}  // namespace

// The browser hands over what it decoded; the solver must get the levels a
// PNG of the same pixels gives when read here, larger, smaller and equal to
// the grid alike.
TEST(RgbaPictures, GiveThePngReadersLevels) {
    TempDir dir;
    struct Case {
        int width, height, N;
    } cases[] = {{40, 30, 16}, {16, 16, 16}, {7, 11, 24}, {300, 5, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(c.N));
        const std::vector<std::uint8_t> px = testRgba(c.width, c.height);
        const std::string path = dir / "picture.png";
        writeTestPng(path, c.width, c.height, 4, px);
        RawImage fromPng, fromRgba;
        std::string description;
        ASSERT_FALSE(loadSolverImage("source", path, c.N, fromPng, description));
        ASSERT_FALSE(rgbaToSolverImage(std::string(px.begin(), px.end()), c.width, c.height, c.N, fromRgba));
        EXPECT_EQ(fromRgba, fromPng);
    }
}

TEST(RgbaPictures, RefuseSizesTheirBytesDoNotFill) {
    RawImage image{1.0, 2.0};
    const std::string four(4 * 4 * 4, '\x80');
    EXPECT_TRUE(rgbaToSolverImage(four, 4, 3, 8, image));
    EXPECT_TRUE(rgbaToSolverImage(four, 0, 4, 8, image));
    EXPECT_TRUE(rgbaToSolverImage(four, 4, -4, 8, image));
    // Beyond the pictures' bound before a byte of them is looked at.
    EXPECT_TRUE(rgbaToSolverImage(four, 1 << 14, 1 << 13, 8, image));
    EXPECT_EQ(image, (RawImage{1.0, 2.0}));
}

// In colour too: coverage and linear colour as the PNG's colour reading
// gives them, with alpha (coverage from it) and without (the grey level).
TEST(RgbaPictures, GiveThePngColourReadersColours) {
    TempDir dir;
    for (const bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
        const int width = 37, height = 23, N = 16;
        std::vector<std::uint8_t> px = testRgba(width, height);
        std::vector<std::uint8_t> stored = px;
        if (!alpha) {
            // A PNG without alpha, and the browser's RGBA of it: alpha 255.
            stored.clear();
            for (std::size_t k = 0; k < px.size(); k += 4) {
                stored.insert(stored.end(), {px[k], px[k + 1], px[k + 2]});
                px[k + 3] = 255;
            }
        }
        const std::string path = dir / "colour.png";
        writeTestPng(path, width, height, alpha ? 4 : 3, stored);
        ColourImage fromPng, fromRgba;
        std::string description;
        ASSERT_FALSE(loadSolverColourImage("source", path, N, fromPng, description));
        ASSERT_FALSE(rgbaToSolverColourImage(std::string(px.begin(), px.end()), width, height, alpha, N, fromRgba));
        EXPECT_EQ(fromRgba.coverage, fromPng.coverage);
        EXPECT_EQ(fromRgba.red, fromPng.red);
        EXPECT_EQ(fromRgba.green, fromPng.green);
        EXPECT_EQ(fromRgba.blue, fromPng.blue);
    }
}
