// Binary PGM and PPM pictures, read here after their header and length were
// checked: 8-bit samples need no decoder, and the rows are taken straight
// from the file's bytes.
#include <algorithm>
#include <vector>

#include "pnm_decoder.hpp"
#include "pnm_header.hpp"

namespace nebrix {

// Both readings refuse the same files: decodePnm runs first with a sink that drops its rows, so a
// zero or 16-bit maximum, missing pixels and samples above the maximum are ruled out before
// rows.begin. The loop below relies on this when it divides by top and reads without bounds
// checks. The price is a second pass over the pixels.
std::optional<std::string> decodePnmColour(std::string_view bytes, std::int64_t maxPixels, ColourRows& rows) {
    // The same checks as for grey, by the grey reader on no rows.
    struct NoRows : LumaRows {
        void begin(int, int) override {}
        void row(const double*) override {}
    };
    const auto header = parsePnmHeader(bytes);
    if (!header) return std::string("cannot decode the PGM/PPM picture (its header is incomplete)");
    if (auto why = checkPixelCount(header->width, header->height, maxPixels)) return why;
    NoRows none;
    if (auto why = decodePnm(bytes, maxPixels, none)) return why;
    ColourLayout layout;
    layout.grey = header->components == 1;
    if (auto why = rows.begin(header->width, header->height, layout)) return why;
    const std::size_t width = static_cast<std::size_t>(header->width);
    const std::size_t components = static_cast<std::size_t>(header->components);
    const auto* samples = reinterpret_cast<const unsigned char*>(bytes.data() + header->dataOffset);
    const float top = static_cast<float>(header->maxValue);
    std::vector<float> colour(3 * width);
    std::vector<double> cover(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(header->height); ++y) {
        const unsigned char* p = samples + y * width * components;
        for (std::size_t x = 0; x < width; ++x, p += components) {
            // A grey picture's one sample fills R, G and B. With a maximum of 100, a sample of 50
            // gives 0.5 in each, whose cover is then about 127.5.
            for (std::size_t k = 0; k < 3; ++k) colour[3 * x + k] = p[components == 3 ? k : 0] / top;
            cover[x] = 255.0 * luma(colour[3 * x], colour[3 * x + 1], colour[3 * x + 2]);
        }
        rows.row(colour.data(), cover.data());
    }
    return std::nullopt;
}

std::optional<std::string> decodePnm(std::string_view bytes, std::int64_t maxPixels, LumaRows& rows) {
    const auto header = parsePnmHeader(bytes);
    if (!header) return std::string("cannot decode the PGM/PPM picture (its header is incomplete)");
    if (auto why = checkPixelCount(header->width, header->height, maxPixels)) return why;
    // The maximum is the divisor when levels are scaled, here and in decodePnmColour.
    if (header->maxValue == 0) return std::string("the PGM/PPM maximum value is 0");
    if (header->maxValue > 255)
        return std::string("16-bit PGM/PPM pictures are not supported; save it with 8 bits per sample or as PNG");
    // Taken in 64 bits, after checkPixelCount has shown both sides to be positive and bounded
    // their product.
    const std::uint64_t needed =
        std::uint64_t(header->width) * std::uint64_t(header->height) * std::uint64_t(header->components);
    // An unsigned difference, so it needs a dataOffset within bytes. Bytes beyond the needed ones
    // are ignored.
    if (bytes.size() - header->dataOffset < needed)
        return "the PGM/PPM picture is cut short: " + dimensions(header->width, header->height) + " needs " +
               std::to_string(needed) + " bytes of pixels, the file holds " +
               std::to_string(bytes.size() - header->dataOffset);
    const auto* samples = reinterpret_cast<const unsigned char*>(bytes.data() + header->dataOffset);
    // The whole picture is checked before rows.begin, so a sink never receives part of a picture
    // that is then refused. With a maximum of 100, one sample of 101 anywhere refuses it.
    for (std::uint64_t k = 0; k < needed; ++k)
        if (samples[k] > header->maxValue)
            return "the PGM/PPM picture has a sample of " + std::to_string(samples[k]) +
                   ", above its maximum value " + std::to_string(header->maxValue);

    const std::size_t width = static_cast<std::size_t>(header->width);
    const std::size_t components = static_cast<std::size_t>(header->components);
    const double top = header->maxValue;
    rows.begin(header->width, header->height);
    // One buffer serves every row, so a sink must use or copy the levels before row returns.
    std::vector<double> levels(width);
    for (std::size_t y = 0; y < static_cast<std::size_t>(header->height); ++y) {
        const unsigned char* p = samples + y * width * components;
        for (std::size_t x = 0; x < width; ++x, p += components) {
            const double grey = components == 3 ? luma(p[0], p[1], p[2]) : p[0];
            // Multiplied before dividing, so the maximum level gives 255 exactly.
            levels[x] = top == 255.0 ? grey : std::min(255.0, grey * 255.0 / top);
        }
        rows.row(levels.data());
    }
    return std::nullopt;
}

}  // namespace nebrix
