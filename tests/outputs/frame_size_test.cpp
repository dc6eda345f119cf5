// The frames' size on a W x H grid: its proportion, whatever part of it is given.
#include "nebrix/outputs/frame_size.hpp"

#include <gtest/gtest.h>

namespace nebrix {
namespace {

// Works out a frame's pixels from the --size text and the grid, and how much of that frame the
// grid fills when the proportions differ. gridFrameSize returns nullopt and sets width and height,
// or returns a message; letterboxArea then takes the grid and a finished frame size. With one side
// given the other follows from the grid, and with none the longer side is 512: 480x270 gives 512 *
// 270 / 480 = 288 rows.
TEST(GridFrameSize, FollowsTheGridsProportion) {
    const struct {
        const char* text;
        bool given;
        GridSize grid;
        int width, height;
    } cases[] = {
        {"", false, {480, 270}, 512, 288},      // not given: 512 on the longer side
        {"", false, {270, 480}, 288, 512},
        {"", false, {8192, 1}, 512, 1},         // never 0 pixels
        {"", false, {64, 64}, 512, 512},
        {"1920x", true, {480, 270}, 1920, 1080},
        {"x1080", true, {480, 270}, 1920, 1080},
        {"1920x1080", true, {480, 270}, 1920, 1080},
        {"1000x563", true, {16, 9}, 1000, 563},  // 562.5 rounds up
        {"1000x562", false, {16, 9}, 512, 288},  // not given: the text is not looked at
        {"x1", true, {3, 1}, 3, 1},
        {"1X", true, {1, 3}, 1, 3},
    };
    for (const auto& c : cases) {
        // Neither side can be -1, so a call that reports success without setting both is caught.
        int w = -1, h = -1;
        EXPECT_EQ(gridFrameSize(c.text, c.given, c.grid, w, h), std::nullopt) << c.text;
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
    }
}

TEST(GridFrameSize, RefusesOtherProportionsAndBadSizes) {
    const struct {
        const char* text;
        GridSize grid;
        // Null where only the refusal counts and the wording is left open.
        const char* message;
    } cases[] = {
        {"512x512", {480, 270},
         "--size 512x512 is not the grid's proportion (480x270), and frames show square cells; give one side "
         "(--size 512x or --size x512) and the other follows, or --fit contain to letterbox the grid in it."},
        {"1000x562", {16, 9}, nullptr},
        {"x", {16, 9}, "--size must be WxH, Wx or xH with each side 1 to 8192 (got 'x')."},
        {"0x", {16, 9}, "--size must be WxH, Wx or xH with each side 1 to 8192 (got '0x')."},
        {"1920", {16, 9}, "--size must be WxH, Wx or xH with each side 1 to 8192 (got '1920')."},
        {"8000x", {1, 8}, "--size 8000x on the grid 1x8 would be 8000x64000, more than 8192 pixels high."},
        {"x8000", {8, 1}, "--size x8000 on the grid 8x1 would be 64000x8000, more than 8192 pixels wide."},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        // Without the last argument letterboxing is off, so 512x512 on 480x270 is refused here and
        // accepted in the next test.
        const auto why = gridFrameSize(c.text, true, c.grid, w, h);
        ASSERT_TRUE(why) << c.text;
        if (c.message) {
            EXPECT_EQ(*why, c.message);
        }
    }
}

TEST(GridFrameSize, ASizeOfAnotherProportionIsLetterboxedWhenAsked) {
    int w = 0, h = 0;
    ASSERT_EQ(gridFrameSize("512x512", true, {480, 270}, w, h, true), std::nullopt);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
    const struct {
        GridSize grid;
        int width, height, areaWidth, areaHeight;
    } cases[] = {
        {{480, 270}, 512, 512, 512, 288},   // bars above and below
        {{270, 480}, 512, 512, 288, 512},   // bars left and right
        {{480, 270}, 1920, 1080, 1920, 1080},  // in proportion: the whole frame
        {{16, 9}, 1000, 563, 1000, 563},
        {{8192, 1}, 100, 100, 100, 1},      // never less than a pixel
    };
    // The side that fills up first sets the scale. 480x270 in 512x512 takes the full width and 288
    // rows, leaving 224 for the bars. 16x9 in 1000x563 needs 562.5 rows, which round up to the
    // whole frame, so no thin bar is left over.
    for (const auto& c : cases) {
        int aw = 0, ah = 0;
        letterboxArea(c.grid, c.width, c.height, aw, ah);
        EXPECT_EQ(aw, c.areaWidth) << c.width << "x" << c.height;
        EXPECT_EQ(ah, c.areaHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace nebrix
