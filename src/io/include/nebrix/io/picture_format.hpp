#pragma once
// Which kind of picture a file holds, told by its first bytes whatever its name.
#include <string_view>

namespace nebrix {

enum class PictureFormat { Raw, Png, Jpeg, Pnm, Tiff, Exr };

const char* formatName(PictureFormat format);

// The formats read as pictures, for messages: "PNG, JPEG, PGM/PPM, TIFF or OpenEXR".
inline constexpr const char* kReadPictureFormats = "PNG, JPEG, PGM/PPM, TIFF or OpenEXR";

// What the content says the file is. Anything that does not open like a
// PNG, a JPEG, a binary PGM/PPM with a complete header, a TIFF or an
// OpenEXR file is raw.
PictureFormat recogniseFormat(std::string_view bytes);

// The name of a picture format that is not read ("BMP", "WebP", "GIF", ...)
// when the bytes open with its signature, else nullptr: such a file would
// otherwise be taken as raw bytes, its header and compressed data as
// levels.
const char* unreadPictureFormat(std::string_view bytes);

}  // namespace nebrix
