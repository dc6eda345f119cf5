/*
 * Reads, prints and applies the exposure setting, which is a fixed number or a level taken from
 * the target field. parseExposure and exposureText convert between text and setting, exposureLevel
 * resolves the setting to a number, and exposed divides a field by it.
 */
#include "nebrix/render/exposure.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nebrix {

// Returns nothing on success and a message on failure, in which case exposure keeps its old value.
// For the two words the stored 1.0 is a filler that exposureLevel does not read.
std::optional<std::string> parseExposure(const std::string& text, Exposure& exposure) {
    if (text == "target" || text == "auto") {
        exposure = {text == "target" ? Exposure::Kind::Target : Exposure::Kind::Auto, 1.0};
        return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
#if defined(__cpp_lib_to_chars)
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // The whole text has to be used up, so "1.5x" is refused. from_chars also accepts "inf" and
    // "nan", which the finiteness test below turns away.
    const bool read = error == std::errc() && at == end;
#else
    // A C++ library without floating-point from_chars (the browser's), whose
    // only locale is "C": strtod reads the same texts.
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    const bool read = stop == end && !text.empty() && text.front() != ' ';
#endif
    if (text.empty() || !read || !std::isfinite(value) || !(value > 0.0))
        return "must be target, auto or a positive number (got '" + text + "')";
    exposure = {Exposure::Kind::Value, value};
    return std::nullopt;
}

std::string exposureText(const Exposure& exposure) {
    switch (exposure.kind) {
        case Exposure::Kind::Target: return "target";
        case Exposure::Kind::Auto: return "auto";
        case Exposure::Kind::Value: break;
    }
    char buffer[64];
#if defined(__cpp_lib_to_chars)
    // Writes the shortest digits that read back as the same double, without a closing null, so the
    // string is built from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, exposure.value);
    return std::string(buffer, result.ptr);
#else
    std::snprintf(buffer, sizeof buffer, "%.17g", exposure.value);
    return buffer;
#endif
}

// Finds the 99th percentile of the positive, finite inner cells, so a few extreme cells don't set
// the level. Without a usable grid or such cells it gives 1.0, which keeps the result fit to
// divide by.
double targetLevel(const std::vector<double>& target, GridSize grid) {
    if (grid.width <= 0 || grid.height <= 0) return 1.0;
    const std::size_t W = static_cast<std::size_t>(grid.width), H = static_cast<std::size_t>(grid.height);
    const std::size_t stride = W + 2;
    if (target.size() != stride * (H + 2)) return 1.0;
    std::vector<double> held;
    for (std::size_t j = 1; j <= H; ++j)
        for (std::size_t i = 1; i <= W; ++i) {
            const double v = target[i + j * stride];
            if (v > 0.0 && std::isfinite(v)) held.push_back(v);
        }
    if (held.empty()) return 1.0;
    // 201 values give 200 * 99 / 100 = 198, which leaves two ranks above; a single value gives 0.
    const std::size_t k = (held.size() - 1) * 99 / 100;
    std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(k), held.end());
    return held[k];
}

// Auto follows the target only when forms is set and otherwise gives 1.0, which leaves a field
// unchanged.
double exposureLevel(const Exposure& exposure, const std::vector<double>& target, GridSize grid, bool forms) {
    if (exposure.kind == Exposure::Kind::Value) return exposure.value;
    if (exposure.kind == Exposure::Kind::Target || forms) return targetLevel(target, grid);
    return 1.0;
}

std::vector<double> exposed(const std::vector<double>& field, double exposure) {
    std::vector<double> out(field.size());
    std::transform(field.begin(), field.end(), out.begin(), [exposure](double v) { return v / exposure; });
    return out;
}

}  // namespace nebrix
