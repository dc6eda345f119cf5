#pragma once
// A 5 x 7 pixel font for the few words and numbers drawn into pictures (step
// numbers, axis labels). Letters are drawn as capitals; characters it has no
// glyph for are drawn as blanks.
#include <string_view>

#include "nebrix/core/picture.hpp"

namespace nebrix {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Width in pixels of text drawn at this scale (one blank column between glyphs).
int textWidth(std::string_view text, int scale);

// Draws text with its top-left corner at (x, y), each font pixel a
// scale x scale square. Parts outside the picture are left out.
void drawText(GreyPicture& picture, int x, int y, std::string_view text, int scale, std::uint8_t grey);
void drawText(RgbPicture& picture, int x, int y, std::string_view text, int scale, Colour colour);

}  // namespace nebrix
