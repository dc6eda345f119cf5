// The renderer against hostile or careless use: empty values, huge numbers,
// endless or unusual inputs, signals at awkward moments, odd paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nebrix/cli/video_pipe.hpp"
#include "render_process.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        std::string square(64, '\0'), ring(64, '\0');
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                if (r >= 2 && r <= 5 && c >= 2 && c <= 5) square[std::size_t(r * 8 + c)] = char(200);
                if (r == 1 || r == 6 || c == 1 || c == 6) ring[std::size_t(r * 8 + c)] = char(180);
            }
        writeFile(dir / "a.raw", square);
        writeFile(dir / "b.raw", ring);
    }
    Args scene(Args more = {}) const {
        Args args = {"--N", "8", "--source", dir / "a.raw", "--target", dir / "b.raw", "--steps", "5"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(Safety, EmptyValuesAreRefused) {
    // Each option that takes a value, given an empty one; with every output
    // asked for elsewhere, so that a run that went ahead would show.
    const char* options[] = {"--config", "--N",     "--vf",      "--vd",   "--vg",      "--sigma",   "--dt",
                             "--source", "--target", "--steps",  "--threads", "--out",  "--every",   "--size",
                             "--video",  "--fps",    "--metrics", "--plot", "--contact-sheet", "--dump-density"};
    const auto before = test::listFolder(dir.path().string());
    for (const char* option : options) {
        SCOPED_TRACE(option);
        // "--vf=" is refused by the parser itself, "--vf ''" only by the check.
        for (const Args& form : {Args{option, ""}, Args{std::string(option) + "="}}) {
            Args args = scene({"--out", dir / "frames", "--metrics", dir / "m.csv", "--dump-density", dir / "d.bin"});
            args.insert(args.end(), form.begin(), form.end());
            const RunResult r = runRender(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(test::countLines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
            // (--threads has its own range check, which speaks first.)
            if (form.size() == 2 && std::string(option) != "--threads") {
                EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
            }
            EXPECT_EQ(test::listFolder(dir.path().string()), before);
        }
    }
    for (const Args& args : {Args{"import", "", "-o", dir / "x.raw"}, Args{"import", dir / "a.raw", "-o", ""},
                             Args{"import", dir / "a.raw", "--N", "", "-o", dir / "x.raw"}}) {
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::listFolder(dir.path().string()), before);
}

TEST_F(Safety, CountsTooLargeAreRefusedNotCut) {
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        // steps / every + 2 frames would pass the largest long long.
        {{"--steps", "9223372036854775807", "--every", "1", "--out", dir / "o"}, "frames; at most 1000000"},
        {{"--steps", "9223372036854775806", "--every", "1", "--out", dir / "o"}, "frames; at most 1000000"},
        {{"--steps", "9223372036854775807", "--every", "2", "--out", dir / "o"}, "frames; at most 1000000"},
        // Past what a long long holds: refused, not read as the largest one.
        {{"--steps", "9223372036854775808"}, "--steps"},
        {{"--steps", "99999999999999999999999"}, "--steps"},
        {{"--steps", "-9223372036854775809"}, "--steps"},
        {{"--every", "9223372036854775808"}, "--every"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = runRender(scene(c.args), {"", {}, 20});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "o"));
    }
}

TEST_F(Safety, VideoPathsAreNeverReadAsOptionsOrProtocols) {
    if (findExecutable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    // Relative paths from the scratch folder, so that the names start with
    // what ffmpeg would otherwise parse.
    for (const char* path : {"-y/v.mp4", "pipe:/v.gif", "-/v.gif"}) {
        SCOPED_TRACE(path);
        std::filesystem::create_directories(dir / std::filesystem::path(path).parent_path().string());
        const RunResult r = runRender(scene({"--every", "1", "--size", "16x16", "--video", path, "-q"}),
                                      {dir.path().string(), {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(readFile(dir / path).size(), 100u);
    }
}

}  // namespace
}  // namespace nebrix::cli
