// nebrix-render's opt-in solver modes: --gathering, --gathering-reach,
// --pressure and --limiter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "render_process.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using Args = std::vector<std::string>;

class SharpOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // A soft disc on the left, a bar on the right, 16 x 16.
        std::vector<std::uint8_t> disc(256, 0), bar(256, 0);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const double dx = c - 5.0, dy = r - 7.5;
                if (dx * dx + dy * dy < 12.0) disc[std::size_t(r * 16 + c)] = 220;
                if (c >= 9 && c <= 12 && r >= 3 && r <= 12) bar[std::size_t(r * 16 + c)] = 200;
            }
        test::writeBytes(dir / "disc.raw", disc);
        test::writeBytes(dir / "bar.raw", bar);
    }
    Args scene(Args more) const {
        Args args = {"--N", "16", "--vf", "2", "--vd", "0.8", "--sigma", "1.5", "--dt", "0.001", "--source",
                     dir / "disc.raw", "--target", dir / "bar.raw", "--steps", "200"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(SharpOptions, LiteralModesGiveTheDefaultRunByteForByte) {
    const RunResult plain = runRender(scene({"--vg", "0.001", "--dump-density", dir / "plain.bin"}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult spelled = runRender(scene({"--vg", "0.001", "--gathering", "literal", "--pressure", "literal",
                                               "--limiter", "literal", "--gathering-reach", "0.3", "--dump-density",
                                               dir / "spelled.bin"}));
    ASSERT_EQ(spelled.status, 0) << spelled.err;
    EXPECT_EQ(readFile(dir / "plain.bin"), readFile(dir / "spelled.bin"));
    // The summary line is the same but for the time per step.
    auto withoutTime = [](std::string line) {
        const auto from = line.find(", ") + 2;
        return line.erase(from, line.find("ms/step") - from);
    };
    EXPECT_EQ(withoutTime(plain.out), withoutTime(spelled.out));
    EXPECT_EQ(plain.out.find("sub-step"), std::string::npos);
}

TEST_F(SharpOptions, SharpModeRunsFiniteAndDiffersFromLiteral) {
    // A vg at which the literal gathering diverges within the run.
    const RunResult literal = runRender(scene({"--vg", "50", "--steps", "3000"}));
    EXPECT_EQ(literal.status, 3) << literal.err;
    for (const Args& modes : {Args{"--gathering", "sharp"}, Args{"--gathering", "sharp", "--pressure", "converged"},
                              Args{"--gathering", "sharp", "--limiter", "standard", "--gathering-reach", "0"}}) {
        Args args = modes;
        args.insert(args.end(), {"--vg", "50", "--steps", "3000", "--dump-density", dir / "sharp.bin"});
        const RunResult r = runRender(scene(args));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string dump = readFile(dir / "sharp.bin");
        ASSERT_EQ(dump.size(), 18u * 18u * 8u);
        for (std::size_t k = 0; k < dump.size(); k += 8) {
            double d;
            std::memcpy(&d, dump.data() + k, 8);
            ASSERT_TRUE(std::isfinite(d) && d >= 0.0) << modes[1];
        }
        // So strong a vg needs more sub-steps than the cap allows: the summary says so.
        EXPECT_NE(r.out.find("sub-step cap bound in "), std::string::npos) << r.out;
    }
}

TEST_F(SharpOptions, BadModesAreRefused) {
    for (const Args& bad : {Args{"--gathering", "blunt"}, Args{"--pressure", "exact"}, Args{"--limiter", "none"},
                            Args{"--gathering-reach", "-1"}, Args{"--gathering-reach", "2"},
                            Args{"--gathering-reach", "x"}}) {
        const RunResult r = runRender(scene(bad));
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1];
        EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
    }
    const RunResult help = runRender({"--help"});
    for (const char* option : {"--gathering", "--gathering-reach", "--pressure", "--limiter"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace nebrix::cli
