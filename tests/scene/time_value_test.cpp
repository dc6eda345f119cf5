// Times as users write them: steps, frames and seconds, and the texts that
// are none of those.
#include "nebrix/core/time_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nebrix {
namespace {

// Parses the text, then resolves it on the clock, and returns the first refusal from either stage,
// so a case need not say which of the two refuses it. An empty result means steps was set.
std::optional<std::string> stepsFor(const std::string& text, const FrameClock& clock, std::int64_t& steps) {
    TimeValue value;
    if (auto why = parseTimeValue(text, value)) return why;
    // The parsed value must keep the text exactly as written.
    EXPECT_EQ(value.text, text);
    return stepsOf(value, clock, steps);
}

TEST(TimeValue, ResolvesEachUnitOnTheClock) {
    struct Case {
        const char* text;
        // Steps per frame, then frames per second, which only times in seconds need.
        FrameClock clock;
        std::int64_t steps;
    };
    // Seconds go through frames: 5s at 24 frames per second is 120 frames, times 10 steps each is
    // 1200. The last case lands 7 below the largest 64-bit integer.
    const Case cases[] = {
        {"1200", {10, std::nullopt}, 1200},
        {"0", {10, std::nullopt}, 0},
        {"-3", {10, std::nullopt}, -3},  // plain steps: the caller's bounds decide
        {"+7", {10, std::nullopt}, 7},
        {"0f", {10, std::nullopt}, 0},
        {"120f", {10, std::nullopt}, 1200},  // frame 0 is step 0, frame F step F * every
        {"120f", {1, std::nullopt}, 120},
        {"5s", {10, 24}, 1200},
        {"2.5s", {1, 24}, 60},
        {"0.5s", {3, 30}, 45},
        {"10.25s", {1, 4}, 41},
        {"922337203685477580f", {10, std::nullopt}, 9223372036854775800},
    };
    for (const Case& c : cases) {
        // No case expects -99, so a result that was never written fails the comparison below.
        std::int64_t steps = -99;
        const auto why = stepsFor(c.text, c.clock, steps);
        EXPECT_FALSE(why) << c.text << ": " << why.value_or("");
        EXPECT_EQ(steps, c.steps) << c.text;
    }
}

TEST(TimeValue, RefusesWhatIsNoTimeWithAReason) {
    struct Case {
        const char* text;
        FrameClock clock;
        const char* reason;
    };
    // Two limits differ here: 99999999999999999999 does not fit 64 bits itself, while
    // 922337203685477581f does but overflows once multiplied by 10. 0.1s at 24 frames per second
    // would be 2.4 frames.
    const Case cases[] = {
        {"", {10, 24}, "empty"},
        {"12x", {10, 24}, "frames (120f)"},
        {"f", {10, 24}, "frames (120f)"},
        {"s", {10, 24}, "frames (120f)"},
        {"1.5f", {10, 24}, "frames (120f)"},
        {"1.5", {10, 24}, "frames (120f)"},
        {"010f", {10, 24}, "without leading zeros"},
        {"0x10", {10, 24}, "without leading zeros"},
        {"1e3", {10, 24}, "decimal digits"},
        {" 12f", {10, 24}, "decimal digits"},
        {"5.s", {10, 24}, "decimal digits"},
        {"5.0000000001s", {10, 24}, "decimal digits"},
        {"-3f", {10, 24}, "must not be negative"},
        {"-2s", {10, 24}, "must not be negative"},
        {"99999999999999999999", {10, 24}, "too large"},
        {"99999999999999999999f", {10, 24}, "too large"},
        {"922337203685477581f", {10, 24}, "more steps than a run can count"},
        {"999999999999999999s", {10, 24}, "more steps than a run can count"},
        {"5s", {10, std::nullopt}, "needs the frame rate: give --fps"},
        {"0.1s", {10, 24}, "not a whole number of frames at 24 frames per second"},
    };
    for (const Case& c : cases) {
        std::int64_t steps = -99;
        const auto why = stepsFor(c.text, c.clock, steps);
        // Must stop here on failure, since the next check dereferences why.
        ASSERT_TRUE(why) << "'" << c.text << "' was taken as " << steps;
        EXPECT_NE(why->find(c.reason), std::string::npos) << c.text << ": " << *why;
        // A refusal at either stage must leave the caller's steps untouched.
        EXPECT_EQ(steps, -99) << c.text;
    }
}

}  // namespace
}  // namespace nebrix
