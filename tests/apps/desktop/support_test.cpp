// The small rules under the dialog and the display: number text in the C
// locale, file-chooser names, and which density copies may be drawn.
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
