/*
 * Turns a written time into solver steps in two stages. parseTimeValue splits the text into a unit
 * and an exact ratio, count / scale, so seconds never pass through floating point. stepsOf then
 * applies the frame rate and the steps per frame, refusing seconds that do not come to whole
 * frames. Both return a message on failure and leave their result unset when parsing or
 * multiplying fails.
 */
#include "nebrix/core/time_value.hpp"

#include <limits>

namespace nebrix {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string shapes(std::string_view text) {
    return "must be a whole number in decimal digits, without leading zeros: steps (1200), frames (120f) or "
           "seconds (5s) (got '" +
           std::string(text) + "')";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits without leading zeros ("0" alone is fine), at most kMax.
bool wholeNumber(std::string_view digits, std::int64_t& value, bool& overflow) {
    if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return false;
    value = 0;
    overflow = false;
    for (char c : digits) {
        if (!isDigit(c)) return false;
        const int d = c - '0';
        // Tests value * 10 + d against kMax without computing it. The loop goes on after an
        // overflow, so a later stray character still makes the text malformed rather than too
        // large.
        if (value > (kMax - d) / 10) overflow = true;
        else value = value * 10 + d;
    }
    return true;
}

// For factors that are not negative; the a != 0 test also keeps the division defined. On failure
// product is untouched, and it may be the same variable as a factor, since both are taken by
// value.
bool multiply(std::int64_t a, std::int64_t b, std::int64_t& product) {
    if (a != 0 && b > kMax / a) return false;
    product = a * b;
    return true;
}

}  // namespace

std::optional<std::string> parseTimeValue(std::string_view text, TimeValue& value) {
    TimeValue v;
    v.text = std::string(text);
    if (text.empty()) return std::string("needs a value, got an empty one");
    const char last = text.back();
    v.unit = last == 'f' ? TimeValue::Unit::Frames : last == 's' ? TimeValue::Unit::Seconds : TimeValue::Unit::Steps;
    std::string_view number = v.unit == TimeValue::Unit::Steps ? text : text.substr(0, text.size() - 1);
    bool negative = false;
    if (!number.empty() && (number[0] == '-' || number[0] == '+')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
        if (v.unit != TimeValue::Unit::Steps && negative)
            return "must not be negative (got '" + v.text + "')";
    }
    std::string_view fraction;
    if (v.unit == TimeValue::Unit::Seconds) {
        const auto point = number.find('.');
        if (point != std::string_view::npos) {
            fraction = number.substr(point + 1);
            // ".5s" leaves this part empty, which wholeNumber refuses, so a digit is needed on
            // both sides of the point.
            number = number.substr(0, point);
            // Nine places reach a nanosecond; more would only overflow.
            if (fraction.empty() || fraction.size() > 9) return shapes(text);
            for (char c : fraction)
                if (!isDigit(c)) return shapes(text);
        }
    }
    bool overflow = false;
    if (!wholeNumber(number, v.count, overflow)) return shapes(text);
    if (overflow) return "is too large (at most " + std::to_string(kMax) + ")";
    // Appends the fraction's digits to count: "2.5s" goes from 2 / 1 to 25 / 10.
    for (char c : fraction) {
        if (!multiply(v.count, 10, v.count) || v.count > kMax - (c - '0'))
            return "is too large (at most " + std::to_string(kMax) + ")";
        v.count += c - '0';
        v.scale *= 10;
    }
    // Cannot overflow, as count is at most kMax.
    if (negative) v.count = -v.count;
    value = v;
    return std::nullopt;
}

std::optional<std::string> stepsOf(const TimeValue& value, const FrameClock& clock, std::int64_t& steps) {
    const std::string tooLong = "'" + value.text + "' is more steps than a run can count (at most " +
                                std::to_string(kMax) + ")";
    std::int64_t frames = value.count;
    switch (value.unit) {
        // Steps ignore the clock and may be negative; parsed frames and seconds, which go on to
        // multiply, are not.
        case TimeValue::Unit::Steps:
            steps = value.count;
            return std::nullopt;
        case TimeValue::Unit::Frames:
            break;
        case TimeValue::Unit::Seconds: {
            if (!clock.fps)
                return "'" + value.text + "' is in seconds, which needs the frame rate: give --fps (or fps in the "
                       "scene's [render] table)";
            std::int64_t scaled = 0;
            if (!multiply(value.count, *clock.fps, scaled)) return tooLong;
            // "2.5s" at 24 frames per second gives 25 * 24 = 600, then 600 / 10 = 60 frames; at 25
            // it gives 625, which leaves 5 and is refused.
            if (scaled % value.scale != 0)
                return "'" + value.text + "' is not a whole number of frames at " + std::to_string(*clock.fps) +
                       " frames per second";
            frames = scaled / value.scale;
            break;
        }
    }
    if (!multiply(frames, clock.every, steps)) return tooLong;
    return std::nullopt;
}

}  // namespace nebrix
