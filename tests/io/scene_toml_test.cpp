// TOML scene files: what they hold, what they refuse and how they read back.
#include "nebrix/io/scene_toml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "test_files.hpp"

namespace nebrix {
namespace {

// Feeds TOML text to readSceneToml, which fills a Scene and returns nullopt, or returns one
// message that starts with the file name it was given and a line number. The tests compare the
// filled fields or the whole message, then pass scenes through formatSceneToml and read that text
// again, so reader and writer are held to each other. loadSceneToml is tried on real files in a
// temporary folder, and valueAt on keyframe lists without any file. kFull is shared: one test
// checks its values key by key, another changes some of them and writes the scene back.
constexpr const char* kFull = R"(# a scene
N = 32
steps = 600
[solver]
vf = 3
dt = 0.0005
vd = [[0, 0.8], [300, 2.0]]
vg = [[100, 0.001], [200, 0.0]]
sigma = 1.25
first_order = true
threads = 2
gathering = "sharp"
gathering_reach = 0.75
gathering_ramp = 400
pressure = "converged"
limiter = "standard"
[source]
picture = "ring.png"
[[targets]]
picture = "star.png"
[[targets]]
picture = "word.png"
step = 250
blend = 30
[render]
every = 10
out = "frames"
size = "64x48"
overwrite = true
video = "smoke.mp4"
fps = 24
metrics = "m.csv"
plot = "p.svg"
contact_sheet = "sheet.png"
dump_density = "d.bin"
format = "png16"
alpha = true
color = "ffaa00"
name = "smoke.####.png"
start_number = 1001
exr_type = "float"
exr_compression = "dwaa"
)";

// Several fields are not named after their keys: color fills colour, contact_sheet fills sheetPath
// and dump_density fills dumpPath. Renaming a field must therefore leave the key alone, or scene
// files already written stop loading.
TEST(SceneToml, ReadsEveryKey) {
    Scene s;
    ASSERT_EQ(readSceneToml(kFull, "s.toml", s), std::nullopt);
    EXPECT_EQ(s.N, 32);
    EXPECT_EQ(s.steps, 600);
    EXPECT_EQ(s.vf, 3.0);
    // vf is a plain number in kFull, so it leaves no keys behind. vd and vg are lists of [step,
    // value] pairs: those fill the keys as well as the plain field, which then holds the value at
    // step 0.
    EXPECT_TRUE(s.vfKeys.empty());
    EXPECT_EQ(s.dt, 0.0005);
    // ASSERT rather than EXPECT, because the next lines index the list and must not run on a
    // shorter one.
    ASSERT_EQ(s.vdKeys.size(), 2u);
    EXPECT_EQ(s.vdKeys[1].step, 300);
    EXPECT_EQ(s.vdKeys[1].value, 2.0);
    EXPECT_EQ(s.vd, 0.8);    // the value at step 0
    EXPECT_EQ(s.vg, 0.001);  // held before the first key
    EXPECT_EQ(s.sigma, 1.25);
    EXPECT_EQ(s.firstOrder, true);
    EXPECT_EQ(s.threads, 2);
    EXPECT_EQ(s.gathering, "sharp");
    EXPECT_EQ(s.gatheringReach, 0.75);
    EXPECT_EQ(s.gatheringRamp, 400);
    EXPECT_EQ(s.pressure, "converged");
    EXPECT_EQ(s.limiter, "standard");
    EXPECT_EQ(s.sourcePath, "ring.png");
    EXPECT_EQ(s.targetPath, "star.png");
    // Of the two [[targets]] tables the first becomes targetPath and only the second lands here,
    // so one entry is right. Messages count from 1 over all the targets, which makes
    // laterTargets[0] the one they call targets[2].
    ASSERT_EQ(s.laterTargets.size(), 1u);
    EXPECT_EQ(s.laterTargets[0].picturePath, "word.png");
    EXPECT_EQ(s.laterTargets[0].step, 250);
    EXPECT_EQ(s.laterTargets[0].blend, 30);
    EXPECT_EQ(s.outputs.every, 10);
    EXPECT_EQ(s.outputs.framesFolder, "frames");
    EXPECT_EQ(s.outputs.size, "64x48");
    EXPECT_EQ(s.outputs.overwrite, true);
    EXPECT_EQ(s.outputs.videoPath, "smoke.mp4");
    EXPECT_EQ(s.outputs.fps, 24);
    EXPECT_EQ(s.outputs.metricsPath, "m.csv");
    EXPECT_EQ(s.outputs.plotPath, "p.svg");
    EXPECT_EQ(s.outputs.sheetPath, "sheet.png");
    EXPECT_EQ(s.outputs.dumpPath, "d.bin");
    EXPECT_EQ(s.outputs.format, "png16");
    EXPECT_EQ(s.outputs.alpha, true);
    EXPECT_EQ(s.outputs.colour, "ffaa00");
    EXPECT_EQ(s.outputs.namePattern, "smoke.####.png");
    EXPECT_EQ(s.outputs.startNumber, 1001);
    EXPECT_EQ(s.outputs.exrType, "float");
    EXPECT_EQ(s.outputs.exrCompression, "dwaa");
    // True for a scene with keyed solver values and a second target; the next test has one plain
    // vd and expects false.
    EXPECT_TRUE(s.isKeyframed());
}

// The reader writes only what the text names, so a file can be laid over a scene that already has
// values. Here vd changes, while N, vf and the source picture set beforehand survive.
TEST(SceneToml, KeysLeftOutLeaveTheSceneAsItWas) {
    Scene s;
    s.N = 64;
    s.vf = 1.0;
    s.sourcePath = "kept.raw";
    ASSERT_EQ(readSceneToml("[solver]\nvd = 0.25\n", "s.toml", s), std::nullopt);
    EXPECT_EQ(s.N, 64);
    EXPECT_EQ(s.vf, 1.0);
    EXPECT_EQ(s.vd, 0.25);
    EXPECT_EQ(s.sourcePath, "kept.raw");
    // steps and the solver modes can be unset, which is different from zero or an empty string. A
    // reader that filled in defaults here would hide whether the file had given them.
    EXPECT_FALSE(s.steps);
    EXPECT_FALSE(s.gathering || s.gatheringReach || s.gatheringRamp || s.pressure || s.limiter);
    EXPECT_FALSE(s.isKeyframed());
}

TEST(SceneToml, MalformedFilesNameTheFileLineAndKey) {
    const struct {
        // A std::string and not a const char* like the message, because one row builds its text at
        // run time: 63 letters a and a g, the right length for a SHA-256 but with one character
        // that is no hex digit.
        std::string text;
        const char* message;
    } cases[] = {
        {"N = 32\ncolour = 3\n", "s.toml:2: colour: unknown key."},
        {"[solver]\nvf = 1\nviscosity = 2\n", "s.toml:3: solver.viscosity: unknown key."},
        {"[source]\npicture = \"a.raw\"\nscale = 2\n", "s.toml:3: source.scale: unknown key."},
        {"[[targets]]\npicture = \"a\"\nrotate = 1\n", "s.toml:3: targets[1].rotate: unknown key."},
        {"[render]\nframes = \"x\"\n", "s.toml:2: render.frames: unknown key."},
        {"N = 32.5\n", "s.toml:1: N: must be an integer, not a number."},
        {"N = \"32\"\n", "s.toml:1: N: must be an integer, not a string."},
        {"N = -1\n", "s.toml:1: N: must be 0 to 2147483647 (got -1)."},
        {"N = 32\ngrid = [48, 27]\n", "s.toml:1: N: cannot be given with grid: N is the side of a square grid, grid = [W, H] any grid; give one of them."},
        {"grid = [0, 5]\n", "s.toml:1: grid: must be 1 to 8192 (got 0)."},
        {"grid = [9000, 10]\n", "s.toml:1: grid: must be 1 to 8192 (got 9000)."},
        {"grid = [48]\n", "s.toml:1: grid: must be [W, H], the grid's width and height in cells, such as [480, 270]."},
        {"grid = \"48x27\"\n", "s.toml:1: grid: must be [W, H], the grid's width and height in cells, such as [480, 270]."},
        {"grid = [48, 2.5]\n", "s.toml:1: grid: must be an integer, not a number."},
        {"fit = \"fill\"\n", "s.toml:1: fit: must be \"contain\" or \"cover\" or \"stretch\" (got \"fill\")."},
        {"steps = true\n", "s.toml:1: steps: must be an integer or a time such as \"120f\" or \"5s\", not true/false."},
        {"steps = \"12x\"\n",
         "s.toml:1: steps: must be a whole number in decimal digits, without leading zeros: steps (1200), frames "
         "(120f) or seconds (5s) (got '12x')."},
        {"steps = \"-3f\"\n", "s.toml:1: steps: must not be negative (got '-3f')."},
        {"steps = \"5s\"\n",
         "s.toml:1: steps: '5s' is in seconds, which needs the frame rate: give --fps (or fps in the scene's "
         "[render] table)."},
        {"steps = \"0.1s\"\n[render]\nfps = 24\n",
         "s.toml:1: steps: '0.1s' is not a whole number of frames at 24 frames per second."},
        {"[render]\nfps = 0\n[solver]\narrive = \"2s\"\n", "s.toml:2: render.fps: must be 1 to 240 (got 0)."},
        {"[solver]\narrive = \"0f\"\n",
         "s.toml:2: solver.arrive: must be 1 to 9223372036854775807 steps (got \"0f\", step 0)."},
        {"steps = \"10f\"\n[[targets]]\npicture = \"a\"\n[[targets]]\npicture = \"b\"\nstep = \"11f\"\n",
         "s.toml:6: targets[2].step: step 110 lies beyond steps = 100."},
        {"[render]\nfilter = \"soft\"\n", "s.toml:2: render.filter: must be \"linear\" or \"cubic\" (got \"soft\")."},
        {"[solver]\nvf = \"fast\"\n", "s.toml:2: solver.vf: must be a number, not a string."},
        {"[solver]\nvd = -0.5\n", "s.toml:2: solver.vd: must not be negative."},
        {"[solver]\ndt = inf\n", "s.toml:2: solver.dt: must be finite."},
        {"[solver]\nvg = nan\n", "s.toml:2: solver.vg: must be finite."},
        {"[solver]\nsigma = [[0, 1.0]]\n", "s.toml:2: solver.sigma: is a number; it cannot change during the run."},
        {"[solver]\nfirst_order = 1\n", "s.toml:2: solver.first_order: must be true or false, not an integer."},
        {"[solver]\nthreads = 0\n", "s.toml:2: solver.threads: must be 1 to 64 (got 0)."},
        {"[solver]\ngathering = \"blunt\"\n",
         "s.toml:2: solver.gathering: must be \"literal\" or \"sharp\" (got \"blunt\")."},
        {"[solver]\ngathering = \"Sharp\"\n",
         "s.toml:2: solver.gathering: must be \"literal\" or \"sharp\" (got \"Sharp\")."},
        {"[solver]\ngathering = true\n", "s.toml:2: solver.gathering: must be a string, not true/false."},
        {"[solver]\npressure = \"exact\"\n",
         "s.toml:2: solver.pressure: must be \"literal\" or \"converged\" (got \"exact\")."},
        {"[solver]\nlimiter = \"\"\n", "s.toml:2: solver.limiter: must not be empty."},
        {"[solver]\nlimiter = \"none\"\n",
         "s.toml:2: solver.limiter: must be \"literal\" or \"standard\" (got \"none\")."},
        {"[solver]\ngathering_reach = 1.5\n", "s.toml:2: solver.gathering_reach: must be 0 to 1 (got 1.5)."},
        {"[solver]\ngathering_reach = -0.1\n", "s.toml:2: solver.gathering_reach: must not be negative."},
        {"[solver]\ngathering_reach = [[0, 0.5]]\n",
         "s.toml:2: solver.gathering_reach: must be a number, not a list."},
        {"[solver]\ngathering_ramp = 2.5\n",
         "s.toml:2: solver.gathering_ramp: must be an integer, not a number."},
        {"[solver]\ngathering_ramp = -1\n",
         "s.toml:2: solver.gathering_ramp: must be 0 to 9223372036854775807 (got -1)."},
        {"[solver]\nvd = []\n", "s.toml:2: solver.vd: needs at least one keyframe [step, value]."},
        {"[solver]\nvd = [[0, 1], 5]\n", "s.toml:2: solver.vd: each keyframe must be a pair [step, value]."},
        {"[solver]\nvd = [[0, 1, 2]]\n", "s.toml:2: solver.vd: each keyframe must be a pair [step, value]."},
        {"[solver]\nvd = [[0.5, 1]]\n", "s.toml:2: solver.vd keyframe step: must be an integer, not a number."},
        {"[solver]\nvd = [[-1, 1]]\n",
         "s.toml:2: solver.vd keyframe step: must be 0 to 9223372036854775807 (got -1)."},
        {"[solver]\nvd = [[0, -1]]\n", "s.toml:2: solver.vd keyframe value: must not be negative."},
        {"[solver]\nvd = [[0, 1],\n      [300, 2],\n      [200, 3]]\n",
         "s.toml:4: solver.vd: keyframes must be in increasing step order (step 200 after step 300)."},
        {"[solver]\nvd = [[5, 1], [5, 2]]\n",
         "s.toml:2: solver.vd: keyframes must be in increasing step order (step 5 after step 5)."},
        {"steps = 100\n[solver]\nvf = [[0, 1], [101, 2]]\n", "s.toml:3: solver.vf: step 101 lies beyond steps = 100."},
        {"solver = 3\n", "s.toml:1: solver: must be a table, not an integer."},
        {"[source]\npicture = 7\n", "s.toml:2: source.picture: must be a string, not an integer."},
        {"[source]\npicture = \"\"\n", "s.toml:2: source.picture: must not be empty."},
        {"targets = [1, 2]\n", "s.toml:1: targets: must be a list of [[targets]] tables."},
        {"[[targets]]\nstep = 0\n", "s.toml:1: targets[1]: has no picture."},
        {"[[targets]]\npicture = \"a\"\nstep = 10\n",
         "s.toml:1: targets[1]: the first target holds from step 0; give it no step or blend."},
        {"steps = 100\n[[targets]]\npicture = \"a\"\n[[targets]]\npicture = \"b\"\nstep = 150\n",
         "s.toml:6: targets[2].step: step 150 lies beyond steps = 100."},
        {"steps = 100\n[[targets]]\npicture = \"a\"\n[[targets]]\npicture = \"b\"\nstep = 90\nblend = 20\n",
         "s.toml:4: targets[2].blend: the blend would end at step 110, beyond steps = 100."},
        {"[[targets]]\npicture = \"a\"\n[[targets]]\npicture = \"b\"\nstep = 50\nblend = 20\n"
         "[[targets]]\npicture = \"c\"\nstep = 60\n",
         "s.toml:7: targets[3].step: must come after the target before it has taken over (step 70 or later, and "
         "past its step)."},
        {"[[targets]]\npicture = \"a\"\n[[targets]]\npicture = \"b\"\nstep = -4\n",
         "s.toml:5: targets[2].step: must be 0 to 9223372036854775807 (got -4)."},
        {"[render]\nevery = 0\n", "s.toml:2: render.every: must be 1 to 9223372036854775807 (got 0)."},
        {"[render]\nfps = 500\n", "s.toml:2: render.fps: must be 1 to 240 (got 500)."},
        {"[render]\nstart_number = -1\n", "s.toml:2: render.start_number: must be 0 to 9223372036854775807 (got -1)."},
        {"[render]\nalpha = 1\n", "s.toml:2: render.alpha: must be true or false, not an integer."},
        {"[render]\noverwrite = \"yes\"\n", "s.toml:2: render.overwrite: must be true or false, not a string."},
        {"[render]\nvideo = 1979-05-27\n", "s.toml:2: render.video: must be a string, not a date or time."},
        {"[source]\nsha256 = \"abc\"\n", "s.toml:2: source.sha256: must be a SHA-256 of 64 hex digits."},
        {"[[targets]]\npicture = \"a\"\nsha256 = \"" + std::string(63, 'a') + "g\"\n",
         "s.toml:3: targets[1].sha256: must be a SHA-256 of 64 hex digits."},
        {"version = 3\n", "s.toml:1: version: must be a string, not an integer."},
    };
    // Some rows rest on sums. A blend of 20 from step 90 ends at 110, past steps = 100. A second
    // target at step 50 with blend 20 has taken over at 70, so a third at 60 comes too early. With
    // no every in the file a frame is 10 steps, so "10f" is 100 steps and "11f" is step 110. At 24
    // frames per second "0.1s" would be 2.4 frames, which is refused and not rounded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new scene for each row, so that nothing an earlier row set, such as steps = 100, can
        // decide the outcome of a later one.
        Scene s;
        // Wrapping the expected text in an optional compares the whole message, and a file that is
        // wrongly accepted fails too, since nullopt equals no message.
        EXPECT_EQ(readSceneToml(c.text, "s.toml", s), std::optional<std::string>(c.message));
    }
}

// Times in frames count the frames the run writes: the front end's every
// over the file's own, seconds at its fps. The written scene keeps the text
// beside the steps, and reads back to the same steps on any clock.
TEST(SceneToml, TimesInFramesAndSecondsBecomeStepsAndReadBack) {
    // The [render] table stands last on purpose: steps and arrive come before the every and fps
    // they depend on, so they cannot be turned into steps in the order the lines are read.
    const std::string text = "steps = \"240f\"\n[solver]\narrive = \"5s\"\n[[targets]]\npicture = \"a\"\n"
                             "[[targets]]\npicture = \"b\"\nstep = \"150f\"\narrive = \"200f\"\n"
                             "[render]\nevery = 10\nfps = 24\n";
    struct Case {
        // The front end's own every and fps, in that order. A member left unset gives way to the
        // file's value.
        SceneClock clock;
        std::int64_t steps, arrive, step, laterArrive;
    };
    // With the file's every = 10 and fps = 24, 240f is 2400 steps and 5s is 120 frames, so 1200
    // steps. An every of 2 from the clock scales all four: 480, 240, 300 and 400. An fps of 12
    // touches only the time in seconds: 5s is 60 frames, so 600 steps, while the times in frames
    // stay as they were.
    for (const Case& c : {Case{{}, 2400, 1200, 1500, 2000}, Case{{2, std::nullopt}, 480, 240, 300, 400},
                          Case{{std::nullopt, 12}, 2400, 600, 1500, 2000}}) {
        Scene s;
        ASSERT_EQ(readSceneToml(text, "s.toml", s, std::nullopt, c.clock), std::nullopt);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(s.arrive, c.arrive);
        ASSERT_EQ(s.laterTargets.size(), 1u);
        EXPECT_EQ(s.laterTargets[0].step, c.step);
        EXPECT_EQ(s.laterTargets[0].arrive, c.laterArrive);
        // The texts are kept as they stood in the file, the same for each clock, although the step
        // counts beside them differ.
        EXPECT_EQ(s.stepsWritten, "240f");
        EXPECT_EQ(s.arriveWritten, "5s");

        const std::string written = formatSceneToml(s, "test");
        // The step count is the value and the old text only a TOML comment, so a reader of the
        // written file takes the number and never converts the time a second time.
        EXPECT_NE(written.find("steps = " + std::to_string(c.steps) + "  # as written: 240f\n"), std::string::npos)
            << written;
        EXPECT_NE(written.find("step = " + std::to_string(c.step) + "  # as written: 150f\n"), std::string::npos)
            << written;
        Scene back;
        // A clock of 7 steps a frame and 5 frames a second matches none of the cases. If the
        // written file still held 240f as its value, it would come back as 1680 steps, and the
        // comparisons below would fail.
        ASSERT_EQ(readSceneToml(written, "back.toml", back, std::nullopt, SceneClock{7, 5}), std::nullopt);
        EXPECT_EQ(back.steps, c.steps);
        EXPECT_EQ(back.arrive, c.arrive);
        EXPECT_EQ(back.laterTargets[0].step, c.step);
        EXPECT_EQ(back.laterTargets[0].arrive, c.laterArrive);
    }
}

// Each text breaks on its second line: a doubled equals sign, a table header left open, and a key
// given twice, which TOML forbids even though each line is well formed alone.
TEST(SceneToml, SyntaxErrorsNameTheFileAndLine) {
    for (const char* text : {"N = 32\nsteps = = 4\n", "N = 32\n[solver\n", "N = 32\nN = 33\n"}) {
        SCOPED_TRACE(text);
        Scene s;
        const auto why = readSceneToml(text, "dir/s.toml", s);
        ASSERT_TRUE(why);
        // rfind from position 0 can only match at the very start, so this checks the prefix. The
        // wording after it is left open, unlike in the table of messages above.
        EXPECT_EQ(why->rfind("dir/s.toml:2: ", 0), 0u) << *why;
    }
}

// Covers what can go wrong before any text is parsed, and then one parse error, to show that the
// path given to loadSceneToml becomes the file name in the message.
TEST(SceneToml, LoadRefusesWhatIsNotASceneFile) {
    test::TempDir dir;
    Scene s;
    EXPECT_EQ(loadSceneToml(dir / "missing.toml", s),
              std::optional<std::string>("cannot open the scene file " + (dir / "missing.toml") + ": no such file."));
    EXPECT_EQ(loadSceneToml(dir.path().string(), s),
              std::optional<std::string>("the scene file " + dir.path().string() + " is not a regular file."));
    // One byte more than 1 MiB, all of it '#'. That is a single comment line and valid TOML, so it
    // is the size that has to get the file refused.
    test::writeFile(dir / "big.toml", std::string((1 << 20) + 1, '#'));
    EXPECT_TRUE(loadSceneToml(dir / "big.toml", s));
    test::writeFile(dir / "bad.toml", "N = 4\n[solver]\nvf = \"x\"\n");
    EXPECT_EQ(loadSceneToml(dir / "bad.toml", s),
              std::optional<std::string>(dir / "bad.toml" + ":3: solver.vf: must be a number, not a string."));
}

// Before the first key its value holds, after the last key the last one does. Between two keys the
// value moves by the share of steps covered: step 150 is halfway from 100 to 200 and gives about
// 0.4, and step 399 is 199 of 200 steps along from 0.7 towards 0.3.
TEST(SceneToml, KeyframesAreExactAtTheKeysAndLinearBetween) {
    const Keyframes keys = {{100, 0.1}, {200, 0.7}, {400, 0.3}};
    const struct {
        std::int64_t step;
        double value;
    } cases[] = {
        {0, 0.1},   {100, 0.1}, {200, 0.7}, {400, 0.3}, {1000, 0.3},  // held outside, exact at the keys
        {150, 0.1 + (0.7 - 0.1) * 0.5},    {300, 0.7 + (0.3 - 0.7) * 0.5},
        {101, 0.1 + (0.7 - 0.1) * 0.01},   {399, 0.7 + (0.3 - 0.7) * (199.0 / 200.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        // Compared with EXPECT_EQ and no tolerance, so the expected values are spelled as a + (b -
        // a) * t. Another arrangement of the same formula in valueAt can round differently in the
        // last bit and fail here.
        EXPECT_EQ(valueAt(keys, c.step), c.value);
    }
    // A single key is both first and last, so its value holds at every step, before it and after
    // it.
    EXPECT_EQ(valueAt({{7, 2.5}}, 0), 2.5);
    EXPECT_EQ(valueAt({{7, 2.5}}, 9), 2.5);
}

// Puts awkward values into the full scene, writes it, reads it and writes it again. Equal texts
// cover the written keys that have no check of their own below.
TEST(SceneToml, WrittenScenesReadBackToTheSameBits) {
    Scene s;
    ASSERT_EQ(readSceneToml(kFull, "s.toml", s), std::nullopt);
    // The sum is 0.30000000000000004 and not 0.3. It takes 17 significant digits to come back as
    // the same double.
    s.dt = 0.1 + 0.2;  // no short decimal
    s.vf = 1e-300;
    // 1e20 is larger than a signed 64-bit integer can hold, so it must be written in a form that
    // TOML reads as a float. The key is changed here and not s.vd, because vd is keyframed in this
    // scene; vf has no keys, so its plain field is set above.
    s.vdKeys[1].value = 1e20;
    s.sigma = 0.0005;
    // The quotes, the backslash and the tab each need an escape in a quoted TOML string, or the
    // path would end early or come back changed.
    s.sourcePath = "odd \"name\"\\with\ttab.raw";
    const std::string text = formatSceneToml(s);
    Scene back;
    ASSERT_EQ(readSceneToml(text, "w.toml", back), std::nullopt) << text;
    EXPECT_EQ(formatSceneToml(back), text);
    // Exactness must not cost legibility: a value with a short decimal is written as that decimal,
    // without a tail of digits.
    EXPECT_NE(text.find("sigma = 0.0005\n"), std::string::npos) << text;
    // Compares the bytes, since == would also take 0.0 and -0.0 for equal.
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(back.vf, s.vf));
    ASSERT_EQ(back.vdKeys.size(), 2u);
    EXPECT_TRUE(same(back.vdKeys[1].value, 1e20));
    EXPECT_TRUE(same(back.dt, s.dt));
    EXPECT_EQ(back.sourcePath, s.sourcePath);
    EXPECT_EQ(back.laterTargets.size(), 1u);
    EXPECT_EQ(back.outputs.dumpPath, "d.bin");
    EXPECT_EQ(back.outputs.namePattern, "smoke.####.png");
    EXPECT_EQ(back.outputs.startNumber, 1001);
    EXPECT_EQ(back.outputs.exrCompression, "dwaa");
    EXPECT_EQ(back.firstOrder, true);
    EXPECT_EQ(back.gathering, "sharp");
    EXPECT_EQ(back.gatheringReach, 0.75);
    EXPECT_EQ(back.gatheringRamp, 400);
    EXPECT_EQ(back.pressure, "converged");
    EXPECT_EQ(back.limiter, "standard");
    // A scene without modes is written without them.
    Scene plain;
    plain.N = 8;
    // The search is for a bare part of the word, so it rules out gathering_reach and
    // gathering_ramp as well. Leaving unset keys out matters when the file is read over another
    // scene, where a written default would replace that scene's value.
    EXPECT_EQ(formatSceneToml(plain).find("gathering"), std::string::npos);
    EXPECT_EQ(formatSceneToml(plain).find("grid"), std::string::npos);
    EXPECT_EQ(formatSceneToml(plain).find("fit"), std::string::npos);
}

TEST(SceneToml, AGridAndItsFitReadBackInPlaceOfN) {
    Scene s;
    // N is set first to show that the grid wins: gridSize() below is 480 by 270 although the scene
    // came in with 64.
    s.N = 64;
    ASSERT_EQ(readSceneToml("grid = [480, 270]\nfit = \"cover\"\n[render]\nfilter = \"linear\"\n", "g.toml", s),
              std::nullopt);
    EXPECT_EQ(s.outputs.filter, "linear");
    ASSERT_TRUE(s.grid);
    EXPECT_EQ(s.gridSize(), (GridSize{480, 270}));
    EXPECT_EQ(s.fit, "cover");
    const std::string text = formatSceneToml(s);
    EXPECT_NE(text.find("grid = [480, 270]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fit = \"cover\"\n"), std::string::npos) << text;
    // The writer has to choose one of the two, because the reader refuses a file that gives both N
    // and grid.
    EXPECT_EQ(text.find("N = "), std::string::npos) << text;
    Scene back;
    ASSERT_EQ(readSceneToml(text, "w.toml", back), std::nullopt) << text;
    EXPECT_EQ(back.grid, s.grid);
    EXPECT_EQ(formatSceneToml(back), text);
    // A later file's N over a scene that had a grid makes it square again.
    ASSERT_EQ(readSceneToml("N = 32\n", "n.toml", back), std::nullopt);
    // An exception to the rule that keys left out change nothing: N clears the grid, though the
    // file never names it. If the old grid stayed, gridSize() would go on giving 480 by 270 and
    // the new N would have no effect.
    EXPECT_FALSE(back.grid);
    EXPECT_EQ(back.gridSize(), GridSize::square(32));
}

}  // namespace
}  // namespace nebrix
