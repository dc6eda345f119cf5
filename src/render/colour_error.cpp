/*
 * Measures how far the colour of simulated smoke lies from a target colour, as the mean and 95th
 * percentile of a perceptual distance. measureColourError walks the inner cells of both fields,
 * recovers straight colours by dividing out the amount of smoke, and passes each pair to cie76,
 * which compares them in Lab space through toLab. Unusable input gives back a default ColourError.
 */
#include "nebrix/render/colour_error.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

// Linear sRGB to CIE L*a*b* (D65).
void toLab(const double rgb[3], double lab[3]) {
    const double r = std::clamp(rgb[0], 0.0, 1.0), g = std::clamp(rgb[1], 0.0, 1.0), b = std::clamp(rgb[2], 0.0, 1.0);
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    // The cube root is replaced by a straight line near zero, where its slope would grow without
    // bound. Both branches meet at t = 216/24389, where each gives 6/29. For black f is 16/116,
    // which makes the lightness exactly 0.
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(x), fy = f(y), fz = f(z);
    lab[0] = 116.0 * fy - 16.0;
    lab[1] = 500.0 * (fx - fy);
    lab[2] = 200.0 * (fy - fz);
}

}  // namespace

// Takes linear, not sRGB-encoded, colours and returns their straight-line distance in Lab. Black
// against white comes to about 100, the full range of lightness.
double cie76(const double a[3], const double b[3]) {
    double la[3], lb[3];
    toLab(a, la);
    toLab(b, lb);
    return std::sqrt((la[0] - lb[0]) * (la[0] - lb[0]) + (la[1] - lb[1]) * (la[1] - lb[1]) +
                     (la[2] - lb[2]) * (la[2] - lb[2]));
}

ColourError measureColourError(const std::vector<double>& density, const ColourFields& colour,
                               const std::vector<double>& target, const ColourFields& targetColour, std::int32_t N) {
    return measureColourError(density, colour, target, targetColour, GridSize::square(N > 0 ? N : 0));
}

ColourError measureColourError(const std::vector<double>& density, const ColourFields& colour,
                               const std::vector<double>& target, const ColourFields& targetColour, GridSize grid) {
    ColourError e;
    const std::size_t W = grid.width > 0 ? static_cast<std::size_t>(grid.width) : 0;
    const std::size_t H = grid.height > 0 ? static_cast<std::size_t>(grid.height) : 0;
    // The fields carry a border one cell wide on each side, which the loops from 1 to W and 1 to H
    // leave out. A 4 by 3 grid has S = 6 and 30 cells, and its first inner cell is at index 7.
    const std::size_t S = W + 2, cells = S * (H + 2);
    if (W == 0 || H == 0 || density.size() != cells || target.size() != cells || colour.red.size() != cells ||
        targetColour.red.size() != cells)
        return e;
    double peak = 0.0;
    for (std::size_t j = 1; j <= H; ++j)
        for (std::size_t i = 1; i <= W; ++i) peak = std::max(peak, target[i + j * S]);
    if (!(peak > 0.0)) return e;
    std::vector<double> differences;
    auto straight = [](double premultiplied, double amount) {
        // Where there is no smoke the colour counts as black, so a cell the target fills but the
        // smoke misses still adds a difference.
        return amount > 0.0 && std::isfinite(premultiplied) ? premultiplied / amount : 0.0;
    };
    for (std::size_t j = 1; j <= H; ++j)
        for (std::size_t i = 1; i <= W; ++i) {
            const std::size_t c = i + j * S;
            // Cells holding under half the target's peak are left out, so thin edges don't weigh
            // on the result. With a peak of 0.8, cells below 0.4 are skipped.
            if (target[c] < 0.5 * peak) continue;
            const double smoke[3] = {straight(colour.red[c], density[c]), straight(colour.green[c], density[c]),
                                     straight(colour.blue[c], density[c])};
            const double wanted[3] = {straight(targetColour.red[c], target[c]),
                                      straight(targetColour.green[c], target[c]),
                                      straight(targetColour.blue[c], target[c])};
            differences.push_back(cie76(smoke, wanted));
        }
    if (differences.empty()) return e;
    double sum = 0.0;
    for (double d : differences) sum += d;
    e.cells = static_cast<long long>(differences.size());
    e.mean = sum / static_cast<double>(differences.size());
    // Ten differences give index 9, the largest; thirty give 28. nth_element then puts the value
    // of that rank in place without sorting the rest.
    const std::size_t at = std::min(differences.size() - 1, static_cast<std::size_t>(0.95 * differences.size()));
    std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(at), differences.end());
    e.p95 = differences[at];
    return e;
}

}  // namespace nebrix
