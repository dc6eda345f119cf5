// End-to-end runs of the nebrix-render executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "render_process.hpp"
#include "nebrix/outputs/video_pipe.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

std::vector<std::uint8_t> square8() {  // a block in the middle of an 8 x 8 picture
    std::vector<std::uint8_t> b(64, 0);
    for (int r = 2; r <= 5; ++r)
        for (int c = 2; c <= 5; ++c) b[std::size_t(r * 8 + c)] = 200;
    return b;
}

// The lit rows and columns 1 and 6 run out to the picture's edge, so cell (1, 0) is lit while the
// corner (0, 0) is dark. That makes 28 lit cells.
std::vector<std::uint8_t> frame8() {  // a hollow frame
    std::vector<std::uint8_t> b(64, 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (r == 1 || r == 6 || c == 1 || c == 6) b[std::size_t(r * 8 + c)] = 180;
    return b;
}

// Names in a folder that a run must never leave behind: its hidden
// temporary files.
std::vector<std::string> hiddenFiles(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& name : test::listFolder(folder))
        if (name[0] == '.') hidden.push_back(name);
    return hidden;
}

// The frames in a folder: all but the run's resolved scene.
std::vector<std::string> frameFiles(const std::string& folder) {
    // Only scene.toml is left out, so a stray file in the folder counts as a frame and upsets the
    // tests that compare this count with the table's rows.
    std::vector<std::string> frames;
    for (const auto& name : test::listFolder(folder))
        if (name != "scene.toml") frames.push_back(name);
    return frames;
}

// The header line is not a row: a table of six lines holds five rows.
int csvRows(const std::string& text) { return test::countLines(text) - 1; }

// Each test gets its own fixture object, and so its own scratch folder with the two 8 x 8 pictures
// in it. No test sees the outputs of another.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeBytes(dir / "a.raw", square8());
        test::writeBytes(dir / "b.raw", frame8());
    }
    // The extra options go last because a later option wins over an earlier one, so a test can
    // replace any default here, such as --vf or --target. Steps and outputs are left to the
    // caller.
    Args scene(Args more = {}) const {
        Args args = {"--N", "8", "--vf", "1", "--vd", "0.5", "--vg", "0", "--sigma", "1.5", "--dt", "0.001",
                     "--source", dir / "a.raw", "--target", dir / "b.raw"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(Render, WritesFramesMetricsPlotAndSheetOnTheFrameSchedule) {
    const RunResult r = runRender(scene({"--steps", "20", "--every", "6", "--size", "32x24", "--out", dir / "frames",
                                         "--metrics", dir / "m.csv", "--contact-sheet", dir / "sheet.png"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("steps 20, ", 0), 0u) << r.out;

    // Steps 0, 6, 12, 18 and the last one, 20.
    const auto frames = test::listFolder(dir / "frames");
    // Frame numbers count frames, not steps: step 18 is frame 3 and step 20 is frame 4. The exact
    // list also shows that the resolved scene lands beside the frames and nothing else does.
    ASSERT_EQ(frames, (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png",
                                                "frame_000003.png", "frame_000004.png", "scene.toml"}));
    for (const auto& name : frames) {
        if (name == "scene.toml") continue;
        const auto png = test::readPng(dir / "frames/" + name);
        EXPECT_EQ(png.width, 32) << name;
        EXPECT_EQ(png.height, 24) << name;
        EXPECT_EQ(png.components, 1) << name;
    }
    const std::string csv = readFile(dir / "m.csv");
    // The table follows the frame schedule, so five frames mean five rows and not one row for each
    // of the 20 steps.
    ASSERT_EQ(csvRows(csv), 5) << csv;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "step,mass,min,max,l1,l2");
    // The comma is part of each prefix, so that a row for step 60 could not pass as step 6. The
    // loop goes on reading from the stream where the header check stopped.
    for (const char* step : {"0,", "6,", "12,", "18,", "20,"}) {
        std::getline(lines, line);
        EXPECT_EQ(line.rfind(step, 0), 0u) << line;
    }
    // No --plot was given: --metrics alone also leaves a plot, named after the table with
    // -plot.png in place of .csv.
    EXPECT_GT(test::readPng(dir / "m-plot.png").width, 0);
    const auto sheet = test::readPng(dir / "sheet.png");
    // The width must be over two and a half times the height, which leaves the exact tile sizes
    // and margins free.
    EXPECT_GT(sheet.width, 5 * sheet.height / 2);  // source, target and four frames in a row
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
    EXPECT_TRUE(hiddenFiles(dir / "frames").empty());
    EXPECT_NE(r.err.find("wrote 5 frames"), std::string::npos) << r.err;
}

TEST_F(Render, FramePixelsOfAKnownTinyCase) {
    // N = 1: one cell of 128/256 inside a ring of 0, no step taken.
    writeFile(dir / "one.raw", std::string(1, '\x80'));
    RunResult r = runRender({"--N", "1", "--source", dir / "one.raw", "--target", dir / "one.raw", "--steps", "0",
                             "--size", "4x4", "--out", dir / "f1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto png = test::readPng(dir / "f1/frame_000000.png");
    // Each pixel blends the cell with the zero ring by its distance from the cell's centre. Pixel
    // centres lie at 1/8, 3/8, 5/8 and 7/8 of the cell, with weights 0.625, 0.875, 0.875 and
    // 0.625. An inner pixel is 0.875 * 0.875 * 0.5 * 255 = 97.6, so 98; an edge pixel is 69.7, so
    // 70; a corner is 49.8, so 50.
    EXPECT_EQ(png.pixels, (std::vector<std::uint8_t>{50, 70, 70, 50, 70, 98, 98, 70,  //
                                                     70, 98, 98, 70, 50, 70, 70, 50}));

    // N = 2: the file's first byte is the top left of the frame.
    writeFile(dir / "corner.raw", std::string("\xff\x00\x00\x00", 4));
    r = runRender({"--N", "2", "--source", dir / "corner.raw", "--target", dir / "corner.raw", "--steps", "0",
                   "--size", "2x2", "--out", dir / "f2", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    png = test::readPng(dir / "f2/frame_000000.png");
    // At one pixel a cell the pixel centres meet the cell centres, so nothing blends. The lit cell
    // is 255/256, which times 255 is 254.004, hence 254 and not 255.
    EXPECT_EQ(png.pixels, (std::vector<std::uint8_t>{254, 0, 0, 0}));
}

TEST_F(Render, MetricsOfAKnownTinyCase) {
    // Source and target equal: the start is on target; the mass is the
    // target's, 2 * 200/256 for N = 2.
    writeFile(dir / "half.raw", std::string("\xc8\x00\x00\xc8", 4));
    const RunResult r = runRender({"--N", "2", "--source", dir / "half.raw", "--target", dir / "half.raw",
                                   "--steps", "0", "--metrics", dir / "m.csv", "--plot", dir / "p.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole table is compared, so number formatting counts too. A run of no steps still writes
    // its row for step 0; the largest density is 200/256 = 0.78125, and both distances are 0
    // because the start equals the target.
    EXPECT_EQ(readFile(dir / "m.csv"), "step,mass,min,max,l1,l2\n0,1.5625,0,0.78125,0,0\n");
    EXPECT_EQ(readFile(dir / "p.svg").rfind("<svg", 0), 0u);
}

TEST_F(Render, LongRunsKeepEveryRowButPlotABoundedNumber) {
    writeFile(dir / "empty.raw", "");
    // With N = 0 there are no cells to solve and an empty file is a picture of the right size, so
    // 50000 steps stay cheap and the test is about the rows alone.
    const RunResult r = runRender({"--N", "0", "--source", dir / "empty.raw", "--target", dir / "empty.raw",
                                   "--steps", "50000", "--every", "1", "--metrics", dir / "m.csv", "--plot",
                                   dir / "p.svg", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Steps 0 to 50000 are 50001 rows, since the start has a row of its own.
    EXPECT_EQ(csvRows(readFile(dir / "m.csv")), 50001);
    const std::string svg = readFile(dir / "p.svg");
    // Finds one curve by its stroke attributes, in the exact order the SVG writer puts them. A
    // change of colour, width or attribute order in the plot has to be repeated here.
    const std::string marker = "stroke-width=\"2\" stroke=\"#1f77b4\" points=\"";
    const auto start = svg.find(marker);
    ASSERT_NE(start, std::string::npos);
    // Cuts out the text between the marker and the next quote, which is the list of points. Points
    // are separated by blanks, so reading by words gives one x,y pair at a time.
    std::istringstream points(svg.substr(start + marker.size(), svg.find('"', start + marker.size()) - start - marker.size()));
    std::vector<std::string> all;
    for (std::string p; points >> p;) all.push_back(p);
    // The plot may drop rows but must stay detailed: more than 5000 points, and at most 20001 of
    // the 50001 rows.
    EXPECT_GT(all.size(), 5000u);
    EXPECT_LE(all.size(), 20001u);
    // Step 0 at the left end of the axis, the last step at its right end.
    std::vector<double> xs;
    for (const auto& p : all) xs.push_back(std::stod(p.substr(0, p.find(','))));
    EXPECT_EQ(xs.front(), *std::min_element(xs.begin(), xs.end()));
    EXPECT_EQ(xs.back(), *std::max_element(xs.begin(), xs.end()));
    // The two checks above would also pass for a curve squeezed into a part of the axis, so its
    // span is checked too.
    EXPECT_GT(xs.back() - xs.front(), 0.8 * 800);
}

TEST_F(Render, SceneFileWithOverridesAndPathsBesideIt) {
    std::filesystem::create_directories(dir / "scenes/img");
    std::filesystem::copy_file(dir / "a.raw", dir / "scenes/img/a.raw");
    std::filesystem::copy_file(dir / "b.raw", dir / "scenes/img/b.raw");
    // One value a line, in a fixed order without names. They are the values scene() gives as
    // options, which is why the two dumps below can be compared byte for byte.
    writeFile(dir / "scenes/s.cfg", "8\n1\n0.5\n0\n1.5\n0.001\nimg/a.raw\nimg/b.raw\n");
    std::filesystem::create_directories(dir / "elsewhere");
    // The first member is the folder the command runs in. The scene file's own path and the dump's
    // path are taken from there, unlike the picture paths inside the scene file.
    const test::RunOptions elsewhere{dir / "elsewhere", {}};

    // Relative image paths resolve beside the scene file, wherever the command runs.
    RunResult r = runRender({"--config", "../scenes/s.cfg", "--steps", "10", "--dump-density", "cfg.bin"}, elsewhere);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fromFile = readFile(dir / "elsewhere/cfg.bin");
    // The dump includes the ring of cells around the grid: (8 + 2) squared is 100 values of 8
    // bytes each.
    EXPECT_EQ(fromFile.size(), 10u * 10u * 8u);
    r = runRender(scene({"--steps", "10", "--dump-density", dir / "flags.bin"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "flags.bin"), fromFile);

    // The command line wins over the file, and a later option over an earlier one.
    r = runRender({"--config", dir / "scenes/s.cfg", "--vf", "9", "--vf", "3", "--steps", "10", "--dump-density",
                   dir / "override.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runRender(scene({"--vf", "3", "--steps", "10", "--dump-density", dir / "flags3.bin"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "override.bin"), readFile(dir / "flags3.bin"));
    // Without this check the comparison above would also pass if --vf were ignored in both runs.
    EXPECT_NE(readFile(dir / "override.bin"), fromFile);

    r = runRender({"--config", dir / "scenes/s.cfg", "--N", "6", "--steps", "1", "--dump-density", dir / "n6.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    // N = 6 from the command line replaces the file's 8, so the dump has (6 + 2) squared = 64
    // values of 8 bytes, 512 in all. The same 8 x 8 pictures are still accepted.
    EXPECT_EQ(readFile(dir / "n6.bin").size(), 8u * 8u * 8u);
}

TEST_F(Render, PictureGivesTheSameRunAsItsImportedRawFile) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // The disc has a radius just under 7 pixels. With 24 pixels on 8 cells each cell
            // covers 3 x 3 of them, so cells on the rim mix inside and outside and the resampling
            // has real work to do.
            const bool inside = (x - 12) * (x - 12) + (y - 12) * (y - 12) < 49;
            rgb.insert(rgb.end(), {std::uint8_t(inside ? 250 : 0), std::uint8_t(inside ? 200 : 10), 30});
        }
    test::writeTestPng(dir / "disc.png", 24, 24, 3, rgb);

    RunResult r = runRender({"import", dir / "disc.png", "--N", "8", "-o", dir / "disc.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "disc.raw").size(), 64u);
    EXPECT_NE(r.out.find("PNG 24 x 24"), std::string::npos) << r.out;

    r = runRender(scene({"--target", dir / "disc.png", "--steps", "15", "--dump-density", dir / "png.bin"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resampled to 8 x 8"), std::string::npos) << r.err;
    r = runRender(scene({"--target", dir / "disc.raw", "--steps", "15", "--dump-density", dir / "raw.bin"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The raw file keeps one byte a cell, so identical densities mean that reading the picture
    // directly goes through the same resampling and the same rounding to bytes as import does.
    EXPECT_EQ(readFile(dir / "png.bin"), readFile(dir / "raw.bin"));
}

// One refused command line. The message is only a part of the expected error text, so the words
// around it may change; the name shows up in the trace when a case fails.
struct BadInput {
    const char* name;
    Args args;      // added to a good scene; "@" stands for the scratch folder
    const char* message;
};

TEST_F(Render, BadInputGetsOneLineStatusTwoAndWritesNothing) {
    // The PNG signature is intact and only the rest is rubbish, so the file is taken for a PNG and
    // fails in decoding, not in telling its kind.
    writeFile(dir / "broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "not really a picture");
    // One byte short of the 64 that N = 8 needs.
    writeFile(dir / "short.raw", std::string(63, '\x01'));
    writeFile(dir / "bad.cfg", "8\n1\nlots\n");
    writeFile(dir / "afile", "x");
    std::filesystem::create_directories(dir / "old/frames");
    writeFile(dir / "old/frames/frame_000000.png", "from an earlier run");

    // The row with a line break and an escape byte in a file name expects both as question marks.
    // Printed raw, they would split the one-line message or change the terminal's colours.
    const BadInput cases[] = {
        {"missing source", {"--source", "@/none.raw"}, "cannot open source image"},
        {"control bytes in a name", {"--source", "@/two\nlines\x1b[31m.raw"}, "two?lines?[31m.raw"},
        {"folder as target", {"--target", "@"}, "cannot open target image"},
        {"unreadable picture", {"--source", "@/broken.png"}, "cannot decode the PNG"},
        {"raw of the wrong size", {"--target", "@/short.raw"}, "63 bytes"},
        {"no scene file", {"--config", "@/none.cfg"}, "cannot open the scene file"},
        {"bad scene file", {"--config", "@/bad.cfg"}, "vd (line 3: 'lots')"},
        {"bad number", {"--vf", "lots"}, "--vf"},
        {"negative step count", {"--steps", "-1"}, "steps must not be negative"},
        {"not-a-number parameter", {"--dt", "nan"}, "dt must be a number"},
        {"infinite parameter", {"--vd", "inf"}, "vd must be finite"},
        {"N too large", {"--N", "100000"}, "too large"},
        {"every zero", {"--every", "0"}, "--every must be 1 or more"},
        {"bad size", {"--size", "0x10"}, "--size must be WxH"},
        {"size without height", {"--size", "64"}, "--size must be WxH"},
        {"bad fps", {"--fps", "0", "--video", "@/v.mp4"}, "--fps"},
        {"unknown video kind", {"--video", "@/v.avi"}, ".mp4, .webm, .mov or .gif"},
        {"unknown plot kind", {"--plot", "@/p.jpg"}, ".png or an .svg"},
        {"frames folder under a file", {"--out", "@/afile/frames"}, "not a folder"},
        {"frames folder is a file", {"--out", "@/afile"}, "is not a folder"},
        {"metrics folder missing", {"--metrics", "@/missing/m.csv"}, "does not exist"},
        {"sheet folder missing", {"--contact-sheet", "@/missing/s.png"}, "does not exist"},
        {"dump folder missing", {"--dump-density", "@/missing/d.bin"}, "does not exist"},
        {"output over an input", {"--metrics", "@/a.raw"}, "would overwrite the source picture"},
        {"two outputs, one file", {"--metrics", "@/x.svg", "--plot", "@/x.svg"}, "name the same file"},
        {"output is a folder", {"--contact-sheet", "@/old"}, "is a folder"},
        {"frames of an earlier run", {"--out", "@/old/frames"}, "--overwrite"},
        {"unknown option", {"--frobnicate"}, "frobnicate"},
    };
    // Taken after the files above are made, so that any later difference comes from a run. It
    // lists the scratch folder itself; the old frame one level down is checked by its content.
    const auto before = test::listFolder(dir.path().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args args;
        for (const auto& a : c.args) args.push_back(a[0] == '@' ? dir.path().string() + a.substr(1) : a);
        // Every output asked for, so that any of them written would show.
        Args all = scene({"--steps", "5", "--out", dir / "frames", "--metrics", dir / "m.csv", "--contact-sheet",
                          dir / "sheet.png", "--dump-density", dir / "d.bin"});
        // The case's own options come last and so win over the good ones, for example its --out
        // over the frames folder asked for above.
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = runRender(all);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Errors go to stderr alone, so a script reading stdout gets nothing from a refused run.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::listFolder(dir.path().string()), before);
        EXPECT_EQ(readFile(dir / "old/frames/frame_000000.png"), "from an earlier run");
    }
}

TEST_F(Render, OverwriteReplacesTheFramesOfAnEarlierRun) {
    // Only plain files of the names this run writes (frames 0 to 2) go;
    // frame-like names of other numbers or another padding stay as they are.
    std::filesystem::create_directories(dir / "frames");
    for (const char* name : {"frame_000000.png", "frame_000002.png", "frame_000007.png", "frame_1234567.png",
                             "frame_0000001.png", "frame_999999999.png"})
        writeFile(dir / (std::string("frames/") + name), "old");
    writeFile(dir / "frames/notes.txt", "mine");
    const RunResult r = runRender(scene({"--steps", "4", "--every", "2", "--out", dir / "frames", "--overwrite"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The odd order is plain text order: frame_0000001 has a zero where frame_000001 has its one,
    // so the longer name comes first.
    EXPECT_EQ(test::listFolder(dir / "frames"),
              (std::vector<std::string>{"frame_000000.png", "frame_0000001.png", "frame_000001.png", "frame_000002.png",
                                        "frame_000007.png", "frame_1234567.png", "frame_999999999.png", "notes.txt",
                                        "scene.toml"}));
    // The old content was the word old, so a file that decodes as a PNG here was written by this
    // run.
    for (const char* name : {"frame_000000.png", "frame_000001.png", "frame_000002.png"})
        EXPECT_GT(test::readPng(dir / (std::string("frames/") + name)).width, 0) << name;
    for (const char* name : {"frame_0000001.png", "frame_000007.png", "frame_1234567.png", "frame_999999999.png"})
        EXPECT_EQ(readFile(dir / (std::string("frames/") + name)), "old") << name;
    EXPECT_EQ(readFile(dir / "frames/notes.txt"), "mine");
    // Leaving those files alone is not silent: the run warns, since a viewer or encoder reading
    // the folder would mix them with the new frames.
    EXPECT_NE(r.err.find("frame names this run does not write"), std::string::npos) << r.err;
}

TEST_F(Render, DivergenceNamesTheStepAndKeepsWhatWasWritten) {
    const RunResult r = runRender(scene({"--vg", "50", "--steps", "5000", "--every", "100", "--out", dir / "frames",
                                         "--metrics", dir / "m.csv", "--contact-sheet", dir / "sheet.png",
                                         "--dump-density", dir / "d.bin", "--quiet"}));
    ASSERT_EQ(r.status, 3) << r.err;
    const auto at = r.err.find("non-finite at step ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The text searched for is 19 characters long, so the number starts right after it. The test
    // reads the step from the message because it does not fix where the blow-up comes.
    const long step = std::stol(r.err.substr(at + 19));
    EXPECT_NE(r.err.find("lower vg or dt"), std::string::npos);
    EXPECT_EQ(test::countLines(r.err), 1) << r.err;

    // Frames at 0, 100, ... up to the last step before the failure.
    const long expectedFrames = (step - 1) / 100 + 1;
    // If step 250 fails, the last good step is 249 and 249 / 100 + 1 = 3 frames remain: 0, 100 and
    // 200. If step 200 itself fails, 199 / 100 + 1 = 2, because no frame is made of a non-finite
    // state.
    EXPECT_EQ(static_cast<long>(frameFiles(dir / "frames").size()), expectedFrames);
    EXPECT_EQ(csvRows(readFile(dir / "m.csv")), expectedFrames);
    EXPECT_GT(test::readPng(dir / "sheet.png").width, 0);
    EXPECT_GT(test::readPng(dir / "m-plot.png").width, 0);
    // Unlike the frames, the table and the sheet, the density dump is not kept in part: a run that
    // fails leaves no such file.
    EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
}

TEST_F(Render, DivergenceAdviceFitsTheSceneAndTheLastRowIsFinite) {
    // Every step a row, so the last one is the step just before the blow-up,
    // when the densities are huge but finite.
    const struct {
        Args options;
        const char* advice;
        const char* notAdvice;
    } cases[] = {
        {{"--vg", "50"}, "lower vg or dt", "vg = 0"},
        {{"--vg", "0", "--vd", "20000"}, "with vg = 0 no gathering drives it", "lower vg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.advice);
        // Both cases write the same table. The second run replaces the first one's without
        // --overwrite, which only a folder of earlier frames calls for.
        Args args = scene({"--steps", "5000", "--every", "1", "--metrics", dir / "m.csv"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runRender(args);
        ASSERT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
        // The wrong advice must be absent as well: lowering vg cannot help a scene where it is
        // already 0.
        EXPECT_EQ(r.err.find(c.notAdvice), std::string::npos) << r.err;
        const std::string table = readFile(dir / "m.csv");
        // The search starts at the character before the closing line break, so it finds the break
        // in front of the last row. In a text of 6 characters such as h, break, 5,1, break, it
        // starts at index 4, finds index 1 and cuts from index 2.
        const std::string last = table.substr(table.rfind('\n', table.size() - 2) + 1);
        std::istringstream fields(last);
        for (std::string field; std::getline(fields, field, ',');) {
            const double value = std::stod(field);
            // std::stod also reads inf and nan without complaint, so the finiteness has to be
            // checked on the value.
            EXPECT_TRUE(std::isfinite(value)) << last;
        }
    }
}

TEST_F(Render, InterruptKeepsWhatWasWritten) {
    // Runs in the background until its second frame exists, then gets Ctrl-C.
    const std::string program = NEBRIX_RENDER_PATH;
    // Far more steps than the run can finish in the time the test waits, so the signal finds it
    // still at work.
    Args args = scene({"--steps", "40000000", "--every", "50", "--out", dir / "frames", "--metrics", dir / "m.csv",
                       "--quiet"});
    std::vector<std::string> storage = {program};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, which must not change or go away until the
    // program has been spawned. The closing null tells posix_spawn where the list ends.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errPath = dir / "err";
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Waits 3000 times 10 ms at most, about 30 seconds. If the frame never comes the signal is
    // sent all the same, and the checks below fail instead of the test hanging here.
    for (int k = 0; k < 3000 && !std::filesystem::exists(dir / "frames/frame_000001.png"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program has to catch the signal and leave by itself. Killed by SIGINT it would not count
    // as exited, and no exit status could be read.
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    const std::string err = readFile(errPath);
    EXPECT_NE(err.find("interrupted after step"), std::string::npos) << err;
    const auto frames = frameFiles(dir / "frames");
    EXPECT_GE(frames.size(), 2u);
    // How many frames exist depends on the machine's speed, so the count is compared with the
    // table instead of a fixed number. An interrupt must not leave a frame without its row or a
    // row without its frame.
    EXPECT_EQ(csvRows(readFile(dir / "m.csv")), static_cast<int>(frames.size()));
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
}

TEST_F(Render, VideoThroughFfmpeg) {
    if (findExecutable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* name : {"v.mp4", "v.gif"}) {
        SCOPED_TRACE(name);
        // Both sides are odd, which the usual video formats with halved colour planes do not take
        // as they are, so this also covers a size that needs adjusting.
        const RunResult r = runRender(scene({"--steps", "20", "--every", "2", "--size", "33x31", "--video", dir / name}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(std::filesystem::file_size(dir / name), 100u);
    }
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
}

TEST_F(Render, MissingOrFailingFfmpegIsReported) {
    std::filesystem::create_directories(dir / "bin");
    // The folder on PATH is still empty, so no ffmpeg is found even where one is installed. The
    // refusal comes before any output: not even the frames folder is made.
    RunResult r = runRender(scene({"--video", dir / "v.mp4", "--out", dir / "frames"}),
                            {"", {{"PATH", dir / "bin"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("needs ffmpeg, which is not installed"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "frames"));

    // An encoder that fails at once: the run says so and leaves no video.
    writeFile(dir / "bin/ffmpeg", "#!/bin/sh\necho 'encoder exploded' >&2\nexit 1\n");
    // Without the execute permission the script would not be run as a program, and the test would
    // not reach a failing encoder.
    std::filesystem::permissions(dir / "bin/ffmpeg", std::filesystem::perms::owner_all);
    // The script's folder comes first on PATH, so it wins over an installed ffmpeg. The run has 41
    // frames of 256 x 256, more than a pipe usually holds, so it goes on writing after the encoder
    // is gone. It has to report that with a status and not die of SIGPIPE.
    r = runRender(scene({"--steps", "40", "--every", "1", "--size", "256x256", "--video", dir / "v.mp4"}),
                  {"", {{"PATH", dir / "bin:/usr/bin:/bin"}}});
    // A missing encoder is a refused request, status 2; one that fails while the run is under way
    // gives 4.
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("encoder exploded"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
}

TEST_F(Render, ImportRefusesBadRequests) {
    writeFile(dir / "a.png", "");
    test::writeTestPng(dir / "p.png", 4, 4, 1, std::vector<std::uint8_t>(16, 77));
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"import", dir / "none.png", "-o", dir / "x.raw"}, "cannot open"},
        {{"import", dir / "a.raw", "-o", dir / "x.raw"}, "not a PNG"},
        {{"import", dir / "p.png", "--N", "0", "-o", dir / "x.raw"}, "N must be 1"},
        {{"import", dir / "p.png", "-o", dir / "p.png"}, "the picture itself"},
        {{"import", dir / "p.png", "-o", dir / "missing/x.raw"}, "does not exist"},
        {{"import", dir / "p.png"}, "output"},
    };
    const auto before = test::listFolder(dir.path().string());
    for (const auto& c : cases) {
        const RunResult r = runRender(c.args);
        // Import follows the same rules for refusals as a render: status 2, one line on stderr and
        // no new file.
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(test::listFolder(dir.path().string()), before);
    }
    const RunResult ok = runRender({"import", dir / "p.png", "--N", "2", "-o", dir / "p.raw"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The same picture imports after all the refusals, so the request to write it over itself left
    // it whole. It is 77 everywhere, and averaging equal pixels gives 77 again, which is 0x4d.
    EXPECT_EQ(readFile(dir / "p.raw"), std::string(4, '\x4d'));
}

TEST(Help, DocumentsEveryOption) {
    const RunResult r = runRender({"--help"});
    ASSERT_EQ(r.status, 0);
    // Only the presence of each name is checked, not its description. A new option is not covered
    // until it is added to this list by hand.
    for (const char* option : {"--config", "--N", "--vf", "--vd", "--vg", "--sigma", "--dt", "--source", "--target",
                               "--steps", "--first-order", "--quiet", "--out", "--every", "--size", "--overwrite",
                               "--video", "--fps", "--metrics", "--plot", "--contact-sheet", "--dump-density",
                               "--save-scene", "import", "--version", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The import command has a help text of its own, which must give the long name of -o.
    const RunResult i = runRender({"import", "--help"});
    ASSERT_EQ(i.status, 0);
    for (const char* option : {"picture", "--N", "--output"}) EXPECT_NE(i.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace nebrix::cli
