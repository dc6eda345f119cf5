// Any bytes as a source or target file: recognising, decoding and resampling
// must not crash or read out of bounds, and a decoded picture must hold one
// grey level 0..255 per pixel. The first byte picks the grid size.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nebrix/io/picture_decoder.hpp"
#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/resample.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nebrix;
    if (size < 1) return 0;
    const std::int32_t N = data[0] % 40;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const PictureFormat format = recogniseFormat(bytes);
    if (format == PictureFormat::Raw) return 0;

    // Pictures up to a million pixels: larger ones take the same paths,
    // only slower.
    LumaPicture picture;
    std::string warning;
    if (decodePicture(bytes, format, picture, &warning, 1 << 20)) return 0;
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.values.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        std::abort();
    for (double v : picture.values)
        if (!(v >= 0.0 && v <= 255.0)) std::abort();

    const auto grid = resampleToGrid(picture, N);
    if (grid.size() != static_cast<std::size_t>(N) * static_cast<std::size_t>(N)) std::abort();
    if (picture.width == N && picture.height == N)
        for (std::size_t k = 0; k < grid.size(); ++k)
            if (grid[k] != static_cast<std::uint8_t>(picture.values[k] + 0.5)) std::abort();
    return 0;
}
