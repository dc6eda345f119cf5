// Runs of the renderer on W x H grids: the grid asked for two ways gives the
// same bits, frames keep the grid's proportion, pictures are laid on it as
// --fit says, the resolved scene runs again to the same bytes, and bad sizes
// are refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "render_process.hpp"

namespace nebrix::cli {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

// A PGM picture of width x height, lit where lit(x, y) says.
template <class Lit>
std::string pgm(int width, int height, Lit lit) {
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes.push_back(lit(x, y) ? char(230) : char(0));
    return bytes;
}

class GridRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A wide picture: a disc left of centre and a bar right of it.
        writeFile(dir / "wide.pgm", pgm(160, 90, [](int x, int y) {
                      return (x - 50) * (x - 50) + (y - 45) * (y - 45) < 400 || (x > 90 && x < 140 && y > 38 && y < 52);
                  }));
        writeFile(dir / "blob.pgm", pgm(160, 90, [](int x, int y) { return (x - 80) * (x - 80) + (y - 45) * (y - 45) < 500; }));
        writeFile(dir / "square.pgm", pgm(40, 40, [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 120; }));
    }
    Args scene(Args more) const {
        Args args = {"--vf", "1", "--vd", "0.5", "--sigma", "1.5", "--dt", "0.002", "--steps", "12", "--every", "6",
                     "-q", "--source", dir / "blob.pgm", "--target", dir / "wide.pgm"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(GridRun, NAndASquareGridGiveTheSameBits) {
    // Square pictures, so contain and stretch lay them alike; the filter
    // named, since a grid's frames are cubic unless asked.
    const Args pictures = {"--source", dir / "square.pgm", "--target", dir / "square.pgm"};
    Args n = scene({"--N", "20", "--out", dir / "n", "--dump-density", dir / "n.raw", "--metrics", dir / "n.csv"});
    Args g = scene({"--grid", "20x20", "--filter", "linear", "--out", dir / "g", "--dump-density", dir / "g.raw",
                    "--metrics", dir / "g.csv"});
    n.insert(n.end(), pictures.begin(), pictures.end());
    g.insert(g.end(), pictures.begin(), pictures.end());
    const RunResult a = runRender(n), b = runRender(g);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_TRUE(readFile(dir / "n.raw") == readFile(dir / "g.raw"));
    EXPECT_EQ(readFile(dir / "n.csv"), readFile(dir / "g.csv"));
    for (const char* frame : {"frame_000000.png", "frame_000002.png"})
        EXPECT_TRUE(readFile(dir / "n" + "/" + frame) == readFile(dir / "g" + "/" + frame)) << frame;
}

TEST_F(GridRun, FramesKeepTheGridsProportionAndTheSceneRunsAgain) {
    const RunResult r = runRender(scene({"--grid", "32x18", "--out", dir / "f", "--dump-density", dir / "d.npy",
                                         "--contact-sheet", dir / "sheet.png"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Decoded frame = test::readPng(dir / "f/frame_000000.png");
    EXPECT_EQ(frame.width, 512);
    EXPECT_EQ(frame.height, 288);
    // The dump is H rows of W.
    EXPECT_NE(readFile(dir / "d.npy").find("'shape': (18, 32)"), std::string::npos);
    // The resolved scene keeps the grid and the fit, and runs to the same frames.
    const std::string resolved = readFile(dir / "f/scene.toml");
    EXPECT_NE(resolved.find("grid = [32, 18]\n"), std::string::npos) << resolved;
    EXPECT_NE(resolved.find("fit = \"contain\"\n"), std::string::npos) << resolved;
    EXPECT_EQ(resolved.find("\nN = "), std::string::npos) << resolved;
    const RunResult again = runRender({"--config", dir / "f/scene.toml", "--out", dir / "again", "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const char* name : {"frame_000000.png", "frame_000001.png", "frame_000002.png"})
        EXPECT_TRUE(readFile(dir / "f/" + name) == readFile(dir / "again/" + name)) << name;

    // --fit contain letterboxes a --size of another proportion: the grid in
    // the middle, the rows above and below it empty.
    const RunResult boxed = runRender(scene({"--grid", "32x18", "--fit", "contain", "--size", "64x64", "--steps", "0",
                                             "--out", dir / "box", "--source", dir / "wide.pgm"}));
    ASSERT_EQ(boxed.status, 0) << boxed.err;
    const test::Decoded box = test::readPng(dir / "box/frame_000000.png");
    ASSERT_EQ(box.width, 64);
    ASSERT_EQ(box.height, 64);
    auto rowLit = [&](int y) {
        for (int x = 0; x < 64; ++x)
            if (box.pixels[static_cast<std::size_t>(y * 64 + x)] != 0) return true;
        return false;
    };
    EXPECT_FALSE(rowLit(0));
    EXPECT_FALSE(rowLit(15));  // inside the 64 x 36 area (rows 14 to 49), where the picture's top is empty
    EXPECT_TRUE(rowLit(32));
    EXPECT_FALSE(rowLit(63));

    // One side of --size gives the other from the grid.
    const RunResult wide = runRender(scene({"--grid", "32x18", "--size", "x90", "--steps", "0", "--out", dir / "s"}));
    ASSERT_EQ(wide.status, 0) << wide.err;
    const test::Decoded small = test::readPng(dir / "s/frame_000000.png");
    EXPECT_EQ(small.width, 160);
    EXPECT_EQ(small.height, 90);
}

TEST_F(GridRun, TheFitSaysWhereAPictureOfAnotherProportionLands) {
    // The wide picture on a square grid as the source: contained, the rows
    // above and below it are empty; covered or stretched, it fills the
    // grid's height. A dump after no steps is the source as read.
    for (const char* fit : {"contain", "cover", "stretch"}) {
        const std::string dump = dir / (std::string("t-") + fit + ".npy");
        const RunResult r = runRender({"--grid", "24x24", "--fit", fit, "--steps", "0", "-q", "--source",
                                       dir / "wide.pgm", "--target", dir / "wide.pgm", "--dump-density", dump});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bytes = readFile(dump);
        ASSERT_GT(bytes.size(), 24u * 24 * 8);
        const std::size_t data = bytes.size() - 24 * 24 * 8;
        auto lit = [&](int x, int row) {
            double v;
            std::memcpy(&v, bytes.data() + data + static_cast<std::size_t>(row * 24 + x) * 8, 8);
            return v > 0.0;
        };
        int rows = 0;
        bool rightEdge = false;
        for (int row = 0; row < 24; ++row) {
            bool any = false;
            for (int x = 0; x < 24; ++x) any = any || lit(x, row);
            rows += any ? 1 : 0;
            rightEdge = rightEdge || lit(23, row);
        }
        // The disc is 40 of the picture's 90 rows: contained, the picture
        // takes 14 of the grid's 24 rows, so the disc about 6; covered or
        // stretched, all 24, so the disc about 11. Only the crop of cover
        // takes the bar to the right edge.
        const std::string f = fit;
        if (f == "contain") EXPECT_LE(rows, 8) << f;
        else EXPECT_GE(rows, 10) << f;
        EXPECT_EQ(rightEdge, f == "cover") << f;
    }
}

TEST_F(GridRun, BadSizesAreRefusedWithStatus2AndNothingWritten) {
    writeFile(dir / "both.toml", "N = 32\ngrid = [32, 18]\n");
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"--grid", "0x5"}, "the grid's width must be 1 to 8192 cells (got 0)"},
        {{"--grid", "9000x10"}, "the grid's width must be 1 to 8192 cells (got 9000)"},
        {{"--grid", "16:9"}, "a grid is WxH"},
        {{"--grid", "32x18", "--N", "32"}, "--N and --grid cannot both be given"},
        {{"--config", dir / "both.toml"}, "N: cannot be given with grid"},
        {{"--grid", "32x18", "--size", "512x512"}, "--size 512x512 is not the grid's proportion (32x18)"},
        {{"--grid", "32x18", "--fit", "fill"}, "--fit"},
        {{"--grid", "32x18", "--filter", "bicubic"}, "--filter"},
    };
    for (const auto& c : cases) {
        Args args = scene(c.args);
        args.insert(args.end(), {"--out", dir / "never"});
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "never")) << c.message;
    }
}

TEST_F(GridRun, ImportGivesWTimesHBytesLaidAsTheFitSays) {
    const RunResult r = runRender({"import", dir / "wide.pgm", "--grid", "32x32", "-o", dir / "w.raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readFile(dir / "w.raw");
    ASSERT_EQ(bytes.size(), 32u * 32);
    // Contained: 32 x 18 cells of picture with 7 empty rows above and below.
    EXPECT_EQ(bytes.substr(0, 7 * 32), std::string(7 * 32, '\0'));
    EXPECT_EQ(bytes.substr(25 * 32), std::string(7 * 32, '\0'));
    EXPECT_NE(r.out.find("(32 x 32)"), std::string::npos) << r.out;
    const RunResult both = runRender({"import", dir / "wide.pgm", "--grid", "32x32", "--N", "8", "-o", dir / "x.raw"});
    EXPECT_EQ(both.status, 2);
    EXPECT_FALSE(fs::exists(dir / "x.raw"));
}

TEST_F(GridRun, ASweepVariesTheGrid) {
    writeFile(dir / "s.toml", "N = 16\nsteps = 6\n[solver]\nvf = 1.0\nvd = 0.5\nvg = 0.0\nsigma = 1.5\ndt = 0.002\n"
                              "[source]\npicture = \"blob.pgm\"\n[[targets]]\npicture = \"wide.pgm\"\n");
    const RunResult r = runRender({"sweep", dir / "s.toml", "--vary", "grid=32x18,18x32", "--out", dir / "sw", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = readFile(dir / "sw/summary.csv");
    EXPECT_EQ(summary.rfind("grid,", 0), 0u) << summary;
    EXPECT_NE(summary.find("\n32x18,"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\n18x32,"), std::string::npos) << summary;
    EXPECT_TRUE(fs::exists(dir / "sw/grid=32x18"));
    EXPECT_TRUE(fs::exists(dir / "sw/montage.png"));
    for (const char* bad : {"grid=32x18,0x4", "grid=32", "grid=32x18,32x18"}) {
        const RunResult refused = runRender({"sweep", dir / "s.toml", "--vary", bad, "--out", dir / "never", "-q"});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_FALSE(fs::exists(dir / "never")) << bad;
    }
}

}  // namespace
}  // namespace nebrix::cli
