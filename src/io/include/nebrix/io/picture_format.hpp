#pragma once
// Which kind of picture a file holds, told by its first bytes whatever its name.
#include <string_view>

namespace nebrix {

enum class PictureFormat { Raw, Png, Jpeg, Pnm };

const char* formatName(PictureFormat format);

// What the content says the file is. Anything that does not open like a
// PNG, a JPEG or a binary PGM/PPM with a complete header is raw.
PictureFormat recogniseFormat(std::string_view bytes);

}  // namespace nebrix
