#pragma once
// A picture some other decoder already made (a browser's: 8-bit RGBA with
// straight alpha, sRGB as stored), turned to grey and resampled to the
// solver's grid exactly as a PNG read here is: BT.601 luma over black by
// its alpha, then the area filter, so the same picture gives the same levels
// whichever decoder read it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nebrix/core/raw_image.hpp"

namespace nebrix {

// rgba: width * height * 4 bytes, top row first. Pictures beyond
// kMaxPicturePixels are refused. Returns why it failed, or nothing.
std::optional<std::string> rgbaToSolverImage(std::string_view rgba, int width, int height, std::int32_t N,
                                             RawImage& image);

}  // namespace nebrix
