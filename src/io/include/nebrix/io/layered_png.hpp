#pragma once
// PNG files of 8 or 16 bits per sample with grey, grey + alpha, RGB or RGBA
// pixels, encoded by libpng. Alpha is straight (not premultiplied), as PNG
// defines it. Made for a run's frames, so for speed: zlib level 1 on the
// "up" filter. (Contact sheets, plots and montages keep their own encoder,
// png_file.hpp.)
#include <optional>
#include <string>

#include "nebrix/core/layered_picture.hpp"
#include "nebrix/core/picture.hpp"

namespace nebrix {

// The file's bytes in out. Returns why it failed, or nothing.
std::optional<std::string> encodeLayeredPng(const Picture8& picture, std::string& out);
std::optional<std::string> encodeLayeredPng(const Picture16& picture, std::string& out);
// The plain grey frame, as one 8-bit grey channel.
std::optional<std::string> encodeLayeredPng(const GreyPicture& picture, std::string& out);

// Encodes and writes atomically. Returns why it failed, or nothing.
std::optional<std::string> writeLayeredPng(const std::string& path, const Picture8& picture);
std::optional<std::string> writeLayeredPng(const std::string& path, const Picture16& picture);
std::optional<std::string> writeLayeredPng(const std::string& path, const GreyPicture& picture);

}  // namespace nebrix
