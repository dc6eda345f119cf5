// The small rules under the dialog and the display: number text in the C
// locale, file-chooser names, which density copies may be drawn and the
// colour smoke in colour is drawn in.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "nebrix/display/density_view.hpp"
#include "nebrix/dialog/file_chooser.hpp"
#include "nebrix/dialog/number_text.hpp"

namespace nebrix {
namespace {

TEST(NumberText, ConversionsIgnoreTheProcessLocale) {
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (german == nullptr) german = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    if (german == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
    EXPECT_EQ(scanDouble("0.5"), 0.5);
    EXPECT_EQ(scanDouble("0,5"), 0.0);
    EXPECT_EQ(formatDouble(1234.5), "1234.5");
    std::setlocale(LC_ALL, "C");
}

TEST(NumberText, IntegersMustFitThirtyTwoBits) {
    EXPECT_EQ(scanInt("2147483647"), 2147483647);
    EXPECT_EQ(scanInt("-2147483648"), -2147483647 - 1);
    EXPECT_EQ(scanInt("2147483648"), std::nullopt);
    EXPECT_EQ(scanInt("-99999999999999999999"), std::nullopt);
    EXPECT_EQ(scanInt("0x10"), 0);
    EXPECT_EQ(scanInt(""), std::nullopt);
}

TEST(FileChooserRules, DefaultExtensionOnlyForBareNames) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/tmp/scene", "/tmp/scene.cfg"},       {"/tmp/scene.cfg", "/tmp/scene.cfg"},
        {"/tmp/scene.txt", "/tmp/scene.txt"},   {"/tmp/v1.2/scene", "/tmp/v1.2/scene.cfg"},
        {"/tmp/.hidden", "/tmp/.hidden.cfg"},   {"scene", "scene.cfg"},
        {"", ""},                               {"/tmp/", "/tmp/"},
    };
    for (const auto& c : cases) EXPECT_EQ(withDefaultExtension(c.path, "cfg"), c.expected) << c.path;
    EXPECT_EQ(withDefaultExtension("/tmp/scene", ""), "/tmp/scene");
}

TEST(FileChooserRules, FilterAndWildcardNames) {
    EXPECT_EQ(filterToWildcard(rawImageChooser().filter),
              "Raw Image Files (*.raw)|*.raw|All Files (*.*)|*.*");
    EXPECT_TRUE(isWildcardName("*.cfg"));
    EXPECT_FALSE(isWildcardName("scene.cfg"));
}

// Smoke in colour shows its own colour, scaled by how much smoke there is;
// white smoke draws as the grey view draws the density.
TEST(DensityFrame, SmokeInColourShowsItsColourTimesItsDensity) {
    const double srgbOfFifth = 1.055 * std::pow(0.2, 1.0 / 2.4) - 0.055;  // about 0.484
    const struct {
        const char* what;
        double density, red, green, blue;
        float r, g, b;
    } cases[] = {
        {"white smoke", 0.6, 0.6, 0.6, 0.6, 0.6f, 0.6f, 0.6f},
        {"dense red", 1.0, 1.0, 0.0, 0.0, 1.0f, 0.0f, 0.0f},
        {"thin red: the same hue, dimmer", 0.25, 0.25, 0.0, 0.0, 0.25f, 0.0f, 0.0f},
        {"a dark channel, sRGB-encoded", 0.5, 0.1, 0.5, 0.0, static_cast<float>(0.5 * srgbOfFifth), 0.5f, 0.0f},
        {"denser than 1: the colour at full strength", 3.0, 3.0, 0.0, 1.5,
         1.0f, 0.0f, static_cast<float>(1.055 * std::pow(0.5, 1.0 / 2.4) - 0.055)},
        {"no smoke", 0.0, 0.0, 0.0, 0.0, 0.0f, 0.0f, 0.0f},
        {"a value that is not a number", std::nan(""), 0.3, 0.3, 0.3, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        const VertexColour got = smokeVertexColour(c.density, c.red, c.green, c.blue);
        EXPECT_NEAR(got.r, c.r, 1e-6) << c.what;
        EXPECT_NEAR(got.g, c.g, 1e-6) << c.what;
        EXPECT_NEAR(got.b, c.b, 1e-6) << c.what;
    }
}

TEST(DensityFrame, DrawnOnlyWhenTheCopyHoldsAWholeFrame) {
    EXPECT_TRUE(frameMatches(1, 9));
    EXPECT_TRUE(frameMatches(128, 130 * 130));
    EXPECT_TRUE(frameMatches(0, 4));
    EXPECT_FALSE(frameMatches(128, 0));            // before the first copy of a run
    EXPECT_FALSE(frameMatches(128, 66 * 66));      // the previous run's smaller copy
    EXPECT_FALSE(frameMatches(64, 130 * 130));     // or its larger one
    EXPECT_FALSE(frameMatches(-1, 1));
    // A W x H grid's copy holds (W+2) x (H+2) values.
    EXPECT_TRUE(frameMatches(4, 2, 6 * 4));
    EXPECT_FALSE(frameMatches(4, 2, 6 * 6));
    EXPECT_TRUE(frameMatches(128, 128, 130 * 130));
}

TEST(AnimationWindow, TakesTheGridsProportion) {
    const struct {
        int across, down, width, height;
    } cases[] = {{64, 64, 128, 128}, {480, 270, 228, 128}, {270, 480, 128, 228}, {8192, 1, 1024, 128}, {3, 2, 192, 128}};
    for (const auto& c : cases) {
        int w = 0, h = 0;
        animationWindowSize(c.across, c.down, w, h);
        EXPECT_EQ(w, c.width) << c.across << "x" << c.down;
        EXPECT_EQ(h, c.height) << c.across << "x" << c.down;
    }
}

}  // namespace
}  // namespace nebrix
