#pragma once
// A moment or a length of a run as the user writes it: in solver steps
// ("1200"), in frames ("120f": the frames written one every `every` steps,
// frame 0 the first, so frame F is step F * every) or in seconds ("5s",
// "2.5s": frames at a frame rate). Steps are what the solver counts; the
// other two are what a shot is planned in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nebrix {

struct TimeValue {
    enum class Unit { Steps, Frames, Seconds };
    Unit unit = Unit::Steps;
    // Steps (which may be negative: the caller says what its bounds are),
    // frames, or seconds as count / scale (scale a power of ten).
    std::int64_t count = 0;
    std::int64_t scale = 1;
    std::string text;  // as written, for messages and the resolved scene
};

// Reads "1200", "-3", "120f", "5s" or "2.5s". Plain steps take the command
// line's rule for whole numbers (decimal digits, no leading zeros, an
// optional sign); frames and seconds are never negative. Returns why the
// text is not a time, without naming where it came from.
std::optional<std::string> parseTimeValue(std::string_view text, TimeValue& value);

// The frames a run writes: one every `every` steps, at `fps` frames per
// second when a frame rate is known.
struct FrameClock {
    std::int64_t every = 10;
    std::optional<std::int64_t> fps;
};

// The step a time names on a clock: frames times every; seconds times the
// frame rate (which must be known, and give whole frames) times every.
// Returns why it cannot, without naming where the time came from.
std::optional<std::string> stepsOf(const TimeValue& value, const FrameClock& clock, std::int64_t& steps);

}  // namespace nebrix
