#pragma once
// PNG encoding through stb_image_write, and atomic writing of the result.
#include <optional>
#include <string>

#include "nebrix/core/picture.hpp"

namespace nebrix {

// The PNG file's bytes; empty if the encoder failed (out of memory).
std::string encodePng(const GreyPicture& picture);
std::string encodePng(const RgbPicture& picture);

// Encodes and writes atomically. Returns why it failed, or nothing.
std::optional<std::string> writePng(const std::string& path, const GreyPicture& picture);
std::optional<std::string> writePng(const std::string& path, const RgbPicture& picture);

}  // namespace nebrix
