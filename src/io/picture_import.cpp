#include "nebrix/io/picture_import.hpp"

#include <cstdio>

#include "decoders.hpp"
#include "nebrix/io/raw_image_file.hpp"
#include "nebrix/io/resample.hpp"

namespace nebrix {

namespace {

std::string readAll(std::FILE* f) {
    std::string bytes;
    std::rewind(f);
    char chunk[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, f);
        bytes.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    return bytes;
}

std::optional<std::string> convert(const std::string& path, const std::string& bytes,
                                   PictureFormat format, std::int32_t N,
                                   std::vector<std::uint8_t>& out, std::string& description) {
    LumaPicture picture;
    std::string warning;
    if (auto why = decodePicture(bytes, format, picture, &warning)) return path + ": " + *why + ".";
    out = resampleToGrid(picture, N);
    description = std::string(formatName(format)) + " " + dimensions(picture.width, picture.height);
    if (picture.width != N || picture.height != N)
        description += ", resampled to " + dimensions(N, N);
    if (!warning.empty()) description += " (the decoder warns: " + warning + ")";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description) {
    auto file = openRawImage(path);
    if (!file) return "cannot open " + role + " image '" + path + "'.";
    const std::string bytes = readAll(file->get());
    const PictureFormat format = recogniseFormat(bytes);
    if (format == PictureFormat::Raw) {
        // The dialog's own reader, so the solver sees exactly its bytes.
        readRawImage(*file, image);
        description = "raw, " + std::to_string(image.size()) + " bytes";
        return std::nullopt;
    }
    file->close();
    std::vector<std::uint8_t> grid;
    if (auto why = convert(path, bytes, format, N, grid, description))
        return "cannot read the " + role + " picture " + *why;
    image.assign(grid.begin(), grid.end());
    return std::nullopt;
}

std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& out, std::string& description) {
    auto file = openRawImage(path);
    if (!file) return "cannot open '" + path + "'.";
    const std::string bytes = readAll(file->get());
    file->close();
    const PictureFormat format = recogniseFormat(bytes);
    if (format == PictureFormat::Raw)
        return path + " is not a PNG, PGM/PPM or JPEG picture (raw files need no import).";
    return convert(path, bytes, format, N, out, description);
}

}  // namespace nebrix
