// Contact sheets and the choice of frames on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "nebrix/render/contact_sheet.hpp"

namespace nebrix {
namespace {

TEST(ContactSheet, FramesSpreadOverTheRunEndingWithTheLast) {
    const struct {
        std::size_t frames;
        std::vector<std::size_t> chosen;
    } cases[] = {
        {0, {}}, {1, {0}}, {2, {1}}, {3, {1, 2}}, {5, {1, 2, 3, 4}}, {7, {2, 3, 5, 6}}, {101, {25, 50, 75, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(sheetFrames(c.frames), c.chosen) << c.frames << " frames";
}

TEST(ContactSheet, PlacesTilesSideBySideWithLabelsBelow) {
    std::vector<SheetTile> tiles;
    for (std::uint8_t grey : {50, 100, 150})
        tiles.push_back({"STEP 10", GreyPicture(kSheetTileSize, kSheetTileSize, grey), RgbPicture()});
    const GreyPicture sheet = contactSheet(tiles);
    ASSERT_GT(sheet.height, kSheetTileSize);
    // Across the middle of the tiles: three runs of a tile's width, in order.
    std::vector<std::pair<int, int>> runs;  // grey, length
    for (int x = 0; x < sheet.width; ++x) {
        const int g = sheet.at(x, sheet.height / 3);
        if (g != 50 && g != 100 && g != 150) continue;
        if (!runs.empty() && runs.back().first == g && sheet.at(x - 1, sheet.height / 3) == g) ++runs.back().second;
        else runs.push_back({g, 1});
    }
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{50, kSheetTileSize}, {100, kSheetTileSize}, {150, kSheetTileSize}}));
    const int pitch = sheet.width / 3;
    // Some label ink below the first tile.
    bool ink = false;
    for (int y = kSheetTileSize + 12; y < sheet.height; ++y)
        for (int x = 0; x < pitch; ++x) ink |= sheet.at(x, y) > 200;
    EXPECT_TRUE(ink);
}

// A colour run's sheet is the grey sheet's layout with the tiles in colour:
// everything but the coloured tiles' pixels reads as on the grey sheet.
TEST(ContactSheet, ColourSheetKeepsTheGreyLayoutAndShowsEachTilesColours) {
    const Colour orange{230, 120, 20};
    std::vector<SheetTile> tiles = {
        {"SOURCE", GreyPicture(kSheetTileSize, kSheetTileSize, 90), RgbPicture()},
        {"STEP 10", GreyPicture(kSheetTileSize, kSheetTileSize, 130), RgbPicture(kSheetTileSize, kSheetTileSize, orange)},
    };
    const GreyPicture grey = contactSheet(tiles);
    const RgbPicture colour = colourContactSheet(tiles);
    ASSERT_EQ(colour.width, grey.width);
    ASSERT_EQ(colour.height, grey.height);
    int coloured = 0;
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            const Colour c = colour.get(x, y);
            const std::uint8_t g = grey.at(x, y);
            if (g == 130) {  // the second tile: grey on the grey sheet, orange here
                EXPECT_TRUE(c.r == orange.r && c.g == orange.g && c.b == orange.b) << x << "," << y;
                ++coloured;
            } else {
                ASSERT_TRUE(c.r == g && c.g == g && c.b == g) << x << "," << y << " grey " << int(g);
            }
        }
    EXPECT_EQ(coloured, kSheetTileSize * kSheetTileSize);
}

}  // namespace
}  // namespace nebrix
