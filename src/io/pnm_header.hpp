#pragma once
// The header of a binary PGM (P5) or PPM (P6) picture.
#include <cstddef>
#include <optional>
#include <string_view>

namespace nebrix {

struct PnmHeader {
    int width = 0;
    int height = 0;
    int maxValue = 0;
    int components = 0;  // 1 grey, 3 RGB
    std::size_t dataOffset = 0;
};

// The header as the decoder reads it: white space and # comments between the
// fields, the pixels after exactly one white-space byte that follows the
// maximum value. Numbers longer than nine digits are refused here, so the
// decoder never sees one that overflows. Nothing when bytes do not open with
// a complete header.
std::optional<PnmHeader> parsePnmHeader(std::string_view bytes);

}  // namespace nebrix
