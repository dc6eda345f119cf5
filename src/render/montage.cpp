/*
 * Lays the pictures of several runs out on one grey sheet, row by row, with lines of text under
 * each. Every row is as high as the tile with the most label lines needs, so montage finds that
 * number first, has montageSize work out the sheet and then places tiles by the same arithmetic.
 * Labels are drawn as given, without wrapping: wrapWords breaks them beforehand to the width that
 * montageLabelCharacters allows.
 */
#include "nebrix/render/montage.hpp"

#include <algorithm>

#include "nebrix/render/bitmap_font.hpp"

namespace nebrix {

namespace {

constexpr int kMargin = 10;
constexpr int kLabelScale = 1;
constexpr int kLineHeight = kGlyphHeight * kLabelScale + 4;
constexpr int kLabelGap = 6;  // between the picture and its first line
constexpr std::uint8_t kBackground = 40;
constexpr std::uint8_t kInk = 235;
constexpr std::uint8_t kFailedFill = 70;

int labelHeight(int lines) { return lines > 0 ? kLabelGap + lines * kLineHeight : 0; }

// A dark square with both diagonals and the word under the middle, for a run
// that left no picture.
void drawFailed(GreyPicture& sheet, int left, int top) {
    for (int y = 0; y < kMontageTileSize; ++y)
        for (int x = 0; x < kMontageTileSize; ++x) sheet.at(left + x, top + y) = kFailedFill;
    // The order matters: the diagonals go over the fill, then a box four pixels wider than the
    // word on each side clears them away so that the word stays readable.
    for (int k = 0; k < kMontageTileSize; ++k) {
        sheet.at(left + k, top + k) = kInk;
        sheet.at(left + kMontageTileSize - 1 - k, top + k) = kInk;
    }
    const int scale = 3;
    const int w = textWidth("FAILED", scale);
    const int x = left + (kMontageTileSize - w) / 2;
    const int y = top + (kMontageTileSize - kGlyphHeight * scale) / 2;
    for (int yy = y - 4; yy < y + kGlyphHeight * scale + 4; ++yy)
        for (int xx = x - 4; xx < x + w + 4; ++xx) sheet.at(xx, yy) = kBackground;
    drawText(sheet, x, y, "FAILED", scale, kInk);
}

}  // namespace

MontageSize montageSize(int tileCount, int columns, int labelLines) {
    // No more columns than tiles, and at least one of each, so that an empty list still gives a
    // sheet with room for one tile. Five tiles in three columns take (5 + 2) / 3 = 2 rows.
    columns = std::max(1, std::min(columns, std::max(tileCount, 1)));
    const int rows = tileCount > 0 ? (tileCount + columns - 1) / columns : 1;
    return {kMargin + columns * (kMontageTileSize + kMargin),
            kMargin + rows * (kMontageTileSize + labelHeight(labelLines) + kMargin)};
}

int montageLabelCharacters() {
    // The last character needs no gap after it, hence the added kLabelScale. At scale 1, glyphs 5
    // wide in a tile of 59 would give 60 / 6 = 10 characters, which fill 10 * 5 + 9 = 59 pixels.
    return (kMontageTileSize + kLabelScale) / ((kGlyphWidth + 1) * kLabelScale);
}

GreyPicture montage(const std::vector<MontageTile>& tiles, int columns) {
    const int count = static_cast<int>(tiles.size());
    // Must stay the same clamp as in montageSize, or tiles would be placed outside the sheet it
    // measured.
    columns = std::max(1, std::min(columns, std::max(count, 1)));
    std::size_t lines = 0;
    for (const MontageTile& tile : tiles) lines = std::max(lines, tile.label.size());
    const MontageSize size = montageSize(count, columns, static_cast<int>(lines));
    GreyPicture sheet(size.width, size.height, kBackground);
    const int rowHeight = kMontageTileSize + labelHeight(static_cast<int>(lines)) + kMargin;
    for (int t = 0; t < count; ++t) {
        const MontageTile& tile = tiles[static_cast<std::size_t>(t)];
        const int left = kMargin + (t % columns) * (kMontageTileSize + kMargin);
        const int top = kMargin + (t / columns) * rowHeight;
        if (tile.picture) {
            // A picture larger than its place is cut, not shrunk: its top left part is shown.
            const int w = std::min(tile.picture->width, kMontageTileSize);
            const int h = std::min(tile.picture->height, kMontageTileSize);
            // A tile of a W x H grid keeps its proportion, centred in its place.
            const int dx = (kMontageTileSize - w) / 2, dy = (kMontageTileSize - h) / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) sheet.at(left + dx + x, top + dy + y) = tile.picture->at(x, y);
        } else {
            drawFailed(sheet, left, top);
        }
        int y = top + kMontageTileSize + kLabelGap;
        for (const std::string& line : tile.label) {
            drawText(sheet, left, y, line, kLabelScale, kInk);
            y += kLineHeight;
        }
    }
    return sheet;
}

// Fills each line with as many words as fit. At 11 characters, "vf=1", "vg=0.5" and "dt=0.001"
// give "vf=1 vg=0.5" (4 + 1 + 6 = 11) and then "dt=0.001". A word longer than a line is cut and
// its rest dropped.
std::vector<std::string> wrapWords(const std::vector<std::string>& words, std::size_t characters) {
    std::vector<std::string> lines;
    characters = std::max<std::size_t>(characters, 1);
    std::string line;
    for (const std::string& word : words) {
        const std::string piece = word.substr(0, characters);
        if (!line.empty() && line.size() + 1 + piece.size() <= characters) {
            line += ' ' + piece;
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line = piece;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace nebrix
