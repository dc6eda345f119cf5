#pragma once
// The dialog's number conversions: "%lf" and "%d" reading (leading blanks
// skipped, the longest leading number taken, the rest ignored) and "%.15g" and
// "%d" writing, always in the C locale whatever the process locale is.
#include <cstdint>
#include <optional>
#include <string>

namespace nebrix {

// What sscanf("%lf") takes from text, or nothing when it takes no number.
std::optional<double> scanDouble(const std::string& text);

// What sscanf("%d") takes from text, or nothing when it takes no number or
// the number does not fit a signed 32-bit integer.
std::optional<std::int32_t> scanInt(const std::string& text);

std::string formatDouble(double value);   // "%.15g"
std::string formatInt(std::int32_t value);  // "%d"

}  // namespace nebrix
