#include "nebrix/io/picture_import.hpp"

#include <algorithm>

#include "nebrix/io/input_file.hpp"
#include "nebrix/io/resample.hpp"
#include "picture_dispatch.hpp"
#include "png_decoder.hpp"
#include "picture_input.hpp"

namespace nebrix {

namespace {

std::optional<std::string> convert(const std::string& path, InputFile& in, PictureInput& input, std::int32_t N,
                                   std::vector<std::uint8_t>& out, std::string& description) {
    const PictureFormat format = input.format;
    // Each row goes to the resampler as it is decoded: the grey levels of
    // the whole picture (8 bytes a pixel) are never held.
    class ToGrid : public LumaRows {
    public:
        explicit ToGrid(std::int32_t N) : N_(N) {}
        void begin(int width, int height) override {
            width_ = width;
            height_ = height;
            resampler_.emplace(width, height, N_);
        }
        void row(const double* levels) override { resampler_->addRow(levels); }
        std::int32_t N_;
        int width_ = 0, height_ = 0;
        std::optional<AreaResampler> resampler_;
    } grid(N);
    std::string warning;
    std::optional<std::string> failed;
    if (input.streamed) {
        std::size_t allowed = input.readLimit - std::min(input.readLimit, input.bytes.size());
        const MoreBytes more = [&](std::string& into, std::size_t count) -> std::optional<std::string> {
            const std::size_t before = into.size();
            auto why = in.readMore(into, std::min(count, allowed));
            allowed -= into.size() - before;
            return why;
        };
        failed = decodePngRows(std::move(input.bytes), more, kMaxPicturePixels, grid);
    } else {
        in.close();
        failed = decodeRows(input.bytes, format, grid, &warning);
    }
    if (failed) return path + ": " + *failed + ".";
    out = grid.resampler_->take();
    description = std::string(formatName(format)) + " " + dimensions(grid.width_, grid.height_);
    if (grid.width_ != N || grid.height_ != N)
        description += ", resampled to " + dimensions(N, N);
    if (!warning.empty()) description += " (the decoder warns: " + warning + ")";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot open " + role + " image '" + path + "': " + *why + ".";
    PictureInput input;
    if (auto why = readPictureInput(in, N, input)) return "cannot read " + role + " image '" + path + "': " + *why + ".";
    const std::string& bytes = input.bytes;
    if (input.format == PictureFormat::Raw) {
        in.close();
        // A picture of a format not read would pass for raw bytes, its
        // header and compressed data taken as levels.
        if (const char* other = input.unread)
            return "cannot read the " + role + " picture " + path + ": it is a " + other +
                   " picture, which is not read (pictures are read as " + kReadPictureFormats + ").";
        // Byte for byte, as the dialog reads a raw file; the solver uses the
        // first N*N bytes, so no more were read.
        image.resize(bytes.size());
        for (std::size_t k = 0; k < bytes.size(); ++k) image[k] = static_cast<unsigned char>(bytes[k]);
        description = "raw, " + std::to_string(image.size()) + " bytes";
        return std::nullopt;
    }
    std::vector<std::uint8_t> grid;
    if (auto why = convert(path, in, input, N, grid, description))
        return "cannot read the " + role + " picture " + *why;
    image.assign(grid.begin(), grid.end());
    return std::nullopt;
}

std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& out, std::string& description) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot open '" + path + "': " + *why + ".";
    PictureInput input;
    if (auto why = readPictureInput(in, 0, input)) return "cannot read '" + path + "': " + *why + ".";
    if (input.format == PictureFormat::Raw) {
        if (const char* other = input.unread)
            return path + " is a " + other + " picture, which is not read; save it as " + kReadPictureFormats + ".";
        return path + " is not a " + kReadPictureFormats + " picture (raw files need no import).";
    }
    return convert(path, in, input, N, out, description);
}

}  // namespace nebrix
