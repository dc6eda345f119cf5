/*
 * Lays out labelled tiles in one row on a plain background, as a grey or a colour sheet, and picks
 * which frames of a run to show. Both sheet functions go through drawSheet, where the sheet type
 * selects the put overload that copies pixels. sheetFrames works on its own and deals only in
 * indices.
 */
#include "nebrix/render/contact_sheet.hpp"

#include <algorithm>
#include <type_traits>

#include "nebrix/render/bitmap_font.hpp"

namespace nebrix {

namespace {

constexpr int kMargin = 12;
// The label starts 8 pixels below the tile and its seven rows at scale 2 take 14, which leaves 8
// of the 30 free.
constexpr int kLabelHeight = 30;
constexpr int kLabelScale = 2;
constexpr std::uint8_t kBackground = 40;
constexpr std::uint8_t kInk = 235;

void put(GreyPicture& sheet, int x, int y, const SheetTile& tile, int tx, int ty) {
    sheet.at(x, y) = tile.picture.at(tx, ty);
}
void put(RgbPicture& sheet, int x, int y, const SheetTile& tile, int tx, int ty) {
    // A tile without a colour picture is shown grey, with equal channels.
    if (tile.colour.width > 0) {
        sheet.set(x, y, tile.colour.get(tx, ty));
        return;
    }
    const std::uint8_t g = tile.picture.at(tx, ty);
    sheet.set(x, y, {g, g, g});
}

// One layout for both sheets, so that a colour run's sheet lines up with a
// grey one's pixel for pixel.
template <class Sheet, class Fill>
Sheet drawSheet(const std::vector<SheetTile>& tiles, Fill background, Fill ink) {
    const int count = static_cast<int>(tiles.size());
    const int width = kMargin + count * (kSheetTileSize + kMargin);
    const int height = kMargin + kSheetTileSize + kLabelHeight;
    Sheet sheet(std::max(width, 1), height, background);
    for (int t = 0; t < count; ++t) {
        const SheetTile& tile = tiles[static_cast<std::size_t>(t)];
        const int left = kMargin + t * (kSheetTileSize + kMargin);
        // This test must agree with the choice made in put, so that w and h bound the picture that
        // is actually read.
        const bool coloured = std::is_same_v<Sheet, RgbPicture> && tile.colour.width > 0;
        // Larger pictures are cropped to their top left part; smaller ones leave background
        // showing.
        const int w = std::min(coloured ? tile.colour.width : tile.picture.width, kSheetTileSize);
        const int h = std::min(coloured ? tile.colour.height : tile.picture.height, kSheetTileSize);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) put(sheet, left + x, kMargin + y, tile, x, y);
        const int textX = left + (kSheetTileSize - textWidth(tile.label, kLabelScale)) / 2;
        drawText(sheet, textX, kMargin + kSheetTileSize + 8, tile.label, kLabelScale, ink);
    }
    return sheet;
}

}  // namespace

GreyPicture contactSheet(const std::vector<SheetTile>& tiles) {
    return drawSheet<GreyPicture, std::uint8_t>(tiles, kBackground, kInk);
}

RgbPicture colourContactSheet(const std::vector<SheetTile>& tiles) {
    return drawSheet<RgbPicture, Colour>(tiles, Colour{kBackground, kBackground, kBackground}, Colour{kInk, kInk, kInk});
}

// Spreads the picks evenly up to the last frame and leaves out frame 0 unless it is the only one.
// For 11 frames and 4 wanted, last is 10 and the picks are 3, 5, 8 and 10.
std::vector<std::size_t> sheetFrames(std::size_t frameCount, int wanted) {
    std::vector<std::size_t> chosen;
    if (frameCount < 2 || wanted <= 0) {
        if (frameCount == 1) chosen.push_back(0);  // a run of no steps: its one frame
        return chosen;
    }
    const std::size_t last = frameCount - 1;
    // Capping n at last keeps neighbouring picks at least one frame apart.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), last);
    for (std::size_t q = 1; q <= n; ++q) {
        const std::size_t index = (q * last + n / 2) / n;  // rounded q/n of the way
        if (chosen.empty() || chosen.back() != index) chosen.push_back(index);
    }
    return chosen;
}

}  // namespace nebrix
