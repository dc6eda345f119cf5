/*
 * Exercises the text form of a Scene: how it is formatted, how much of a damaged text is still
 * read, and how it is saved to and loaded from disk. read() feeds a string to the parser over a
 * scene that already holds values, so a test can tell what the text set from what was kept. The
 * file tests share a fixture that gives each its own folder. Save and load return an optional
 * error text, so a false result means success. Tests that need a locale, root or a mount skip
 * themselves where these are not to be had.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "nebrix/io/configuration_file.hpp"
#include "scratch_devices.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;

// The six numbers all differ, so two fields swapped in writing or reading would show.
Scene sample() {
    Scene c;
    c.N = 64;
    c.vf = 1;
    c.vd = 0.5;
    c.vg = 0.1;
    c.sigma = 1.5;
    c.dt = 0.001;
    c.sourcePath = "C:\\img\\a.raw";
    c.targetPath = "C:\\img\\b.raw";
    return c;
}

// The start scene is taken by value and parsed into, so the result mixes what the text set with
// what start held. The item count is passed on only if asked for.
Scene read(const std::string& text, Scene start = sample(), ItemsRead* items = nullptr) {
    std::istringstream in(text);
    const ItemsRead got = readConfiguration(in, start);
    if (items) *items = got;
    return start;
}

TEST(ConfigurationFormat, EightLinesInTheClassicSixDigitNotation) {
    EXPECT_EQ(formatConfiguration(sample()), "64\n1\n0.5\n0.1\n1.5\n0.001\nC:\\img\\a.raw\nC:\\img\\b.raw\n");
    // Six significant digits, with an exponent once the power of ten is below -4 or reaches 6:
    // 0.0001 stays plain while 1e-5 becomes 1e-05, and 123456 still fits while 1.23456789e8
    // becomes 1.23457e+08.
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.0123456789, "0.0123457"}, {150, "150"}, {1.23456789e8, "1.23457e+08"},
                 {1e-5, "1e-05"},            {0.0001, "0.0001"}, {123456, "123456"},
                 {-2.5, "-2.5"},             {1e300, "1e+300"}};
    for (const auto& c : cases) {
        Scene conf;
        conf.dt = c.value;
        conf.N = -7;
        // The unset fields print as 0, and each empty path still takes a line, so three line ends
        // follow dt.
        EXPECT_EQ(formatConfiguration(conf), std::string("-7\n0\n0\n0\n0\n") + c.text + "\n\n\n");
    }
}

TEST(ConfigurationFormat, ClassicNotationWhateverTheGlobalLocale) {
    // A default-constructed locale copies the current global one, kept here to be put back.
    std::locale previous;
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        // The locale constructor throws before global() is called, so there is nothing to restore
        // on this way out.
        GTEST_SKIP() << "no German locale installed";
    }
    Scene c;
    c.vf = 1234.5;
    const std::string text = formatConfiguration(c);
    // Put back before the check, so that later tests do not run under the German locale.
    std::locale::global(previous);
    EXPECT_EQ(text, "0\n1234.5\n0\n0\n0\n0\n\n\n");
}

TEST(ConfigurationRead, FailureRules) {
    const Scene s = sample();
    struct Case {
        const char* name;
        const char* text;
        Scene expected;
        int itemsRead;  // the first this many items came from the file
    };
    // Expected scenes start from the same sample the reader starts from, so a case names just the
    // fields it expects to be set or cleared.
    auto with = [&](auto change) {
        Scene c = s;
        change(c);
        return c;
    };
    const Case cases[] = {
        {"whole file", "32\n2\n0.25\n0\n3\n1e-005\nx.raw\ny.raw\n",
         with([](Scene& c) { c.N = 32; c.vf = 2; c.vd = 0.25; c.vg = 0; c.sigma = 3; c.dt = 1e-5;
                                     c.sourcePath = "x.raw"; c.targetPath = "y.raw"; }), 8},
        {"empty file", "", with([](Scene& c) { c.sourcePath = ""; c.targetPath = ""; }), 0},
        {"blank lines", "\n\n  \n\t\r\n", with([](Scene& c) { c.sourcePath = ""; c.targetPath = ""; }), 0},
        {"numbers only", "1 2 3 4 5 6",
         with([](Scene& c) { c.N = 1; c.vf = 2; c.vd = 3; c.vg = 4; c.sigma = 5; c.dt = 6;
                                     c.sourcePath = ""; c.targetPath = ""; }), 6},
        {"malformed third line", "8\n9\nabc\n1\n1\n1\na\nb\n",
         with([](Scene& c) { c.N = 8; c.vf = 9; c.sourcePath = ""; c.targetPath = ""; }), 2},
        {"blank in a path", "1\n1\n1\n1\n1\n1\nC:\\my images\\a.raw\nt.raw\n",
         with([](Scene& c) { c.N = 1; c.vf = c.vd = c.vg = c.sigma = c.dt = 1;
                                     // A path ends at white space, so the rest of the source line
                                     // is taken as the target and t.raw is never reached.
                                     c.sourcePath = "C:\\my"; c.targetPath = "images\\a.raw"; }), 8},
        {"empty source line", "1\n1\n1\n1\n1\n1\n\nt.raw\n",
         with([](Scene& c) { c.N = 1; c.vf = c.vd = c.vg = c.sigma = c.dt = 1;
                                     // The empty line is skipped as white space, so t.raw moves up
                                     // to be the source and just seven items are found.
                                     c.sourcePath = "t.raw"; c.targetPath = ""; }), 7},
        {"trailing text ignored", "2 2 2 2 2 2 a b c d",
         with([](Scene& c) { c.N = 2; c.vf = c.vd = c.vg = c.sigma = c.dt = 2;
                                     c.sourcePath = "a"; c.targetPath = "b"; }), 8},
        {"integer out of range", "99999999999\n2\n",
         with([](Scene& c) { c.sourcePath = ""; c.targetPath = ""; }), 0},
        {"double out of range", "3 1e999 2",
         with([](Scene& c) { c.N = 3; c.sourcePath = ""; c.targetPath = ""; }), 1},
        {"integer ends at a point", "12.5\n", with([](Scene& c) { c.N = 12; c.vf = 0.5;
                                                                          // The integer stops before the point, and the .5
                                                                          // left over is read as the next number, giving vf =
                                                                          // 0.5.
                                                                          c.sourcePath = ""; c.targetPath = ""; }), 2},
        // A number with a decimal comma is the item that fails.
        {"decimal comma", "12 0,5\n", with([](Scene& c) { c.N = 12; c.sourcePath = ""; c.targetPath = ""; }), 1},
        {"negative numbers", "-4 -1 -2 -3 -4 -5 s t",
         with([](Scene& c) { c.N = -4; c.vf = -1; c.vd = -2; c.vg = -3; c.sigma = -4; c.dt = -5;
                                     c.sourcePath = "s"; c.targetPath = "t"; }), 8},
        {"windows line ends", "5\r\n1\r\n1\r\n1\r\n1\r\n1\r\na\r\nb\r\n",
         with([](Scene& c) { c.N = 5; c.vf = c.vd = c.vg = c.sigma = c.dt = 1;
                                     c.sourcePath = "a"; c.targetPath = "b"; }), 8},
    };
    for (const auto& c : cases) {
        ItemsRead items;
        const Scene got = read(c.text, sample(), &items);
        EXPECT_EQ(items.count, c.itemsRead) << c.name;
        EXPECT_EQ(got.N, c.expected.N) << c.name;
        EXPECT_EQ(got.vf, c.expected.vf) << c.name;
        EXPECT_EQ(got.vd, c.expected.vd) << c.name;
        EXPECT_EQ(got.vg, c.expected.vg) << c.name;
        EXPECT_EQ(got.sigma, c.expected.sigma) << c.name;
        EXPECT_EQ(got.dt, c.expected.dt) << c.name;
        EXPECT_EQ(got.sourcePath, c.expected.sourcePath) << c.name;
        EXPECT_EQ(got.targetPath, c.expected.targetPath) << c.name;
    }
}

struct ConfigurationFileTest : ::testing::Test {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    fs::path dir = fs::temp_directory_path() /
                   ("nebrix-cfg-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    // Permissions come back first, because entries cannot be deleted from a folder without write
    // permission. The error_code overloads keep cleanup from throwing.
    void TearDown() override {
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // A file that cannot be opened reads as an empty string.
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(ConfigurationFileTest, SaveThenLoadRoundTrips) {
    const auto path = (dir / "scene.cfg").string();
    Scene c = sample();
    // More digits than the format keeps, so the loaded value is the rounded 0.0123457 and not this
    // one.
    c.dt = 0.0123456789;
    ASSERT_FALSE(saveConfiguration(path, c));
    EXPECT_EQ(contents(path), formatConfiguration(c));
    Scene back;
    ASSERT_FALSE(loadConfiguration(path, back));
    EXPECT_EQ(back.N, 64);
    EXPECT_EQ(back.vg, 0.1);
    EXPECT_EQ(back.dt, 0.0123457);
    EXPECT_EQ(back.sourcePath, c.sourcePath);
    EXPECT_EQ(back.targetPath, c.targetPath);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(ConfigurationFileTest, SaveReplacesTheOldFileCompletelyAndKeepsItsMode) {
    const auto path = dir / "scene.cfg";
    // Longer than the new text, so any old tail left behind would show up in the comparison.
    std::ofstream(path) << std::string(500, 'x');
    // Mode 0640 differs from the 0644 a new file gets under the common umask 022, so a mode that
    // was not carried over is noticed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_FALSE(saveConfiguration(path.string(), sample()));
    EXPECT_EQ(contents(path), formatConfiguration(sample()));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(ConfigurationFileTest, FailedSaveLeavesTheOldFileIntact) {
    const auto path = dir / "scene.cfg";
    std::ofstream(path) << "old contents\n";
    // Root is not held back by folder permissions, so this part runs for ordinary users only.
    if (::geteuid() != 0) {
        // The file itself stays writable and only its folder is locked, so the expected error also
        // shows that saving does not fall back to writing in place.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_TRUE(saveConfiguration(path.string(), sample()));
        fs::permissions(dir, fs::perms::owner_all);
        EXPECT_EQ(contents(path), "old contents\n");
    }
    EXPECT_TRUE(saveConfiguration(dir.string(), sample()));
    EXPECT_TRUE(saveConfiguration((dir / "no" / "such" / "x.cfg").string(), sample()));
    EXPECT_TRUE(saveConfiguration("", sample()));
    EXPECT_EQ(contents(path), "old contents\n");
}

TEST_F(ConfigurationFileTest, SaveOntoADeviceReportsItsErrorAndKeepsTheDevice) {
    // A device that refuses every write, made in a private mount namespace
    // (scratch_devices.hpp) rather than the machine's own /dev.
    fs::create_directories(dir / "dev");
    const auto failures = test::withScratchDevices((dir / "dev").string(), [](const std::string& dev) {
        const std::string full = dev + "/full";
        std::string failures;
        // A save that reports no error becomes an empty string here, lacks the phrase, and so
        // counts as a failure too.
        if (saveConfiguration(full, sample()).value_or("").find("No space left") == std::string::npos)
            failures += "no error from the full device; ";
        // Renaming a new file over the path would leave a regular file where the device was.
        if (!fs::is_character_file(full)) failures += "the device was replaced; ";
        return failures;
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
}

TEST_F(ConfigurationFileTest, FullFileSystemLeavesTheOldFileIntact) {
    const auto mountPoint = dir / "tiny";
    fs::create_directories(mountPoint);
    // The mount is tried only as root. With 4 KiB pages, 8k leaves one page for the old file and
    // one for the filler.
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const auto path = mountPoint / "scene.cfg";
    std::ofstream(path) << "old contents\n";
    {
        // Fill every remaining block.
        std::ofstream filler(mountPoint / "filler", std::ios::binary);
        const std::string block(1024, 'x');
        // Flushing each block makes a full disk show in the stream at once, which ends the loop;
        // 64 blocks are far more than the mount can hold.
        for (int k = 0; k < 64 && filler; ++k) filler << block << std::flush;
    }
    // Everything is collected before the unmount, after which the files are gone, and checked
    // afterwards.
    const std::string error = saveConfiguration(path.string(), sample()).value_or("");
    const std::string after = contents(path);
    const auto entries = std::distance(fs::directory_iterator(mountPoint), fs::directory_iterator());
    ::umount(mountPoint.c_str());
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    EXPECT_EQ(after, "old contents\n");
    EXPECT_EQ(entries, 2) << "a temporary file was left behind";
}

// A rename onto the link's own name would turn the link into a regular file, so both the link and
// its target are checked.
TEST_F(ConfigurationFileTest, SaveThroughASymlinkReplacesItsTarget) {
    const auto real = dir / "real.cfg";
    const auto link = dir / "link.cfg";
    std::ofstream(real) << "old\n";
    fs::create_symlink(real, link);
    ASSERT_FALSE(saveConfiguration(link.string(), sample()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contents(real), formatConfiguration(sample()));
}

TEST_F(ConfigurationFileTest, LoadThatCannotOpenChangesNothing) {
    Scene c = sample();
    EXPECT_TRUE(loadConfiguration((dir / "missing.cfg").string(), c));
    // Linux lets a folder be opened for reading and fails only on the read itself, so this must
    // not be taken for an empty file.
    EXPECT_TRUE(loadConfiguration(dir.string(), c));
    // The path is the telling field: reading an empty text clears it but leaves N alone.
    EXPECT_EQ(c.sourcePath, sample().sourcePath);
    EXPECT_EQ(c.N, 64);
}

}  // namespace
}  // namespace nebrix
