// Scenes: defaults, scene files and the command line, in that order.
#include "nebrix/scene/scene_source.hpp"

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

TEST(Scene, MissingPiecesAreNamed) {
    TempDir dir;
    Scene s;
    auto why = resolveScene(dir / "none.cfg", {}, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("cannot open the scene file"), std::string::npos);
    why = resolveScene(dir.path().string(), {}, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("folder"), std::string::npos);
    // The scene file's own rules (tests/io/scene_file_test.cpp) hold here.
    test::writeFile(dir / "five.cfg", "64 1 0.5 0.1 1.5\n");
    why = resolveScene(dir / "five.cfg", {}, s);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("dt (the file ends after line 1)"), std::string::npos) << *why;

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
