// Output files never look complete before they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "nebrix/io/atomic_file.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;

// Runs the atomic writers against real folders, checking the contents of the target and often the
// folder's listing too, where a leftover temporary would show. The calls return something that
// tests true on failure, so ASSERT_FALSE means the write worked. A whole file goes through
// writeFileAtomically; one in pieces goes through AtomicOutputFile, which needs open, then the
// writes, then commit before the target changes.
TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    TempDir dir;
    test::writeFile(dir / "out.txt", "old");
    ASSERT_FALSE(writeFileAtomically(dir / "out.txt", "new contents"));
    EXPECT_EQ(test::readFile(dir / "out.txt"), "new contents");
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"out.txt"});
    // Permissions of a new file follow the umask, not mkstemp's 0600.
    struct stat info {};
    ASSERT_FALSE(writeFileAtomically(dir / "fresh.txt", "x"));
    ASSERT_EQ(stat((dir / "fresh.txt").c_str(), &info), 0);
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process: a file made by another thread in between would get wider permissions. A mask of 022
    // gives 0644 here.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST(AtomicFile, FailuresChangeNothing) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Two failures of different kinds: a parent folder that does not exist, and a target that is
    // itself a folder. The listing below shows that neither leaves a temporary behind.
    EXPECT_TRUE(writeFileAtomically(dir / "missing/out.txt", "x"));
    EXPECT_TRUE(writeFileAtomically(dir / "folder", "x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"folder"});
}

TEST(AtomicFile, PieceByPieceAppearsOnlyOnCommit) {
    TempDir dir;
    test::writeFile(dir / "table.csv", "previous run\n");
    {
        // The inner scope matters: leaving it destroys the writer without a commit, and the checks
        // after it look at what that leaves.
        AtomicOutputFile f;
        ASSERT_FALSE(f.open(dir / "table.csv"));
        f.write("a,b\n");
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
    // Renaming a temporary onto the link's own path would replace the link with a plain file and
    // leave real.txt old, so both ends are checked.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(test::readFile(dir / "real.txt"), "new");
}

TEST(WritableFolder, IsTriedNotGuessed) {
    TempDir dir;
    test::writeFile(dir / "file", "x");
    // False means the folder can be written to. The listing at the end shows that trying it leaves
    // no file behind.
    EXPECT_FALSE(probeWritableFolder(dir.path().string()));
    EXPECT_TRUE(probeWritableFolder(dir / "missing"));
    EXPECT_TRUE(probeWritableFolder(dir / "file"));
    EXPECT_EQ(test::listFolder(dir.path().string()), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace nebrix
