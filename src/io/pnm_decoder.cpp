// Binary PGM and PPM pictures through stb_image, after their header and
// length were checked here.
#include <stb_image.h>

#include <algorithm>
#include <memory>

#include "decoders.hpp"
#include "nebrix/core/printable.hpp"
#include "pnm_header.hpp"

namespace nebrix {

namespace {

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

std::optional<std::string> decodePnm(std::string_view bytes, std::int64_t maxPixels, LumaPicture& picture) {
    // The decoder neither checks that all samples are there nor scales by the
    // maximum value, so both are settled here first.
    const auto header = parsePnmHeader(bytes);
    if (!header) return std::string("cannot decode the PGM/PPM picture (its header is incomplete)");
    if (auto why = checkPixelCount(header->width, header->height, maxPixels)) return why;
    if (header->maxValue == 0) return std::string("the PGM/PPM maximum value is 0");
    if (header->maxValue > 255)
        return std::string("16-bit PGM/PPM pictures are not supported; save it with 8 bits per sample or as PNG");
    const std::uint64_t needed =
        std::uint64_t(header->width) * std::uint64_t(header->height) * std::uint64_t(header->components);
    if (bytes.size() - header->dataOffset < needed)
        return "the PGM/PPM picture is cut short: " + dimensions(header->width, header->height) + " needs " +
               std::to_string(needed) + " bytes of pixels, the file holds " +
               std::to_string(bytes.size() - header->dataOffset);
    const auto* samples = reinterpret_cast<const unsigned char*>(bytes.data() + header->dataOffset);
    for (std::uint64_t k = 0; k < needed; ++k)
        if (samples[k] > header->maxValue)
            return "the PGM/PPM picture has a sample of " + std::to_string(samples[k]) +
                   ", above its maximum value " + std::to_string(header->maxValue);

    int width = 0, height = 0, components = 0;
    std::unique_ptr<unsigned char, StbFree> pixels(stbi_load_from_memory(
        reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &width, &height,
        &components, 0));
    if (!pixels) return "cannot decode the PGM/PPM picture (" + printableAscii(stbi_failure_reason()) + ")";
    if (width != header->width || height != header->height || components != header->components)
        return std::string("cannot decode the PGM/PPM picture (its header reads two ways)");
    picture.width = width;
    picture.height = height;
    picture.values.resize(std::size_t(width) * std::size_t(height));
    const double top = header->maxValue;
    for (std::size_t k = 0; k < picture.values.size(); ++k) {
        const unsigned char* p = pixels.get() + k * std::size_t(components);
        const double grey = components == 3 ? luma(p[0], p[1], p[2]) : p[0];
        // Multiplied before dividing, so the maximum level gives 255 exactly.
        picture.values[k] = top == 255.0 ? grey : std::min(255.0, grey * 255.0 / top);
    }
    return std::nullopt;
}

}  // namespace nebrix
