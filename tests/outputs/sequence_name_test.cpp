// Frame names of a sequence from a pattern.
#include <gtest/gtest.h>

#include "nebrix/outputs/sequence_name.hpp"

namespace nebrix {
namespace {

// Turns a pattern into a SequenceName and checks it in both directions: name() writes a frame's
// file name, matches() and numberOf() judge a name found elsewhere. parse() has to succeed before
// the object is used, and returns its reason when it does not; frames() needs no pattern and pads
// to six digits. The padding is a least width, so a longer number is written in full and never
// cut.
TEST(SequenceName, PatternsNameTheirFrames) {
    const struct {
        const char* pattern;
        long long number;
        const char* name;
    } cases[] = {
        {"smoke.####.exr", 1001, "smoke.1001.exr"},
        {"smoke.####.exr", 7, "smoke.0007.exr"},
        {"smoke.####.exr", 123456, "smoke.123456.exr"},  // wider than the padding: in full
        {"smoke.%04d.exr", 7, "smoke.0007.exr"},
        {"smoke.%004d.exr", 7, "smoke.0007.exr"},
        {"smoke_%d.png", 42, "smoke_42.png"},
        {"smoke_%0d.png", 0, "smoke_0.png"},
        {"#.png", 3, "3.png"},
        {"######", 12, "000012"},
        {"100%%_%03d.png", 5, "100%_005.png"},
        {"take 2 ##.png", 9, "take 2 09.png"},
    };
    for (const auto& c : cases) {
        SequenceName n;
        const auto why = SequenceName::parse(c.pattern, n);
        ASSERT_FALSE(why) << c.pattern << ": " << *why;
        EXPECT_EQ(n.name(c.number), c.name) << c.pattern;
        EXPECT_TRUE(n.matches(c.name)) << c.pattern;
    }
    EXPECT_EQ(SequenceName::frames(".png").name(0), "frame_000000.png");
    EXPECT_EQ(SequenceName::frames(".exr").name(1234567), "frame_1234567.exr");
}

TEST(SequenceName, BadPatternsAreRefusedWithTheirReason) {
    const struct {
        const char* pattern;
        // A part of the message, looked up with find, so the rest of the wording may change.
        const char* reason;
    } cases[] = {
        {"", "empty"},
        {"smoke.exr", "no frame number field"},
        {"a##b##.png", "more than one frame number field"},
        {"a#%04d.png", "more than one frame number field"},
        {"%d_%d.png", "more than one frame number field"},
        {"frames/smoke.####.exr", "inside the --out folder"},
        {"smoke.%4d.exr", "pad the frame number with zeros, %04d"},
        {"smoke.%s.exr", "only %d and %0Nd"},
        {"smoke.%04x.exr", "only %d and %0Nd"},
        {"smoke.%", "only %d and %0Nd"},
        {"smoke.%04", "only %d and %0Nd"},
        {"smoke.%099d.exr", "more than 18 digits"},
        {"smoke.%0100000000000000000000d.exr", "more than 18 digits"},
        {"smoke.###################.exr", "more than 18 digits"},
        {"smo\nke.####.exr", "control character"},
    };
    // The limit of 18 digits keeps each padded field within a long long, whose largest value has
    // 19. One pattern's width is itself too large for 64 bits and must still be refused, not
    // wrapped round to a small number.
    for (const auto& c : cases) {
        SequenceName n;
        const auto why = SequenceName::parse(c.pattern, n);
        ASSERT_TRUE(why) << c.pattern;
        EXPECT_NE(why->find(c.reason), std::string::npos) << c.pattern << ": " << *why;
    }
}

TEST(SequenceName, MatchesOnlyItsOwnFrames) {
    SequenceName n;
    // The 2 after the field is plain text, not part of the number. a00012.png is therefore frame
    // 1, with 0001 in the field, while a0012.png leaves only three digits for a field of four.
    ASSERT_FALSE(SequenceName::parse("a####2.png", n));
    EXPECT_TRUE(n.matches("a00012.png"));
    EXPECT_TRUE(n.matches("a123452.png"));
    EXPECT_FALSE(n.matches("a0012.png"));    // fewer digits than the padding
    EXPECT_FALSE(n.matches("a00x12.png"));
    EXPECT_FALSE(n.matches("a00012.exr"));
    EXPECT_FALSE(n.matches("b00012.png"));
    EXPECT_FALSE(n.matches("a2.png"));
    const SequenceName frames = SequenceName::frames(".png");
    EXPECT_TRUE(frames.matches("frame_000000.png"));
    EXPECT_TRUE(frames.matches("frame_1000000.png"));
    EXPECT_FALSE(frames.matches("frame_00000.png"));
    EXPECT_FALSE(frames.matches("frame_000000.exr"));
}

TEST(SequenceName, NumberOfGivesBackOnlyTheNamesItWrites) {
    // Only a name that name(n) writes exactly has a number: extra zeros or
    // a number past what a long long holds have none.
    const SequenceName frames = SequenceName::frames(".png");
    // name(1) is frame_000001.png, so the same number with seven digits has no frame. Twenty nines
    // exceed the largest long long, 9223372036854775807, and must give none, not an overflowed
    // value.
    const struct {
        const char* name;
        long long number;  // -1: none
    } cases[] = {
        {"frame_000000.png", 0},          {"frame_000042.png", 42},
        {"frame_1234567.png", 1234567},   {"frame_999999999.png", 999999999},
        {"frame_0000001.png", -1},        {"frame_01234567.png", -1},
        {"frame_00000.png", -1},          {"frame_0000000000000000000001.png", -1},
        {"frame_99999999999999999999.png", -1},
    };
    for (const auto& c : cases) {
        const auto number = frames.numberOf(c.name);
        // -1 can stand for none because no row expects a negative frame number.
        EXPECT_EQ(number.value_or(-1), c.number) << c.name;
        if (number) {
            EXPECT_EQ(frames.name(*number), c.name);
        }
    }
}

}  // namespace
}  // namespace nebrix
