// The montage of a sweep: tiles in a regular grid, labels under them, failed
// runs crossed out; and the wrapping of the labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nebrix/render/montage.hpp"

namespace nebrix {
namespace {

// The top-left corner of each tile: the first pixel of each run of a
// tile's grey along the first row and column that cross the tiles.
struct Corner {
    int x, y;
};

Corner findGrey(const GreyPicture& sheet, std::uint8_t grey) {
    for (int y = 0; y < sheet.height; ++y)
        for (int x = 0; x < sheet.width; ++x)
            if (sheet.at(x, y) == grey) return {x, y};
    return {-1, -1};
}

TEST(Montage, TilesInReadingOrderOnAGridOfEqualRows) {
    // Five tiles, three columns: two rows, the second one part full. One
    // label is three lines, so every row leaves room for three.
    std::vector<MontageTile> tiles;
    for (int t = 0; t < 5; ++t) {
        MontageTile tile;
        tile.label = {"VF=" + std::to_string(t), "L1 0.5"};
        tile.picture = GreyPicture(kMontageTileSize, kMontageTileSize, static_cast<std::uint8_t>(100 + t));
        tiles.push_back(tile);
    }
    tiles[1].label.push_back("THIRD LINE");
    const GreyPicture sheet = montage(tiles, 3);
    const MontageSize expected = montageSize(5, 3, 3);
    EXPECT_EQ(sheet.width, expected.width);
    EXPECT_EQ(sheet.height, expected.height);
    EXPECT_GT(montageSize(5, 3, 3).height, montageSize(5, 3, 2).height);
    EXPECT_GT(montageSize(7, 3, 2).height, montageSize(6, 3, 2).height);  // a third row
    EXPECT_EQ(montageSize(6, 3, 2).width, montageSize(3, 3, 2).width);

    std::vector<Corner> corners;
    for (int t = 0; t < 5; ++t) corners.push_back(findGrey(sheet, static_cast<std::uint8_t>(100 + t)));
    for (int t = 0; t < 5; ++t) {
        ASSERT_GE(corners[t].x, 0) << "tile " << t;
        // The whole tile is there, unclipped.
        EXPECT_EQ(sheet.at(corners[t].x + kMontageTileSize - 1, corners[t].y + kMontageTileSize - 1), 100 + t);
    }
    EXPECT_EQ(corners[0].y, corners[2].y);
    EXPECT_LT(corners[0].x, corners[1].x);
    EXPECT_LT(corners[1].x, corners[2].x);
    EXPECT_EQ(corners[3].x, corners[0].x);  // the second row starts under the first
    EXPECT_EQ(corners[4].x, corners[1].x);
    EXPECT_GT(corners[3].y, corners[0].y + kMontageTileSize);
    // Labels are drawn under a tile, not over it, and not under the empty place.
    int inkUnderFirst = 0;
    for (int y = corners[0].y + kMontageTileSize; y < corners[3].y; ++y)
        for (int x = corners[0].x; x < corners[0].x + kMontageTileSize; ++x) inkUnderFirst += sheet.at(x, y) > 200;
    EXPECT_GT(inkUnderFirst, 0);
    const int emptyLeft = corners[4].x + (corners[4].x - corners[3].x);
    for (int y = corners[3].y; y < sheet.height; ++y)
        for (int x = emptyLeft; x < emptyLeft + kMontageTileSize; ++x)
            ASSERT_LT(sheet.at(x, y), 100) << x << "," << y;
}

TEST(Montage, AFailedRunIsCrossedOutNotBlack) {
    MontageTile failed;
    failed.label = {"FAILED: 3"};
    MontageTile black;
    black.label = {"L1 2"};
    black.picture = GreyPicture(kMontageTileSize, kMontageTileSize, 0);
    const GreyPicture sheet = montage({black, failed}, 2);
    const Corner b = findGrey(sheet, 0);
    const Corner f = findGrey(sheet, 70);  // the failed tile's fill, right of its first diagonal pixel
    ASSERT_GE(b.x, 0);
    ASSERT_GT(f.x, b.x + kMontageTileSize);
    EXPECT_EQ(f.y, b.y);
    const int left = f.x - 1, top = f.y;
    // Both diagonals run corner to corner.
    for (int k : {0, 40, kMontageTileSize - 1}) {
        EXPECT_GT(sheet.at(left + k, top + k), 200) << k;
        EXPECT_GT(sheet.at(left + kMontageTileSize - 1 - k, top + k), 200) << k;
    }
    // The black tile is black throughout.
    for (int k = 0; k < kMontageTileSize; ++k) ASSERT_EQ(sheet.at(b.x + k, b.y + k), 0);
}

TEST(Montage, LabelsWrapAtWordsAndCutOverlongOnes) {
    const struct {
        std::vector<std::string> words;
        std::size_t width;
        std::vector<std::string> lines;
    } cases[] = {
        {{}, 10, {}},
        {{"VF=1", "SIGMA=2"}, 26, {"VF=1 SIGMA=2"}},
        {{"VF=1", "SIGMA=2"}, 11, {"VF=1", "SIGMA=2"}},
        {{"VF=1", "SIGMA=2"}, 12, {"VF=1 SIGMA=2"}},
        {{"A", "B", "C"}, 3, {"A B", "C"}},
        {{"STEPS=123456789"}, 8, {"STEPS=12"}},
        {{"A", "STEPS=123456789", "B"}, 8, {"A", "STEPS=12", "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapWords(c.words, c.width), c.lines) << c.width;
    EXPECT_GE(montageLabelCharacters(), 20);  // "SIGMA=0.125 STEPS=1000" on one line
}

}  // namespace
}  // namespace nebrix
