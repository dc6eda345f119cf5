// TOML scenes in the renderer: where their paths lead, what the command line
// overrides, conversion from .cfg. (The targets and parameters that move are
// the scene library's: tests/scene.)
#include <gtest/gtest.h>

#include <filesystem>

#include "nebrix/scene/scene_source.hpp"
#include "render_process.hpp"
#include "small_pictures.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;

// Calls resolveScene directly, with no renderer process. Relative paths are joined to the folder
// of the scene file and absolute ones are kept, for input pictures and for output paths alike. The
// first [[targets]] entry lands in targetPath and the one after it in laterTargets.
TEST(SceneFile, TomlPathsAreTakenFromItsFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "scenes");
    writeFile(dir / "scenes/s.toml", R"(N = 8
[source]
picture = "img/a.raw"
[[targets]]
picture = "/abs/b.raw"
[[targets]]
picture = "../c.raw"
step = 5
[render]
out = "frames"
metrics = "m.csv"
dump_density = "/tmp/d.bin"
)");
    Scene s;
    ASSERT_EQ(resolveScene(dir / "scenes/s.toml", {}, s), std::nullopt);
    EXPECT_EQ(s.sourcePath, dir / "scenes/img/a.raw");
    EXPECT_EQ(s.targetPath, "/abs/b.raw");
    // An ASSERT, since the next line indexes element 0 and must not run on an empty list.
    ASSERT_EQ(s.laterTargets.size(), 1u);
    // The path is joined but not normalised: "scenes/.." stays in it, and collapsing it to "c.raw"
    // in the parent folder would fail this comparison.
    EXPECT_EQ(s.laterTargets[0].picturePath, dir / "scenes/../c.raw");
    EXPECT_EQ(s.outputs.framesFolder, dir / "scenes/frames");
    EXPECT_EQ(s.outputs.metricsPath, dir / "scenes/m.csv");
    EXPECT_EQ(s.outputs.dumpPath, "/tmp/d.bin");
    EXPECT_EQ(s.N, 8);
    EXPECT_EQ(s.vf, defaultScene().vf);  // left out: the renderer's default
}

TEST(SceneFile, ThroughALinkPathsStartBesideTheLink) {
    // A project folder that links a shared scene finds the pictures in the
    // project folder, where the link is, not where the scene file lives; the
    // folder named is the one the user sees.
    TempDir dir;
    std::filesystem::create_directories(dir / "shared");
    std::filesystem::create_directories(dir / "project");
    // The .cfg form is positional: N, vf, vd, vg, sigma, dt, source, target, separated by any
    // white space. Here they share one line; the fixture below puts one on each.
    writeFile(dir / "shared/s.cfg", "8 1 0.5 0 1.5 0.001 a.raw b.raw\n");
    writeFile(dir / "shared/s.toml", "N = 8\n[source]\npicture = \"a.raw\"\n[[targets]]\npicture = \"b.raw\"\n");
    for (const char* name : {"s.cfg", "s.toml"}) {
        SCOPED_TRACE(name);
        // A relative link target would be looked up from the link's own folder, project/, so this
        // relies on dir giving an absolute path.
        std::filesystem::create_symlink(dir / (std::string("shared/") + name), dir / (std::string("project/") + name));
        Scene s;
        ASSERT_EQ(resolveScene(dir / (std::string("project/") + name), {}, s), std::nullopt);
        EXPECT_EQ(s.sourcePath, dir / "project/a.raw");
        EXPECT_EQ(s.targetPath, dir / "project/b.raw");
    }
    // Run for real: pictures only beside the link do; only beside the real
    // file they are missing, and the message names where they were looked for.
    writeFile(dir / "project/a.raw", std::string(64, '\x40'));
    // With N = 8 a raw picture is 8 x 8 = 64 bytes, one byte per cell.
    writeFile(dir / "project/b.raw", std::string(64, '\x80'));
    RunResult r = runRender({"--config", dir / "project/s.cfg", "--steps", "2", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Moves just the source and leaves b.raw beside the link, so the failure below can come from
    // a.raw alone.
    std::filesystem::rename(dir / "project/a.raw", dir / "shared/a.raw");
    r = runRender({"--config", dir / "project/s.cfg", "--steps", "2", "-q"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(dir / "project/a.raw"), std::string::npos) << r.err;
}

// A single number on the command line turns a keyframed parameter into a constant: vf = 4 drops
// the track from 1.0 to 2.0, while vd, not overridden, keeps both its keys. A target on the
// command line stands for the whole list of targets, so the later ones go too.
TEST(SceneFile, CommandLineNumbersReplaceKeyframesAndItsTargetReplacesAll) {
    TempDir dir;
    writeFile(dir / "s.toml", R"(N = 8
[solver]
vf = [[0, 1.0], [10, 2.0]]
vd = [[0, 0.5], [10, 1.0]]
[source]
picture = "a.raw"
[[targets]]
picture = "b.raw"
[[targets]]
picture = "c.raw"
step = 5
)");
    SceneOverrides overrides;
    overrides.vf = 4.0;
    Scene s;
    ASSERT_EQ(resolveScene(dir / "s.toml", overrides, s), std::nullopt);
    EXPECT_EQ(s.vf, 4.0);
    EXPECT_TRUE(s.vfKeys.empty());
    EXPECT_EQ(s.vdKeys.size(), 2u);
    EXPECT_EQ(s.laterTargets.size(), 1u);
    overrides.targetPath = "t.raw";
    // Resolves into the same s, which still holds one later target from the call above. The result
    // must replace what was there; a resolveScene that merely added to s would leave that target
    // behind.
    ASSERT_EQ(resolveScene(dir / "s.toml", overrides, s), std::nullopt);
    EXPECT_EQ(s.targetPath, "t.raw");
    EXPECT_TRUE(s.laterTargets.empty());
}

// Gives each test a folder of its own with four small pictures, img/p0.raw to img/p3.raw, and
// s.cfg, a still scene going from p0 to p1. Tests that write a TOML scene with the same values can
// compare its density dump with that of s.cfg byte for byte.
class SceneRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "img");
        for (int k = 0; k < 4; ++k) {
            const RawImage p = test::smallPicture(k);
            std::string bytes;
            // Goes through unsigned char because a plain char may be signed and a double outside
            // its range has no defined conversion: 200.0 becomes 200, then the byte 0xC8. The
            // values must lie in 0 to 255.
            for (double x : p) bytes += static_cast<char>(static_cast<unsigned char>(x));
            writeFile(dir / ("img/p" + std::to_string(k) + ".raw"), bytes);
        }
        writeFile(dir / "s.cfg", "8\n2\n0.5\n0\n1.5\n0.002\nimg/p0.raw\nimg/p1.raw\n");
    }
    TempDir dir;
};

TEST_F(SceneRun, AConvertedSceneGivesTheSameBits) {
    // The converted scene goes into another folder on purpose: its paths must then be rewritten,
    // img/p0.raw to ../img/p0.raw, to reach the same pictures.
    std::filesystem::create_directories(dir / "new");
    RunResult r = runRender({"scene", "convert", dir / "s.cfg", "-o", dir / "new/s.toml"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(dir / "new/s.toml");
    EXPECT_NE(text.find("picture = \"../img/p0.raw\""), std::string::npos) << text;
    r = runRender({"--config", dir / "s.cfg", "--steps", "12", "-q", "--dump-density", dir / "cfg.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runRender({"--config", dir / "new/s.toml", "--steps", "12", "-q", "--dump-density", dir / "toml.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "toml.bin"), readFile(dir / "cfg.bin"));
    // Equality alone would also hold for two dumps cut short alike. The grid has a border cell on
    // each side, so the size is (8 + 2) x (8 + 2) = 100 doubles of 8 bytes.
    EXPECT_EQ(readFile(dir / "toml.bin").size(), 100u * 8u);

    writeFile(dir / "bad.cfg", "8\n2\nfast\n");
    r = runRender({"scene", "convert", dir / "bad.cfg", "-o", dir / "bad.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("vd (line 3: 'fast')"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.toml"));
}

TEST_F(SceneRun, TheCommandLineOverridesTheFilesRunAndOutputOptions) {
    writeFile(dir / "s.toml", R"(N = 8
steps = 10
[solver]
vf = 2
vd = 0.5
vg = 0
sigma = 1.5
dt = 0.002
[source]
picture = "img/p0.raw"
[[targets]]
picture = "img/p1.raw"
[render]
every = 2
metrics = "m.csv"
dump_density = "d.bin"
)");
    RunResult r = runRender({"--config", dir / "s.toml", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The 1 is the header line of the table.
    EXPECT_EQ(test::countLines(readFile(dir / "m.csv")), 1 + 6);  // steps 0, 2, .., 10
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(r.out.rfind("steps 10,", 0), 0u) << r.out;
    // No --dump-density here, so the file's d.bin is written again, now after 12 steps. The
    // comparison at the end of this test needs that: the first run's d.bin held step 10.
    r = runRender({"--config", dir / "s.toml", "--every", "5", "--steps", "12", "-q", "--metrics", dir / "m2.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The last step gets its row even though 12 is not a multiple of 5.
    EXPECT_EQ(test::countLines(readFile(dir / "m2.csv")), 1 + 4);  // steps 0, 5, 10, 12
    // The same scene from the .cfg and the command line: the same bits.
    r = runRender({"--config", dir / "s.cfg", "--steps", "12", "-q", "--dump-density", dir / "cfg.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "d.bin"), readFile(dir / "cfg.bin"));
}

TEST_F(SceneRun, TheFramesLookAndNamesComeFromTheFileUnlessTheCommandLineSays) {
    writeFile(dir / "f.toml", R"(N = 8
steps = 4
[solver]
dt = 0.002
[source]
picture = "img/p0.raw"
[[targets]]
picture = "img/p1.raw"
[render]
every = 2
out = "fr"
size = "8x8"
name = "smoke.####.png"
start_number = 1001
format = "png16"
alpha = true
color = "ff8000"
)");
    RunResult r = runRender({"--config", dir / "f.toml", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Steps 0, 2 and 4 give three frames, numbered on from 1001. The whole listing is compared, so
    // a stray file in the folder fails too.
    EXPECT_EQ(test::listFolder(dir / "fr"),
              (std::vector<std::string>{"scene.toml", "smoke.1001.png", "smoke.1002.png", "smoke.1003.png"}));
    // 16 bits with alpha: the PNG's colour type 6 and bit depth 16, in its header.
    const std::string png = readFile(dir / "fr/smoke.1001.png");
    ASSERT_GT(png.size(), 26u);
    // The header's fixed layout puts these bytes here: 8 of signature, 4 of chunk length, 4 of
    // chunk type, 4 of width and 4 of height come before the bit depth at 24 and the colour type
    // at 25.
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[24])), 16);
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(png[25])), 6);
    // Replaces folder, first number and format but not the name, so the file's pattern still
    // applies: #### pads 7 to 0007.
    r = runRender({"--config", dir / "f.toml", "-q", "--out", dir / "fr2", "--start-number", "7", "--format", "png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::listFolder(dir / "fr2"),
              (std::vector<std::string>{"scene.toml", "smoke.0007.png", "smoke.0008.png", "smoke.0009.png"}));
    EXPECT_EQ(static_cast<int>(static_cast<unsigned char>(readFile(dir / "fr2/smoke.0007.png")[24])), 8);
}

TEST_F(SceneRun, AMovingSceneRunsAndABadOneIsRefusedWritingNothing) {
    writeFile(dir / "move.toml", R"(N = 8
steps = 20
[solver]
vf = [[0, 1.0], [10, 3.0]]
vd = 0.5
sigma = 1.5
dt = 0.002
[source]
picture = "img/p0.raw"
[[targets]]
picture = "img/p1.raw"
[[targets]]
picture = "img/p2.raw"
step = 5
blend = 4
[[targets]]
picture = "img/p3.raw"
step = 15
[render]
dump_density = "move.bin"
)");
    RunResult r = runRender({"--config", dir / "move.toml", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The dump goes to another file so that move.bin from the first run survives for the
    // comparison.
    r = runRender({"--config", dir / "move.toml", "-q", "--dump-density", dir / "again.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "again.bin"), readFile(dir / "move.bin"));
    r = runRender({"--config", dir / "s.cfg", "--steps", "20", "-q", "--dump-density", dir / "still.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Shows that the motion acts at all: a renderer that ignored keyframes and later targets could
    // still repeat itself exactly.
    EXPECT_NE(readFile(dir / "still.bin"), readFile(dir / "move.bin"));

    writeFile(dir / "bad.toml", "N = 8\nsteps = 20\n[solver]\nvf = [[0, 1.0], [30, 3.0]]\n[render]\nmetrics = \"m.csv\"\n");
    // bad.toml names no pictures, so they are given here; otherwise their absence could be the
    // reason for the refusal instead of the keyframe at step 30.
    r = runRender({"--config", dir / "bad.toml", "--source", dir / "img/p0.raw", "--target", dir / "img/p1.raw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "nebrix-render: " + (dir / "bad.toml") + ":4: solver.vf: step 30 lies beyond steps = 20.\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "m.csv"));
}

TEST_F(SceneRun, AResolvedSceneRunsTheSameAgain) {
    writeFile(dir / "move.toml", R"(N = 8
[solver]
vf = [[0, 1.0], [10, 3.0]]
sigma = 1.5
[source]
picture = "img/p0.raw"
[[targets]]
picture = "img/p1.raw"
[[targets]]
picture = "img/p2.raw"
step = 5
blend = 4
)");
    std::filesystem::create_directories(dir / "result");
    // Values from the command line and the defaults go into it as well.
    RunResult r = runRender({"--config", dir / "move.toml", "--steps", "16", "--vd", "0.7", "--first-order", "-q",
                             "--dump-density", dir / "result/d.bin", "--save-scene", dir / "result/scene.toml"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = readFile(dir / "result/scene.toml");
    // The version is matched without its number, so a new release does not break the test. The
    // last string spans three lines to pin the hash to the entry of the target that starts at step
    // 5.
    for (const char* line : {"version = \"nebrix-render ", "steps = 16\n", "vd = 0.7\n", "first_order = true\n",
                             "picture = \"../img/p2.raw\"\n", "step = 5\nblend = 4\nsha256 = \""})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("d.bin"), std::string::npos) << text;  // outputs are named anew

    r = runRender({"--config", dir / "result/scene.toml", "-q", "--dump-density", dir / "result/again.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "result/again.bin"), readFile(dir / "result/d.bin"));

    // A picture changed since: refused, naming it.
    writeFile(dir / "img/p2.raw", std::string(64, '\x10'));
    r = runRender({"--config", dir / "result/scene.toml", "-q", "--dump-density", dir / "result/changed.bin"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("p2.raw is not the one the scene names (its SHA-256 differs)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "result/changed.bin"));

    // Never over the scene file the run reads.
    r = runRender({"--config", dir / "result/scene.toml", "--target", dir / "img/p1.raw", "--save-scene",
                   dir / "result/scene.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the scene file the run reads"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nebrix::cli
