#include "nebrix/io/resample.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

// For each of n output pixels, the source pixels it covers and how much of
// each, when `size` source pixels are stretched over n.
struct Footprint {
    int first = 0;
    std::vector<double> weights;  // one per source pixel from `first`
};

std::vector<Footprint> footprints(int size, std::int32_t n) {
    std::vector<Footprint> result(static_cast<std::size_t>(n));
    for (std::int32_t m = 0; m < n; ++m) {
        // [a, b) in source pixels; with size == n these are whole numbers.
        const double a = static_cast<double>(m) * size / n;
        const double b = static_cast<double>(m + 1) * size / n;
        const int first = std::min(size - 1, static_cast<int>(std::floor(a)));
        const int last = std::min(size - 1, std::max(first, static_cast<int>(std::ceil(b)) - 1));
        Footprint& f = result[static_cast<std::size_t>(m)];
        f.first = first;
        double total = 0.0;
        for (int x = first; x <= last; ++x) {
            const double w = std::max(0.0, std::min(b, x + 1.0) - std::max(a, static_cast<double>(x)));
            f.weights.push_back(w);
            total += w;
        }
        for (double& w : f.weights) w /= total;
    }
    return result;
}

}  // namespace

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : 0;
    std::vector<std::uint8_t> out(n * n, 0);
    if (n == 0 || picture.width <= 0 || picture.height <= 0) return out;
    const auto across = footprints(picture.width, N);
    const auto down = footprints(picture.height, N);

    // Rows first (height x N), then columns.
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::vector<double> rows(static_cast<std::size_t>(picture.height) * n);
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
        for (std::size_t m = 0; m < n; ++m) {
            const Footprint& f = across[m];
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t)
                sum += f.weights[t] * picture.values[y * w + f.first + t];
            rows[y * n + m] = sum;
        }
    for (std::size_t r = 0; r < n; ++r) {
        const Footprint& f = down[r];
        for (std::size_t m = 0; m < n; ++m) {
            double sum = 0.0;
            for (std::size_t t = 0; t < f.weights.size(); ++t)
                sum += f.weights[t] * rows[(f.first + t) * n + m];
            out[r * n + m] = static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace nebrix
