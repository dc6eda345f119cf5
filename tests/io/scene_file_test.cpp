// Scene files read for a run: strict about the six numbers, pictures beside
// the scene file.
#include "nebrix/io/scene_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_files.hpp"

namespace nebrix {
namespace {

using test::TempDir;

TEST(SceneFile, RelativeImagePathsAreTakenFromTheSceneFilesFolder) {
    const struct {
        const char* cfgPath;
        const char* written;
        const char* expected;
    } cases[] = {
        {"scenes/s.cfg", "images/a.raw", "scenes/images/a.raw"},
        {"s.cfg", "images/a.raw", "images/a.raw"},
        {"scenes/s.cfg", "../a.raw", "scenes/../a.raw"},
        {"scenes/s.cfg", "/abs/a.raw", "/abs/a.raw"},
    };
    TempDir dir;
    std::filesystem::create_directories(dir / "scenes");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string cfg = dir / c.cfgPath;
        test::writeFile(cfg, std::string("8 1 1 0 1 0.001 ") + c.written + " " + c.written + "\n");
        Scene s;
        ASSERT_FALSE(readSceneFile(cfg, s));
        const std::string expected = c.expected[0] == '/' ? c.expected : dir / c.expected;
        EXPECT_EQ(s.sourcePath, expected);
        EXPECT_EQ(s.targetPath, expected);
    }

    // Six numbers and no paths: the paths stay empty, not the folder's name.
    test::writeFile(dir / "scenes/numbers.cfg", "8 1 0.5 0 1 0.001\n");
    Scene s;
    ASSERT_FALSE(readSceneFile(dir / "scenes/numbers.cfg", s));
    EXPECT_EQ(s.N, 8);
    EXPECT_EQ(s.sourcePath, "");
    EXPECT_EQ(s.targetPath, "");
}

TEST(SceneFile, BadSceneFilesAreRefusedNamingTheItemAndChangeNothing) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        // The line is where the word stands, whatever the layout.
        {"", "N (the file is empty)"},
        {"64\n1\nabc\n0\n1\n0.001\na\nb\n", "vd (line 3: 'abc')"},
        {"64 1 0.5 0.1 1.5\n", "dt (the file ends after line 1)"},
        {"64\n1\n0.5\n0.1\n1.5\n\n", "dt (the file ends after line 5)"},
        {"99999999999 1 0.5 0 1.5 0.001 a b\n", "N (line 1: '99999999999')"},
        {"64\n1\n0.5\n0\n1e999\n0.001\na\nb\n", "sigma (line 5: '1e999')"},
        {"64 1 0.5 0\n1e999 0.001 a b\n", "sigma (line 2: '1e999')"},
        // vd, written with a decimal comma, is the item that fails.
        {"64\n1\n0,5\n0\n1.5\n0.001\na\nb\n", "vd (line 3: '0,5', which takes a decimal point, not a comma)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::writeFile(dir / "bad.cfg", c.text);
        Scene s;
        s.N = 5;
        s.vf = 7.0;
        s.sourcePath = "kept.raw";
        const auto why = readSceneFile(dir / "bad.cfg", s);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
        EXPECT_EQ(s.N, 5);
        EXPECT_EQ(s.vf, 7.0);
        EXPECT_EQ(s.sourcePath, "kept.raw");
    }
}

}  // namespace
}  // namespace nebrix
