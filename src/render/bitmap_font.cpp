/*
 * Draws text into grey or colour pictures from a built-in table of glyphs five columns wide and
 * seven rows high. Both drawText overloads hand a plotting callback to draw, which walks the text,
 * looks up each character with find and calls back once per inked pixel. The overloads differ in
 * how they store that pixel. textWidth repeats the advance arithmetic of draw without drawing, so
 * the two must change together or text placed by its width will be off.
 */
#include "nebrix/render/bitmap_font.hpp"

#include <array>
#include <cctype>

namespace nebrix {

namespace {

// The rows run from top to bottom and are indexed by column from the left, where 'X' means ink.
// Each row needs at least kGlyphWidth characters, because draw reads that many without looking for
// the end of the string.
struct Glyph {
    char c;
    std::array<const char*, kGlyphHeight> rows;
};

// Letters are stored as capitals only, since find converts to upper case before it compares; an
// entry for a small letter could not be reached. Space has no entry and comes out as a gap.
constexpr Glyph kGlyphs[] = {
    {'0', {".XXX.", "X...X", "X..XX", "X.X.X", "XX..X", "X...X", ".XXX."}},
    {'1', {"..X..", ".XX..", "..X..", "..X..", "..X..", "..X..", ".XXX."}},
    {'2', {".XXX.", "X...X", "....X", "...X.", "..X..", ".X...", "XXXXX"}},
    {'3', {"XXXX.", "....X", "....X", ".XXX.", "....X", "....X", "XXXX."}},
    {'4', {"...X.", "..XX.", ".X.X.", "X..X.", "XXXXX", "...X.", "...X."}},
    {'5', {"XXXXX", "X....", "XXXX.", "....X", "....X", "X...X", ".XXX."}},
    {'6', {"..XX.", ".X...", "X....", "XXXX.", "X...X", "X...X", ".XXX."}},
    {'7', {"XXXXX", "....X", "...X.", "..X..", ".X...", ".X...", ".X..."}},
    {'8', {".XXX.", "X...X", "X...X", ".XXX.", "X...X", "X...X", ".XXX."}},
    {'9', {".XXX.", "X...X", "X...X", ".XXXX", "....X", "...X.", ".XX.."}},
    {'A', {".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'B', {"XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."}},
    {'C', {".XXX.", "X...X", "X....", "X....", "X....", "X...X", ".XXX."}},
    {'D', {"XXX..", "X..X.", "X...X", "X...X", "X...X", "X..X.", "XXX.."}},
    {'E', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "XXXXX"}},
    {'F', {"XXXXX", "X....", "X....", "XXXX.", "X....", "X....", "X...."}},
    {'G', {".XXX.", "X...X", "X....", "X.XXX", "X...X", "X...X", ".XXXX"}},
    {'H', {"X...X", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"}},
    {'I', {".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."}},
    {'J', {"..XXX", "...X.", "...X.", "...X.", "...X.", "X..X.", ".XX.."}},
    {'K', {"X...X", "X..X.", "X.X..", "XX...", "X.X..", "X..X.", "X...X"}},
    {'L', {"X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"}},
    {'M', {"X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"}},
    {'N', {"X...X", "X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X"}},
    {'O', {".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'P', {"XXXX.", "X...X", "X...X", "XXXX.", "X....", "X....", "X...."}},
    {'Q', {".XXX.", "X...X", "X...X", "X...X", "X.X.X", "X..X.", ".XX.X"}},
    {'R', {"XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"}},
    {'S', {".XXXX", "X....", "X....", ".XXX.", "....X", "....X", "XXXX."}},
    {'T', {"XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."}},
    {'U', {"X...X", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."}},
    {'V', {"X...X", "X...X", "X...X", "X...X", "X...X", ".X.X.", "..X.."}},
    {'W', {"X...X", "X...X", "X...X", "X.X.X", "X.X.X", "X.X.X", ".X.X."}},
    {'X', {"X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"}},
    {'Y', {"X...X", "X...X", ".X.X.", "..X..", "..X..", "..X..", "..X.."}},
    {'Z', {"XXXXX", "....X", "...X.", "..X..", ".X...", "X....", "XXXXX"}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".XX..", ".XX.."}},
    {',', {".....", ".....", ".....", ".....", ".XX..", "..X..", ".X..."}},
    {'-', {".....", ".....", ".....", "XXXXX", ".....", ".....", "....."}},
    {'+', {".....", "..X..", "..X..", "XXXXX", "..X..", "..X..", "....."}},
    {':', {".....", ".XX..", ".XX..", ".....", ".XX..", ".XX..", "....."}},
    {'/', {"....X", "....X", "...X.", "..X..", ".X...", "X....", "X...."}},
    {'(', {"...X.", "..X..", ".X...", ".X...", ".X...", "..X..", "...X."}},
    {')', {".X...", "..X..", "...X.", "...X.", "...X.", "..X..", ".X..."}},
    {'%', {"XX...", "XX..X", "...X.", "..X..", ".X...", "X..XX", "...XX"}},
    {'=', {".....", ".....", "XXXXX", ".....", "XXXXX", ".....", "....."}},
    {'_', {".....", ".....", ".....", ".....", ".....", ".....", "XXXXX"}},
};

// Returns null for a character without a glyph. The cast to unsigned char is needed because
// toupper is undefined for negative values other than EOF, which bytes above 127 become where char
// is signed.
const Glyph* find(char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kGlyphs)
        if (g.c == upper) return &g;
    return nullptr;
}

// The point (x, y) is the top left corner of the first glyph. Each inked cell becomes a square of
// scale by scale pixels, and a scale of zero or less plots nothing. Coordinates are passed on
// unclipped, so plot may receive points outside the picture.
template <typename Plot>
void draw(int x, int y, std::string_view text, int scale, Plot plot) {
    for (char c : text) {
        if (const Glyph* g = find(c))
            for (int row = 0; row < kGlyphHeight; ++row)
                for (int col = 0; col < kGlyphWidth; ++col)
                    if (g->rows[static_cast<std::size_t>(row)][col] == 'X')
                        for (int dy = 0; dy < scale; ++dy)
                            for (int dx = 0; dx < scale; ++dx)
                                plot(x + col * scale + dx, y + row * scale + dy);
        // The advance stands outside the glyph test, so a character without a glyph still takes
        // its place. One blank column separates glyphs: at scale 2 the step is (5 + 1) * 2 = 12
        // pixels.
        x += (kGlyphWidth + 1) * scale;
    }
}

}  // namespace

int textWidth(std::string_view text, int scale) {
    if (text.empty()) return 0;
    // The gap after the last character is taken off again: two characters at scale 2 give 2 * 6 *
    // 2 - 2 = 22. Empty text returns earlier, as this formula would make it -scale.
    return static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale - scale;
}

void drawText(GreyPicture& picture, int x, int y, std::string_view text, int scale, std::uint8_t grey) {
    draw(x, y, text, scale, [&](int px, int py) {
        // Clipping is done per pixel, so text that crosses an edge shows the part that falls
        // inside.
        if (px >= 0 && py >= 0 && px < picture.width && py < picture.height) picture.at(px, py) = grey;
    });
}

void drawText(RgbPicture& picture, int x, int y, std::string_view text, int scale, Colour colour) {
    draw(x, y, text, scale, [&](int px, int py) { picture.set(px, py, colour); });
}

}  // namespace nebrix
