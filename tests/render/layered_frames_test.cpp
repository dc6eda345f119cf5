// Frames in 8 and 16 bits, in floats, in a colour and with alpha.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "nebrix/render/frame_drawing.hpp"
#include "nebrix/render/layered_frames.hpp"

namespace nebrix {
namespace {

// N = 2 drawn at 2 x 2 puts each pixel centre on a cell centre, so the
// pixels are the cells: top row (j = 2) 0 and a mid value, bottom row
// (j = 1) exactly 1 and above 1. The ring holds junk that must not show.
std::vector<double> knownField() {
    std::vector<double> f(16, 7.0);
    f[1 + 2 * 4] = 0.0;
    f[2 + 2 * 4] = 0.5;
    f[1 + 1 * 4] = 1.0;
    f[2 + 1 * 4] = 2.5;
    return f;
}

std::vector<double> randomField(std::int32_t N, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-0.3, 1.6);
    std::vector<double> f(static_cast<std::size_t>((N + 2) * (N + 2)));
    for (double& v : f) v = value(random);
    return f;
}

TEST(LayeredFrames, ClampedSamplesRoundToTheGreyFramesBytes) {
    // Sizes that magnify, shrink and stretch the grid; non-finite cells too.
    const struct {
        std::int32_t N;
        int width, height;
    } cases[] = {{1, 4, 4}, {2, 2, 2}, {7, 33, 19}, {16, 5, 64}, {64, 128, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.N << " " << c.width << "x" << c.height);
        std::vector<double> field = randomField(c.N, static_cast<unsigned>(c.N));
        field[field.size() / 2] = std::numeric_limits<double>::quiet_NaN();
        field[field.size() / 3] = std::numeric_limits<double>::infinity();
        const GreyPicture grey = drawDensity(field, c.N, c.width, c.height);
        // White over black without alpha is the grey frame itself.
        const Picture8 white = drawDensity8(field, c.N, c.width, c.height, {});
        EXPECT_EQ(white.channels, 1);
        EXPECT_EQ(white.samples, grey.pixels);
        // With alpha the alpha channel is the grey frame and the grey is white.
        const Picture8 alpha = drawDensity8(field, c.N, c.width, c.height, {true, {255, 255, 255}});
        ASSERT_EQ(alpha.channels, 2);
        for (std::size_t k = 0; k < grey.pixels.size(); ++k) {
            ASSERT_EQ(alpha.samples[2 * k], 255);
            ASSERT_EQ(alpha.samples[2 * k + 1], grey.pixels[k]) << k;
        }
    }
}

TEST(LayeredFrames, KnownFieldInEveryDepth) {
    const auto field = knownField();
    const Picture16 grey16 = drawDensity16(field, 2, 2, 2, {});
    EXPECT_EQ(grey16.channels, 1);
    EXPECT_EQ(grey16.samples, (std::vector<std::uint16_t>{0, 32768, 65535, 65535}));

    const Picture16 alpha16 = drawDensity16(field, 2, 2, 2, {true, {255, 255, 255}});
    EXPECT_EQ(alpha16.samples, (std::vector<std::uint16_t>{65535, 0, 65535, 32768, 65535, 65535, 65535, 65535}));

    // Straight alpha: the colour is the same everywhere, 8 bits scaled to 16.
    const Picture16 orange = drawDensity16(field, 2, 2, 2, {true, {255, 128, 0}});
    ASSERT_EQ(orange.channels, 4);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(orange.samples[4 * p], 65535);
        EXPECT_EQ(orange.samples[4 * p + 1], 128 * 257);
        EXPECT_EQ(orange.samples[4 * p + 2], 0);
    }
    EXPECT_EQ(orange.samples[3 + 4 * 1], 32768);

    // Without alpha a colour is drawn over black: colour times clamped density.
    const Picture8 overBlack = drawDensity8(field, 2, 2, 2, {false, {255, 128, 0}});
    ASSERT_EQ(overBlack.channels, 3);
    EXPECT_EQ(overBlack.samples, (std::vector<std::uint8_t>{0, 0, 0, 128, 64, 0, 255, 128, 0, 255, 128, 0}));

    // A grey colour stays one channel.
    EXPECT_EQ(drawDensity8(field, 2, 2, 2, {true, {90, 90, 90}}).samples,
              (std::vector<std::uint8_t>{90, 0, 90, 128, 90, 255, 90, 255}));
}

TEST(LayeredFrames, FloatsArePremultipliedAndUnclamped) {
    const auto field = knownField();
    const FloatPicture white = drawDensityFloat(field, 2, 2, 2, {true, {255, 255, 255}});
    ASSERT_EQ(white.channels, 2);
    EXPECT_EQ(white.samples, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 2.5f, 1.0f}));

    const FloatPicture noAlpha = drawDensityFloat(field, 2, 2, 2, {});
    EXPECT_EQ(noAlpha.samples, (std::vector<float>{0.0f, 0.5f, 1.0f, 2.5f}));

    // Colour in linear light times the density; alpha stays the clamped density.
    const FloatPicture orange = drawDensityFloat(field, 2, 2, 2, {true, {255, 128, 0}});
    ASSERT_EQ(orange.channels, 4);
    const float g = static_cast<float>(srgbToLinear(128));
    EXPECT_EQ(orange.samples[4 * 3 + 0], 2.5f);
    EXPECT_EQ(orange.samples[4 * 3 + 1], static_cast<float>(srgbToLinear(128) * 2.5));
    EXPECT_EQ(orange.samples[4 * 3 + 2], 0.0f);
    EXPECT_EQ(orange.samples[4 * 3 + 3], 1.0f);
    EXPECT_EQ(orange.samples[4 * 1 + 1], static_cast<float>(srgbToLinear(128) * 0.5));
    EXPECT_NEAR(g, 0.2158605, 1e-6);

    // Non-finite cells carry no density into the floats; alpha treats them
    // as the grey frames do (not-a-number clear, infinity opaque).
    std::vector<double> broken = field;
    broken[2 + 1 * 4] = std::numeric_limits<double>::infinity();
    broken[1 + 2 * 4] = std::numeric_limits<double>::quiet_NaN();
    const FloatPicture b = drawDensityFloat(broken, 2, 2, 2, {true, {255, 255, 255}});
    EXPECT_EQ(b.samples, (std::vector<float>{0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f}));
}

TEST(LayeredFrames, SrgbLevelsInLinearLight) {
    EXPECT_EQ(srgbToLinear(0), 0.0);
    EXPECT_EQ(srgbToLinear(255), 1.0);
    EXPECT_NEAR(srgbToLinear(10), 10 / 255.0 / 12.92, 1e-12);  // the straight part
    EXPECT_NEAR(srgbToLinear(188), 0.5029, 1e-4);
}

TEST(LayeredFrames, NoInteriorOrAFieldOfTheWrongSizeGivesEmptySmoke) {
    EXPECT_EQ(drawDensity16(std::vector<double>(4, 1.0), 0, 3, 2, {}).samples, std::vector<std::uint16_t>(6, 0));
    const FloatPicture p = drawDensityFloat(std::vector<double>(15, 1.0), 2, 2, 1, {true, {255, 255, 255}});
    EXPECT_EQ(p.samples, std::vector<float>(4, 0.0f));
    EXPECT_TRUE(drawDensity8(knownField(), 2, 0, 0, {}).samples.empty());
}

}  // namespace
}  // namespace nebrix
