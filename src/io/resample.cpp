#include "nebrix/io/resample.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

using Footprint = AreaResampler::Footprint;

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

std::uint8_t toByte(double sum) { return static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0)); }

}  // namespace

AreaResampler::AreaResampler(int width, int height, std::int32_t N) {
    n_ = N > 0 ? static_cast<std::size_t>(N) : 0;
    out_.assign(n_ * n_, 0);
    if (n_ == 0 || width <= 0 || height <= 0) {
        n_ = 0;  // nothing to add up: the result stays all zero
        return;
    }
    across_ = footprints(width, N);
    down_ = footprints(height, N);
    across_row_.resize(n_);
}

void AreaResampler::addRow(const double* row) {
    if (n_ == 0) return;
    const int y = y_++;
    // Across: this row stretched over N values.
    for (std::size_t m = 0; m < n_; ++m) {
        const Footprint& f = across_[m];
        double sum = 0.0;
        for (std::size_t t = 0; t < f.weights.size(); ++t) sum += f.weights[t] * row[f.first + t];
        across_row_[m] = sum;
    }
    // Down: each output row is a sum over the picture rows it covers, added
    // in their order from 0.0, as over the whole picture. Rows begun earlier
    // take their next term; rows that begin here take their first.
    for (OpenRow& open : open_) {
        const Footprint& f = down_[open.index];
        const double w = f.weights[static_cast<std::size_t>(y - f.first)];
        for (std::size_t m = 0; m < n_; ++m) open.sums[m] += w * across_row_[m];
    }
    for (; nextRow_ < n_ && down_[nextRow_].first <= y; ++nextRow_) {
        const Footprint& f = down_[nextRow_];
        const double w = f.weights[static_cast<std::size_t>(y - f.first)];
        if (f.first + static_cast<int>(f.weights.size()) - 1 == y) {
            // Covers this row alone (many do when the picture is stretched):
            // no sum to keep.
            std::uint8_t* out = &out_[nextRow_ * n_];
            for (std::size_t m = 0; m < n_; ++m) {
                double sum = 0.0;
                sum += w * across_row_[m];
                out[m] = toByte(sum);
            }
            continue;
        }
        OpenRow begun{nextRow_, std::vector<double>(n_, 0.0)};
        for (std::size_t m = 0; m < n_; ++m) begun.sums[m] += w * across_row_[m];
        open_.push_back(std::move(begun));
    }
    // The rows whose last term this was are complete; they come first.
    std::size_t done = 0;
    while (done < open_.size()) {
        const Footprint& f = down_[open_[done].index];
        if (f.first + static_cast<int>(f.weights.size()) - 1 != y) break;
        std::uint8_t* out = &out_[open_[done].index * n_];
        for (std::size_t m = 0; m < n_; ++m) out[m] = toByte(open_[done].sums[m]);
        ++done;
    }
    open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(done));
}

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    AreaResampler resampler(picture.width, picture.height, N);
    if (N > 0 && picture.width > 0 && picture.height > 0)
        for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
            resampler.addRow(&picture.values[y * static_cast<std::size_t>(picture.width)]);
    return resampler.take();
}

}  // namespace nebrix
