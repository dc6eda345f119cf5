#pragma once
// Decoding a picture of a recognised format (picture_format.hpp) into grey
// levels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/picture_limits.hpp"

namespace nebrix {

// Grey levels 0.0..255.0, row 0 at the top, one value per pixel.
struct LumaPicture {
    int width = 0;
    int height = 0;
    std::vector<double> values;
};

// Colour becomes luma (ITU-R BT.601: 0.299 R + 0.587 G + 0.114 B), alpha
// blends towards black (no smoke), PGM/PPM levels are scaled from their
// maximum value to 255. PNG goes through libpng, JPEG through libjpeg-turbo;
// PGM/PPM samples are read here after the header and length were checked.
// A flaw the decoder got over (a JPEG cut short, say) is told in *warning.
// Pictures of more than maxPixels (at most kMaxPicturePixels) are refused
// before their pixels are decoded. Returns why it failed, or nothing.
// This gives the whole picture at 8 bytes a pixel; the renderer and the
// import instead resample each row as it is decoded (picture_import.hpp).
std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format, LumaPicture& picture,
                                         std::string* warning = nullptr,
                                         std::int64_t maxPixels = kMaxPicturePixels);

}  // namespace nebrix
