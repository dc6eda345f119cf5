// Output files never look complete before they are; contact sheets and the
// choice of frames on them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "atomic_file.hpp"
#include "cli_test_support.hpp"
#include "contact_sheet.hpp"

namespace nebrix::cli {
namespace {

using test::TempDir;

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    test::writeFile(dir / "out.txt", "old");
    // The result tests true when there is an error, so ASSERT_FALSE here means the write
    // succeeded.
    ASSERT_FALSE(writeFileAtomically(dir / "out.txt", "new contents"));
    EXPECT_EQ(test::readFile(dir / "out.txt"), "new contents");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"out.txt"});
    // Permissions of a new file follow the umask, not mkstemp's 0600.
    struct stat info {};
    ASSERT_FALSE(writeFileAtomically(dir / "fresh.txt", "x"));
    ASSERT_EQ(stat((dir / "fresh.txt").c_str(), &info), 0);
    // umask can be read only by setting it, so the old value is put back at once. A mask of 022
    // makes the expected mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, FailuresChangeNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Two ways to fail: the parent folder does not exist, and the target is itself a folder. The
    // listing at the end shows that neither left a temporary behind.
    EXPECT_TRUE(writeFileAtomically(dir / "missing/out.txt", "x"));
    EXPECT_TRUE(writeFileAtomically(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"folder"});
}

TEST(AtomicFile, PieceByPieceAppearsOnlyOnCommit) {
    TempDir dir;
    test::writeFile(dir / "table.csv", "previous run\n");
    {
        // The inner scope destroys the file object without a commit, and the checks after it need
        // that to have happened.
        AtomicOutputFile f;
        ASSERT_FALSE(f.open(dir / "table.csv"));
        f.write("a,b\n");
        // While the new table is being written, a reader still finds the earlier one under the
        // final name.
        EXPECT_EQ(test::readFile(dir / "table.csv"), "previous run\n");
        // Dropped without commit: as if never started.
    }
    EXPECT_EQ(test::readFile(dir / "table.csv"), "previous run\n");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"table.csv"});

    AtomicOutputFile f;
    ASSERT_FALSE(f.open(dir / "table.csv"));
    f.write("a,b\n");
    f.write("1,2\n");
    ASSERT_FALSE(f.commit());
    EXPECT_EQ(test::readFile(dir / "table.csv"), "a,b\n1,2\n");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"table.csv"});
}

TEST(AtomicFile, WritingThroughALinkReplacesWhatItPointsTo) {
    TempDir dir;
    test::writeFile(dir / "real.txt", "old");
    std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
    ASSERT_FALSE(writeFileAtomically(dir / "link.txt", "new"));
    // Checking the link as well as the contents tells writing through it from replacing it with a
    // plain file.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(test::readFile(dir / "real.txt"), "new");
}

TEST(WritableFolder, IsTriedNotGuessed) {
    TempDir dir;
    test::writeFile(dir / "file", "x");
    // False means the folder can be written. The closing listing shows that the probe leaves
    // nothing of its own behind.
    EXPECT_FALSE(probeWritableFolder(dir.path().string()));
    EXPECT_TRUE(probeWritableFolder(dir / "missing"));
    EXPECT_TRUE(probeWritableFolder(dir / "file"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"file"});
}

TEST(ContactSheet, FramesSpreadOverTheRunEndingWithTheLast) {
    // The choices sit at quarters of the last index, halves rounded up: 7 frames give 1.5, 3, 4.5
    // and 6, so 2, 3, 5 and 6. Short runs yield fewer than four because repeats collapse, and
    // frame 0 is chosen only when it is the sole frame.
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
    // Each tile is one flat grey, so a pixel's value tells which tile it belongs to.
    for (std::uint8_t grey : {50, 100, 150})
        tiles.push_back({"STEP 10", GreyPicture(kSheetTileSize, kSheetTileSize, grey)});
    const GreyPicture sheet = contactSheet(tiles);
    ASSERT_GT(sheet.height, kSheetTileSize);
    // Across the middle of the tiles: three runs of a tile's width, in order.
    std::vector<std::pair<int, int>> runs;  // grey, length
    for (int x = 0; x < sheet.width; ++x) {
        // The row a third of the way down must cross the tiles, not the labels. Pixels of other
        // greys are passed over as gaps or borders.
        const int g = sheet.at(x, sheet.height / 3);
        if (g != 50 && g != 100 && g != 150) continue;
        // A run grows only if the pixel just before has the same grey. A tile interrupted by
        // another colour would therefore count as two runs and fail the comparison.
        if (!runs.empty() && runs.back().first == g && sheet.at(x - 1, sheet.height / 3) == g) ++runs.back().second;
        else runs.push_back({g, 1});
    }
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{50, kSheetTileSize}, {100, kSheetTileSize}, {150, kSheetTileSize}}));
    const int pitch = sheet.width / 3;
    // Some label ink below the first tile.
    bool ink = false;
    // The search starts 12 rows below the tile and stays within the first third of the width, the
    // first tile's column. The threshold of 200 lies above all three tile greys, so tile pixels
    // cannot pass for ink.
    for (int y = kSheetTileSize + 12; y < sheet.height; ++y)
        for (int x = 0; x < pitch; ++x) ink |= sheet.at(x, y) > 200;
    EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace nebrix::cli
