/*
 * Loads a picture file onto the solver's grid as 8-bit levels. loadSolverImage and importPicture
 * open the file and let readPictureInput find its format; they part ways on raw bytes, which the
 * first copies as they are and the second refuses. Recognised pictures go through convert, where a
 * decoder drives ToGrid row by row and the resampler gathers the cells. Failures come back as
 * sentences that name the path.
 */
#include "nebrix/io/picture_import.hpp"

#include <algorithm>

#include "nebrix/io/input_file.hpp"
#include "nebrix/io/resample.hpp"
#include "picture_dispatch.hpp"
#include "png_decoder.hpp"
#include "picture_input.hpp"

namespace nebrix {

namespace {

// Decodes either from the open file or from bytes already in memory. out and description are
// written only on success; the error text starts with the path, so callers put just a prefix
// before it.
std::optional<std::string> convert(const std::string& path, InputFile& in, PictureInput& input, GridSize size,
                                   PictureFit fit, std::vector<std::uint8_t>& out, std::string& description) {
    const PictureFormat format = input.format;
    // Each row goes to the resampler as it is decoded: the grey levels of
    // the whole picture (8 bytes a pixel) are never held.
    class ToGrid : public LumaRows {
    public:
        ToGrid(GridSize size, PictureFit fit) : size_(size), fit_(fit) {}
        void begin(int width, int height) override {
            width_ = width;
            height_ = height;
            resampler_.emplace(width, height, size_, fit_);
        }
        // begin has to come before the first row, since it creates the resampler.
        void row(const double* levels) override { resampler_->addRow(levels); }
        GridSize size_;
        PictureFit fit_;
        int width_ = 0, height_ = 0;
        std::optional<AreaResampler> resampler_;
    } grid(size, fit);
    std::string warning;
    std::optional<std::string> failed;
    if (input.streamed) {
        // What may still be read: the limit less what input.bytes holds, never below zero. With a
        // limit of 1000 and 300 bytes held, 700 are left; a request for 512 that is met in full
        // leaves 188, and the next gets no more than that.
        std::size_t allowed = input.readLimit - std::min(input.readLimit, input.bytes.size());
        const MoreBytes more = [&](std::string& into, std::size_t count) -> std::optional<std::string> {
            const std::size_t before = into.size();
            auto why = in.readMore(into, std::min(count, allowed));
            allowed -= into.size() - before;
            return why;
        };
        // The bytes are moved out, so allowed had to be worked out before, and input.bytes must
        // not be relied on afterwards.
        failed = decodePngRows(std::move(input.bytes), more, kMaxPicturePixels, grid);
    } else {
        // The decoder needs only input.bytes from here, so the file is closed before the work
        // starts.
        in.close();
        failed = decodeRows(input.bytes, format, grid, &warning);
    }
    if (failed) return path + ": " + *failed + ".";
    // Must stay behind the failure check, as resampler_ is empty until begin has run.
    out = grid.resampler_->take();
    description = std::string(formatName(format)) + " " + dimensions(grid.width_, grid.height_);
    description += placementNote(grid.width_, grid.height_, size, fit);
    if (!warning.empty()) description += " (the decoder warns: " + warning + ")";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description) {
    return loadSolverImage(role, path, GridSize::square(N), PictureFit::Stretch, image, description);
}

std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path, GridSize grid,
                                           PictureFit fit, RawImage& image, std::string& description) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot open " + role + " image '" + path + "': " + *why + ".";
    PictureInput input;
    if (auto why = readPictureInput(in, grid.cells(), input)) return "cannot read " + role + " image '" + path + "': " + *why + ".";
    const std::string& bytes = input.bytes;
    if (input.format == PictureFormat::Raw) {
        in.close();
        // A picture of a format not read would pass for raw bytes, its
        // header and compressed data taken as levels.
        if (const char* other = input.unread)
            return "cannot read the " + role + " picture " + path + ": it is a " + other +
                   " picture, which is not read (pictures are read as " + kReadPictureFormats + ").";
        // Byte for byte, as the dialog reads a raw file; the solver uses the
        // first N*N (W*H) bytes, so no more were read. A raw file has no
        // shape of its own to fit: its bytes fill the grid row by row.
        image.resize(bytes.size());
        // The cast keeps levels of 128 and over from turning negative where char is signed: 0xFF
        // stays 255.
        for (std::size_t k = 0; k < bytes.size(); ++k) image[k] = static_cast<unsigned char>(bytes[k]);
        description = "raw, " + std::to_string(image.size()) + " bytes";
        return std::nullopt;
    }
    std::vector<std::uint8_t> cells;
    // convert may move input.bytes away, so the reference bytes is of no use after this call.
    if (auto why = convert(path, in, input, grid, fit, cells, description))
        return "cannot read the " + role + " picture " + *why;
    image.assign(cells.begin(), cells.end());
    return std::nullopt;
}

std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& out, std::string& description) {
    return importPicture(path, GridSize::square(N), PictureFit::Stretch, out, description);
}

std::optional<std::string> importPicture(const std::string& path, GridSize grid, PictureFit fit,
                                         std::vector<std::uint8_t>& out, std::string& description) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot open '" + path + "': " + *why + ".";
    PictureInput input;
    // No raw bytes are wanted here, so 0 stands where loadSolverImage passes the grid's cells.
    if (auto why = readPictureInput(in, 0, input)) return "cannot read '" + path + "': " + *why + ".";
    if (input.format == PictureFormat::Raw) {
        if (const char* other = input.unread)
            return path + " is a " + other + " picture, which is not read; save it as " + kReadPictureFormats + ".";
        return path + " is not a " + kReadPictureFormats + " picture (raw files need no import).";
    }
    return convert(path, in, input, grid, fit, out, description);
}

}  // namespace nebrix
