#pragma once
// Resampling a decoded picture to the solver's grid.
#include <cstdint>
#include <vector>

#include "nebrix/core/grid_size.hpp"
#include "nebrix/io/picture_decoder.hpp"
#include "nebrix/io/picture_fit.hpp"

namespace nebrix {

// Area filter: output pixel (m, r) is the mean of the picture over the
// rectangle it covers when the picture is stretched over N x N pixels,
// rounded to the nearest byte. An N x N picture comes back unchanged.
//
// The picture is taken a row at a time, top row first, and never held whole:
// besides the N*N bytes of the result it keeps a few rows of N values, so a
// decoder can hand over each row as it is decoded. Each output pixel is the
// same sum in the same order as over the whole picture at once (rows across
// first, then down), so the bytes do not depend on how the rows arrive.
//
// On a W x H grid the picture is laid as placePicture says (picture_fit.hpp):
// its part that shows is stretched over the cells it covers, the rest of the
// grid stays 0. Stretch on N x N is the filter above, to the bit.
class AreaResampler {
public:
    AreaResampler(int width, int height, std::int32_t N);
    AreaResampler(int width, int height, GridSize grid, PictureFit fit);
    // The next row of the picture: width grey levels.
    void addRow(const double* row);
    // The W*H bytes (N*N), top row first, row length W, once all height rows
    // were added.
    std::vector<std::uint8_t> take() { return std::move(out_); }

    // For each of n output pixels, the source pixels it covers and how much
    // of each, when `size` source pixels are stretched over n. Only the first
    // and the last pixel can be covered in part; those between weigh the
    // same, so a footprint is four numbers whatever the picture's width (a
    // list of weights would take 8 bytes a pixel of a very wide row).
    struct Footprint {
        int first = 0;
        int count = 0;  // source pixels from `first`
        double head = 0.0, middle = 0.0, tail = 0.0;
        double weight(int t) const { return t == 0 ? head : t == count - 1 ? tail : middle; }
        int last() const { return first + count - 1; }
    };
    static std::vector<Footprint> footprints(int size, std::int32_t n);

private:
    struct OpenRow {
        std::size_t index;
        std::vector<double> sums;
    };

    std::size_t n_ = 0;      // cells across the picture's part of the grid
    std::size_t rows_ = 0;   // cells down it
    std::size_t stride_ = 0; // the grid's width
    std::size_t origin_ = 0; // the index of the part's top left cell
    std::vector<Footprint> across_, down_;
    std::vector<double> across_row_;
    std::vector<OpenRow> open_;  // output rows begun and not yet complete, in order
    std::size_t nextRow_ = 0;    // the first output row not yet begun
    int y_ = 0;                  // the index of the next picture row
    std::vector<std::uint8_t> out_;
};

// The same area filter for pictures of several channels, each sum kept
// unrounded: the colour reading adds up coverage and colour multiplied by
// coverage with it. Each sum is the same terms in the same order as
// AreaResampler's, so a channel of grey levels rounds to its very bytes.
// Holds the N*N sums of each channel and one row of N per channel.
class AreaSums {
public:
    AreaSums(int width, int height, std::int32_t N, int channels);
    AreaSums(int width, int height, GridSize grid, PictureFit fit, int channels);
    // The next row of the picture: for each channel, width values.
    void addRow(const double* const* channels);
    // W*H sums of channel k, top row first, once all rows were added.
    std::vector<double>& sums(int k) { return out_[static_cast<std::size_t>(k)]; }

private:
    std::size_t n_ = 0, rows_ = 0, stride_ = 0, origin_ = 0;  // as AreaResampler's
    std::vector<AreaResampler::Footprint> across_, down_;
    std::vector<std::vector<double>> across_rows_, out_;
    std::size_t firstOpen_ = 0;  // the first output row the next picture row may add to
    int y_ = 0;
};

// The whole picture at once, through AreaResampler.
std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N);
std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, GridSize grid, PictureFit fit);

}  // namespace nebrix
