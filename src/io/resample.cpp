#include "nebrix/io/resample.hpp"

#include <algorithm>
#include <cmath>

namespace nebrix {

namespace {

using Footprint = AreaResampler::Footprint;

}  // namespace

std::vector<Footprint> AreaResampler::footprints(int size, std::int32_t n) {
    std::vector<Footprint> result(static_cast<std::size_t>(n));
    for (std::int32_t m = 0; m < n; ++m) {
        // [a, b) in source pixels; with size == n these are whole numbers.
        const double a = static_cast<double>(m) * size / n;
        const double b = static_cast<double>(m + 1) * size / n;
        const int first = std::min(size - 1, static_cast<int>(std::floor(a)));
        const int last = std::min(size - 1, std::max(first, static_cast<int>(std::ceil(b)) - 1));
        Footprint& f = result[static_cast<std::size_t>(m)];
        f.first = first;
        f.count = last - first + 1;
        // The total is added up pixel by pixel, as the weights always were,
        // so that each weight keeps its bits.
        auto covered = [&](int x) { return std::max(0.0, std::min(b, x + 1.0) - std::max(a, static_cast<double>(x))); };
        double total = 0.0;
        for (int x = first; x <= last; ++x) total += covered(x);
        f.head = covered(first) / total;
        f.tail = covered(last) / total;
        f.middle = f.count > 2 ? covered(first + 1) / total : 0.0;
    }
    return result;
}

namespace {

std::uint8_t toByte(double sum) { return static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0)); }

}  // namespace

namespace {

// The footprints of a picture's part [first, first + count) spread over n
// cells, in the picture's own pixel numbers.
std::vector<Footprint> placedFootprints(int first, int count, std::int32_t n) {
    std::vector<Footprint> result = AreaResampler::footprints(count, n);
    for (Footprint& f : result) f.first += first;
    return result;
}

}  // namespace

AreaResampler::AreaResampler(int width, int height, std::int32_t N)
    : AreaResampler(width, height, GridSize::square(N), PictureFit::Stretch) {}

AreaResampler::AreaResampler(int width, int height, GridSize grid, PictureFit fit) {
    if (grid.width <= 0 || grid.height <= 0) return;  // nothing to fill
    out_.assign(static_cast<std::size_t>(grid.cells()), 0);
    if (width <= 0 || height <= 0) return;  // nothing to add up: the result stays all zero
    const PicturePlacement p = placePicture(width, height, grid, fit);
    n_ = static_cast<std::size_t>(p.cellWidth);
    rows_ = static_cast<std::size_t>(p.cellHeight);
    stride_ = static_cast<std::size_t>(grid.width);
    origin_ = static_cast<std::size_t>(p.cellY) * stride_ + static_cast<std::size_t>(p.cellX);
    across_ = placedFootprints(p.sourceX, p.sourceWidth, p.cellWidth);
    down_ = placedFootprints(p.sourceY, p.sourceHeight, p.cellHeight);
    across_row_.resize(n_);
}

void AreaResampler::addRow(const double* row) {
    if (n_ == 0) return;
    const int y = y_++;
    // Rows cropped away add to no cell.
    if (y < down_.front().first || y > down_.back().last()) return;
    // Across: this row stretched over N values.
    for (std::size_t m = 0; m < n_; ++m) {
        const Footprint& f = across_[m];
        double sum = 0.0;
        for (int t = 0; t < f.count; ++t) sum += f.weight(t) * row[f.first + t];
        across_row_[m] = sum;
    }
    // Down: each output row is a sum over the picture rows it covers, added
    // in their order from 0.0, as over the whole picture. Rows begun earlier
    // take their next term; rows that begin here take their first.
    for (OpenRow& open : open_) {
        const Footprint& f = down_[open.index];
        const double w = f.weight(y - f.first);
        for (std::size_t m = 0; m < n_; ++m) open.sums[m] += w * across_row_[m];
    }
    for (; nextRow_ < rows_ && down_[nextRow_].first <= y; ++nextRow_) {
        const Footprint& f = down_[nextRow_];
        const double w = f.weight(y - f.first);
        if (f.last() == y) {
            // Covers this row alone (many do when the picture is stretched):
            // no sum to keep.
            std::uint8_t* out = &out_[origin_ + nextRow_ * stride_];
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
        if (f.last() != y) break;
        std::uint8_t* out = &out_[origin_ + open_[done].index * stride_];
        for (std::size_t m = 0; m < n_; ++m) out[m] = toByte(open_[done].sums[m]);
        ++done;
    }
    open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(done));
}

AreaSums::AreaSums(int width, int height, std::int32_t N, int channels)
    : AreaSums(width, height, GridSize::square(N), PictureFit::Stretch, channels) {}

AreaSums::AreaSums(int width, int height, GridSize grid, PictureFit fit, int channels) {
    const std::size_t cells = grid.width > 0 && grid.height > 0 ? static_cast<std::size_t>(grid.cells()) : 0;
    out_.assign(static_cast<std::size_t>(channels), std::vector<double>(cells, 0.0));
    if (cells == 0 || width <= 0 || height <= 0) return;
    const PicturePlacement p = placePicture(width, height, grid, fit);
    n_ = static_cast<std::size_t>(p.cellWidth);
    rows_ = static_cast<std::size_t>(p.cellHeight);
    stride_ = static_cast<std::size_t>(grid.width);
    origin_ = static_cast<std::size_t>(p.cellY) * stride_ + static_cast<std::size_t>(p.cellX);
    across_ = placedFootprints(p.sourceX, p.sourceWidth, p.cellWidth);
    down_ = placedFootprints(p.sourceY, p.sourceHeight, p.cellHeight);
    across_rows_.assign(static_cast<std::size_t>(channels), std::vector<double>(n_));
}

void AreaSums::addRow(const double* const* channels) {
    if (n_ == 0) return;
    const int y = y_++;
    if (y < down_.front().first || y > down_.back().last()) return;
    for (std::size_t k = 0; k < out_.size(); ++k) {
        const double* row = channels[k];
        for (std::size_t m = 0; m < n_; ++m) {
            const Footprint& f = across_[m];
            double sum = 0.0;
            for (int t = 0; t < f.count; ++t) sum += f.weight(t) * row[f.first + t];
            across_rows_[k][m] = sum;
        }
    }
    // The output rows this picture row adds to, each from 0.0 in the order
    // of the picture's rows.
    while (firstOpen_ < rows_ && down_[firstOpen_].last() < y) ++firstOpen_;
    for (std::size_t r = firstOpen_; r < rows_ && down_[r].first <= y; ++r) {
        const double w = down_[r].weight(y - down_[r].first);
        for (std::size_t k = 0; k < out_.size(); ++k) {
            double* out = &out_[k][origin_ + r * stride_];
            const double* across = across_rows_[k].data();
            for (std::size_t m = 0; m < n_; ++m) out[m] += w * across[m];
        }
    }
}

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N) {
    return resampleToGrid(picture, GridSize::square(N), PictureFit::Stretch);
}

std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, GridSize grid, PictureFit fit) {
    AreaResampler resampler(picture.width, picture.height, grid, fit);
    if (grid.width > 0 && grid.height > 0 && picture.width > 0 && picture.height > 0)
        for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y)
            resampler.addRow(&picture.values[y * static_cast<std::size_t>(picture.width)]);
    return resampler.take();
}

}  // namespace nebrix
