#pragma once
// PNG writing: stb_image_write encodes, the atomic writer (atomic_file.hpp)
// writes.
#include <optional>
#include <string>

#include "nebrix/core/picture.hpp"

namespace nebrix {

// Returns why it failed, or nothing.
std::optional<std::string> writePng(const std::string& path, const GreyPicture& picture);
std::optional<std::string> writePng(const std::string& path, const RgbPicture& picture);

}  // namespace nebrix
