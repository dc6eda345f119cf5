#pragma once
// Source and target pictures for the solver. A raw file is handed over byte
// for byte, exactly as the dialog reads it; a PNG, PGM/PPM or JPEG picture,
// recognised by its first bytes whatever its name, is decoded, turned to grey
// (luma, transparent parts over black), resampled to N x N with an area filter
// and handed over as the N*N bytes a raw file of it would hold, top row first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nebrix/core/raw_image.hpp"

namespace nebrix {

enum class PictureFormat { Raw, Png, Jpeg, Pnm };

const char* formatName(PictureFormat format);

// What the content says the file is. Anything that does not open like a
// PNG, a JPEG or a binary PGM/PPM with a complete header is raw.
PictureFormat recogniseFormat(std::string_view bytes);

// Grey levels 0.0..255.0, row 0 at the top, one value per pixel.
struct LumaPicture {
    int width = 0;
    int height = 0;
    std::vector<double> values;
};

// Largest picture decoded, in pixels; larger ones are refused before any
// pixel memory is taken.
inline constexpr std::int64_t kMaxPicturePixels = std::int64_t{1} << 26;

// Decodes a picture of a recognised (non-raw) format into grey levels:
// colour becomes luma (ITU-R BT.601: 0.299 R + 0.587 G + 0.114 B), alpha
// blends towards black (no smoke), PGM/PPM levels are scaled from their
// maximum value to 255. PNG goes through libpng, JPEG through libjpeg-turbo,
// PGM/PPM through stb_image after its header and length were checked here.
// A flaw the decoder got over (a JPEG cut short, say) is told in *warning.
// Pictures of more than maxPixels (at most kMaxPicturePixels) are refused
// before their pixels are decoded. Returns why it failed, or nothing.
std::optional<std::string> decodePicture(std::string_view bytes, PictureFormat format, LumaPicture& picture,
                                         std::string* warning = nullptr,
                                         std::int64_t maxPixels = kMaxPicturePixels);

// Area filter: output pixel (m, r) is the mean of the picture over the
// rectangle it covers when the picture is stretched over N x N pixels,
// rounded to the nearest byte. An N x N picture comes back unchanged.
std::vector<std::uint8_t> resampleToGrid(const LumaPicture& picture, std::int32_t N);

// Reads path for the solver as described at the top. role ("source" or
// "target") names the image in messages. A picture gives exactly N*N entries;
// a raw file gives all its bytes. description tells what was found, for the
// user. Returns why it failed, or nothing.
std::optional<std::string> loadSolverImage(const std::string& role, const std::string& path,
                                           std::int32_t N, RawImage& image, std::string& description);

// Reads a picture file (not raw) and resamples it to N x N bytes, for the
// import command. Returns why it failed, or nothing.
std::optional<std::string> importPicture(const std::string& path, std::int32_t N,
                                         std::vector<std::uint8_t>& bytes, std::string& description);

}  // namespace nebrix
