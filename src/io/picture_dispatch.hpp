#pragma once
// The one place that chooses a decoder for a recognised format. The decoders
// know nothing of it (they share only picture_rows.hpp), so that adding one
// touches this unit and the decoder alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/io/picture_format.hpp"
#include "nebrix/io/picture_limits.hpp"
#include "picture_rows.hpp"

namespace nebrix {

// Decodes bytes of the given format into rows; pictures of more than
// maxPixels (at most kMaxPicturePixels) are refused before their pixels are
// decoded. A flaw the decoder got over is told in *warning. Returns why it
// failed, or nothing.
std::optional<std::string> decodeRows(std::string_view bytes, PictureFormat format, LumaRows& rows,
                                      std::string* warning, std::int64_t maxPixels = kMaxPicturePixels);

// The same in colour (picture_rows.hpp's ColourRows): the samples as the
// picture stores them, with its layout and ICC profile, for the caller to
// turn into linear light.
std::optional<std::string> decodeColourRows(std::string_view bytes, PictureFormat format, ColourRows& rows,
                                            std::string* warning, std::int64_t maxPixels = kMaxPicturePixels);

}  // namespace nebrix
