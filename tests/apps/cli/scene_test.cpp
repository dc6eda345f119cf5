// Scenes: defaults, scene files and the command line, in that order.
#include "nebrix/cli/scene.hpp"

#include <gtest/gtest.h>

#include "render_process.hpp"

namespace nebrix::cli {
namespace {

using test::TempDir;

TEST(Scene, CommandLineOverridesTheSceneFile) {
    TempDir dir;
    test::writeFile(dir / "s.cfg", "32\n2\n0.7\n0\n1.25\n0.002\na.raw\nb.raw\n");
    SceneOverrides overrides;
    overrides.vf = 5.0;
    overrides.targetPath = "elsewhere/t.png";
    Scene s;
    ASSERT_FALSE(resolveScene(dir / "s.cfg", overrides, s));
    EXPECT_EQ(s.N, 32);
    EXPECT_EQ(s.vf, 5.0);
    EXPECT_EQ(s.vd, 0.7);
    EXPECT_EQ(s.vg, 0.0);
    EXPECT_EQ(s.sigma, 1.25);
    EXPECT_EQ(s.dt, 0.002);
    EXPECT_EQ(s.sourcePath, dir / "a.raw");  // beside the scene file
    EXPECT_EQ(s.targetPath, "elsewhere/t.png");  // as typed, from where the command runs
}

TEST(Scene, RelativeImagePathsAreTakenFromTheSceneFilesFolder) {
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
        ASSERT_FALSE(resolveScene(cfg, {}, s));
        const std::string expected = c.expected[0] == '/' ? c.expected : dir / c.expected;
        EXPECT_EQ(s.sourcePath, expected);
        EXPECT_EQ(s.targetPath, expected);
    }
}

TEST(Scene, WithoutAFileTheDefaultsAndCommandLineApply) {
    SceneOverrides overrides;
    overrides.sourcePath = "a.raw";
    overrides.targetPath = "b.raw";
    overrides.N = 16;
    Scene s;
    ASSERT_FALSE(resolveScene(std::nullopt, overrides, s));
    EXPECT_EQ(s.N, 16);
    EXPECT_EQ(s.vf, defaultScene().vf);
    EXPECT_EQ(s.sourcePath, "a.raw");
}

TEST(Scene, BadSceneFilesAreRefusedNamingTheItem) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "N (line 1)"},
        {"64\n1\nabc\n0\n1\n0.001\na\nb\n", "vd (line 3)"},
        {"64 1 0.5 0.1 1.5\n", "dt (line 6)"},
        {"99999999999 1 0.5 0 1.5 0.001 a b\n", "N (line 1)"},
        {"64 1 0.5 0 1e999 0.001 a b\n", "sigma (line 5)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::writeFile(dir / "bad.cfg", c.text);
        Scene s;
        const auto why = resolveScene(dir / "bad.cfg", {}, s);
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    }
}

TEST(Scene, MissingPiecesAreNamed) {
    TempDir dir;
    Scene s;
    auto why = resolveScene(dir / "none.cfg", {}, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("cannot open the scene file"), std::string::npos);
    why = resolveScene(dir.path().string(), {}, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("folder"), std::string::npos);

    // Six numbers and no paths: fine when the command line names the images.
    test::writeFile(dir / "numbers.cfg", "8 1 0.5 0 1 0.001\n");
    SceneOverrides overrides;
    overrides.sourcePath = "a.raw";
    why = resolveScene(dir / "numbers.cfg", overrides, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("no target image"), std::string::npos);
    overrides.targetPath = "b.raw";
    EXPECT_FALSE(resolveScene(dir / "numbers.cfg", overrides, s));
}

}  // namespace
}  // namespace nebrix::cli
