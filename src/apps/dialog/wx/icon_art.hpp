#pragma once
// The application icon's picture, computed without any toolkit: the dialog's
// window icon and the icon files installed for desktop menus come from the
// same pixels.
#include <cstdint>
#include <vector>

namespace nebrix {

// size x size pixels, rows from the top, four bytes each: red, green, blue,
// alpha (0 outside the rounded tile, 255 inside).
std::vector<std::uint8_t> iconRgba(int size);

}  // namespace nebrix
