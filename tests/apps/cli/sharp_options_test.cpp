// nebrix-render's opt-in solver modes: --gathering, --gathering-reach,
// --gathering-ramp, --pressure and --limiter, and the same keys in scene files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>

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
    // A TOML scene of the same pictures and parameters, with more [solver]
    // keys; with a switch, the disc takes over again at step 50 (blending in
    // over `blend` steps).
    std::string tomlScene(const std::string& name, const std::string& solverKeys, bool withSwitch,
                          int blend = 0) const {
        std::string text = "N = 16\nsteps = 150\n[solver]\nvf = 2.0\nvd = 0.8\nvg = 0.001\nsigma = 1.5\n"
                           "dt = 0.001\n" +
                           solverKeys + "\n[source]\npicture = \"disc.raw\"\n[[targets]]\npicture = \"bar.raw\"\n";
        if (withSwitch)
            text += "[[targets]]\npicture = \"disc.raw\"\nstep = 50\nblend = " + std::to_string(blend) + "\n";
        const std::string path = dir / name;
        test::writeFile(path, text);
        return path;
    }
    // The density after a run, from its dump.
    std::string dumpOf(Args args) const {
        args.insert(args.end(), {"--dump-density", dir / "dump.bin", "-q"});
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(dir / "dump.bin");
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
                            Args{"--gathering-reach", "x"}, Args{"--gathering-ramp", "-1"},
                            Args{"--gathering-ramp", "1.5"}, Args{"--gathering-ramp", ""},
                            Args{"--gathering-ramp", "99999999999999999999"}}) {
        const RunResult r = runRender(scene(bad));
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1];
        EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
    }
    const RunResult help = runRender({"--help"});
    for (const char* option : {"--gathering", "--gathering-reach", "--gathering-ramp", "--pressure", "--limiter"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // A scene file's mode is checked like every key, and nothing is written.
    const RunResult file = runRender({"--config", tomlScene("bad.toml", "gathering = \"blunt\"", false), "--out",
                                      dir / "frames"});
    EXPECT_EQ(file.status, 2);
    EXPECT_NE(file.err.find("bad.toml:9: solver.gathering: must be \"literal\" or \"sharp\""), std::string::npos)
        << file.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "frames"));
}

TEST_F(SharpOptions, SceneFileModesRunAsTheOptionsAndTheCommandLineWins) {
    const std::string plain = tomlScene("plain.toml", "", false);
    const std::string modes =
        tomlScene("modes.toml", "gathering = \"sharp\"\ngathering_reach = 0.5\nlimiter = \"literal\"", false);
    const std::string byOptions =
        dumpOf({"--config", plain, "--gathering", "sharp", "--gathering-reach", "0.5", "--limiter", "literal"});
    const struct {
        const char* what;
        Args run;
        std::string expected;
    } cases[] = {
        {"the file's modes", {"--config", modes}, byOptions},
        {"--gathering literal over the file's sharp", {"--config", modes, "--gathering", "literal"},
         dumpOf({"--config", plain})},
        {"--limiter over the file's", {"--config", modes, "--limiter", "standard"},
         dumpOf({"--config", plain, "--gathering", "sharp", "--gathering-reach", "0.5"})},
    };
    EXPECT_NE(byOptions, dumpOf({"--config", plain, "--gathering", "sharp"}));  // the reach and limiter tell
    for (const auto& c : cases) EXPECT_EQ(dumpOf(c.run), c.expected) << c.what;
}

TEST_F(SharpOptions, RampActsAfterASwitchInTheSharpModeOnly) {
    const std::string switching = tomlScene("switch.toml", "", true);
    const std::string single = tomlScene("single.toml", "", false);
    auto differ = [&](const std::string& scene, Args mode) {
        Args none = {"--config", scene, "--gathering-ramp", "0"};
        Args ramped = {"--config", scene, "--gathering-ramp", "60"};
        none.insert(none.end(), mode.begin(), mode.end());
        ramped.insert(ramped.end(), mode.begin(), mode.end());
        return dumpOf(none) != dumpOf(ramped);
    };
    EXPECT_TRUE(differ(switching, {"--gathering", "sharp"}));
    EXPECT_FALSE(differ(single, {"--gathering", "sharp"}));
    EXPECT_FALSE(differ(switching, {"--vg", "0.001"}));
    EXPECT_FALSE(differ(switching, {"--vg", "0.001", "--limiter", "standard"}));
    // The default ramp is on, and the file's gathering_ramp sets it as the option does.
    const std::string fileRamp = tomlScene("ramp.toml", "gathering = \"sharp\"\ngathering_ramp = 60", true);
    EXPECT_EQ(dumpOf({"--config", fileRamp}), dumpOf({"--config", switching, "--gathering", "sharp",
                                                      "--gathering-ramp", "60"}));
    EXPECT_NE(dumpOf({"--config", switching, "--gathering", "sharp"}),
              dumpOf({"--config", switching, "--gathering", "sharp", "--gathering-ramp", "0"}));

    // The ramp starts with the blend, not at its end, and not before it:
    // the 50 steps before the switch are the same, the first step of the
    // blend already differs.
    const std::string blending = tomlScene("blend.toml", "gathering = \"sharp\"", true, 40);
    for (const auto& [steps, differs] : {std::pair{"50", false}, std::pair{"51", true}})
        EXPECT_EQ(dumpOf({"--config", blending, "--steps", steps, "--gathering-ramp", "0"}) !=
                      dumpOf({"--config", blending, "--steps", steps, "--gathering-ramp", "60"}),
                  differs)
            << steps << " steps";
}

TEST_F(SharpOptions, ResolvedScenesKeepTheModesOfTheRun) {
    const std::string switching = tomlScene("switch.toml", "", true);
    const Args sharp = {"--config", switching, "--gathering", "sharp", "--gathering-ramp", "40", "--pressure",
                        "converged"};
    Args saving = sharp;
    saving.insert(saving.end(), {"--save-scene", dir / "saved.toml"});
    const std::string first = dumpOf(saving);
    const std::string saved = readFile(dir / "saved.toml");
    for (const char* line : {"gathering = \"sharp\"\n", "gathering_reach = 1.0\n", "gathering_ramp = 40\n",
                             "pressure = \"converged\"\n", "limiter = \"standard\"\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
    EXPECT_EQ(dumpOf({"--config", dir / "saved.toml"}), first);

    // A literal run's resolved scene names no mode, as before there were any.
    dumpOf({"--config", switching, "--gathering-ramp", "40", "--save-scene", dir / "literal.toml"});
    const std::string literal = readFile(dir / "literal.toml");
    for (const char* key : {"gathering", "pressure", "limiter"})
        EXPECT_EQ(literal.find(key), std::string::npos) << key << literal;
}

// --arrive: the flow-driven sharp mode, from the command line and from the
// [[targets]] entries of a scene file, kept in the resolved scene; the
// metrics of opt-in runs tell what moved the smoke.
TEST_F(SharpOptions, ArrivalRunsFlowDrivenFromOptionsAndSceneFilesAlike) {
    const std::string byOption = dumpOf(scene({"--vg", "0.05", "--arrive", "120"}));
    EXPECT_NE(byOption, dumpOf(scene({"--vg", "0.05", "--gathering", "sharp"})));
    EXPECT_EQ(byOption, dumpOf(scene({"--vg", "0.05", "--arrive", "120", "--gathering", "sharp"})));

    // The first [[targets]] entry's arrive is --arrive; a later target's
    // arrive restarts the plan when it takes over, which the run must show.
    const std::string file = tomlScene("first.toml", "", false);
    std::string text = readFile(file);
    text.replace(text.find("picture = \"bar.raw\"\n"), 19, "picture = \"bar.raw\"\narrive = 120\n");
    test::writeFile(dir / "first.toml", text);
    EXPECT_EQ(dumpOf({"--config", dir / "first.toml", "--vg", "0.05", "--steps", "200"}), byOption);

    std::string later = readFile(tomlScene("later.toml", "vg = 0.05", true));
    later.replace(later.find("vg = 0.001\n"), 11, "");
    test::writeFile(dir / "later.toml", later + "arrive = 140\n");
    test::writeFile(dir / "later-other.toml", later + "arrive = 100\n");
    const std::string laterRun = dumpOf({"--config", dir / "later.toml", "--save-scene", dir / "saved.toml"});
    EXPECT_NE(laterRun, dumpOf({"--config", dir / "later-other.toml"}));
    const std::string saved = readFile(dir / "saved.toml");
    // The first target is due when the second takes over; both are kept.
    EXPECT_NE(saved.find("arrive = 50\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("arrive = 140\n"), std::string::npos) << saved;
    EXPECT_EQ(dumpOf({"--config", dir / "saved.toml"}), laterRun);

    // Opt-in runs' metrics tell how the smoke moved; a literal run's table
    // keeps its six columns.
    for (const auto& [mode, motion] : {std::pair{Args{"--arrive", "120"}, true},
                                       std::pair{Args{"--gathering", "sharp"}, true}, std::pair{Args{}, false}}) {
        Args args = scene({"--vg", "0.001", "--metrics", dir / "m.csv", "-q"});
        args.insert(args.end(), mode.begin(), mode.end());
        ASSERT_EQ(runRender(args).status, 0);
        const std::string csv = readFile(dir / "m.csv");
        EXPECT_EQ(csv.rfind(motion ? "step,mass,min,max,l1,l2,flow_moved,gathering_moved,haze\n"
                                   : "step,mass,min,max,l1,l2\n",
                            0),
                  0u)
            << csv.substr(0, 80);
    }
}

// Frames count those --every writes (frame F is step F * every), seconds
// those at --fps: each run is the run of the steps it names, to the bit, and
// its resolved scene runs the same again.
TEST_F(SharpOptions, TimesInFramesAndSecondsAreTheStepsTheyName) {
    Args plain = scene({});
    plain.resize(plain.size() - 2);  // no --steps
    auto with = [&](Args more) {
        Args args = plain;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string bySteps = dumpOf(with({"--steps", "150", "--arrive", "120"}));
    for (const Args& same : {Args{"--steps", "15f", "--arrive", "12f", "--every", "10"},
                             Args{"--frames", "51", "--arrive", "40f", "--every", "3"},
                             Args{"--steps", "5s", "--arrive", "4s", "--fps", "3", "--every", "10"},
                             Args{"--steps", "150", "--arrive", "0.5s", "--fps", "24", "--every", "10"}}) {
        SCOPED_TRACE(same[1] + " " + same[3]);
        EXPECT_EQ(dumpOf(with(same)), bySteps);
    }
    const RunResult saved = runRender(with({"--frames", "16", "--arrive", "12f", "--save-scene", dir / "s.toml",
                                            "--dump-density", dir / "first.bin", "-q"}));
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string toml = readFile(dir / "s.toml");
    EXPECT_NE(toml.find("steps = 150  # as written: --frames 16\n"), std::string::npos) << toml;
    EXPECT_NE(toml.find("arrive = 120  # as written: 12f\n"), std::string::npos) << toml;
    EXPECT_EQ(readFile(dir / "first.bin"), bySteps);
    // Read on another clock, the resolved scene still runs its own steps.
    EXPECT_EQ(dumpOf({"--config", dir / "s.toml", "--every", "7"}), bySteps);

    for (const auto& [bad, message] :
         {std::pair<Args, std::string>{{"--steps", "5s"}, "--steps: '5s' is in seconds, which needs the frame rate"},
          {{"--arrive", "2s", "--steps", "100"}, "--arrive: '2s' is in seconds"},
          {{"--steps", "1.5f"}, "--steps: must be a whole number in decimal digits"},
          {{"--arrive", "-3f", "--steps", "100"}, "--arrive: must not be negative"},
          {{"--arrive", "0f", "--steps", "100"}, "--arrive: must be step 1 or later"},
          {{"--frames", "10", "--steps", "100"}, "excludes"},
          {{"--frames", "0"}, "--frames"},
          {{"--steps", "99999999999999999999f"}, "too large"},
          {{"--steps", "922337203685477581f"}, "more steps than a run can count"}}) {
        Args args = with(bad);
        args.insert(args.end(), {"--out", dir / "refused"});
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1];
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
    }
}

// An arrival finishes the shape with the gathering: without a vg of its own
// it takes the measured 0.05 and says so; a vg of 0 given for it is refused.
TEST_F(SharpOptions, AnArrivalWithoutAGatheringWeightTakesTheMeasuredOne) {
    const RunResult told = runRender(scene({"--arrive", "150", "--dump-density", dir / "default.bin"}));
    ASSERT_EQ(told.status, 0) << told.err;
    EXPECT_NE(told.err.find("gathering weight vg = 0.05"), std::string::npos) << told.err;
    EXPECT_EQ(readFile(dir / "default.bin"), dumpOf(scene({"--arrive", "150", "--vg", "0.05"})));
    const RunResult chosen = runRender(scene({"--arrive", "150", "--vg", "0.1", "-q"}));
    EXPECT_EQ(chosen.err.find("vg = 0.05"), std::string::npos) << chosen.err;
    // A scene file that names no vg is the same; one that names 0 is refused.
    test::writeFile(dir / "no-vg.toml", "[solver]\narrive = 150\n");
    EXPECT_EQ(readFile(dir / "default.bin"), dumpOf(scene({"--config", dir / "no-vg.toml"})));
    test::writeFile(dir / "vg-0.toml", "[solver]\narrive = 150\nvg = 0\n");
    for (const Args& refused : {scene({"--arrive", "150", "--vg", "0"}), scene({"--config", dir / "vg-0.toml"})}) {
        const RunResult r = runRender(refused);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--arrive needs a gathering weight above 0"), std::string::npos) << r.err;
    }
    // Without an arrival nothing changes: vg stays 0 unless given.
    test::writeFile(dir / "plain.toml", "[solver]\nvf = 2\n");
    EXPECT_EQ(dumpOf(scene({"--config", dir / "plain.toml"})), dumpOf(scene({"--vg", "0"})));
}

// --exposure changes the pictures alone: 1 is the pictures as they were,
// target the formed shape's level, auto that level where the run forms the
// target; the solver's bits never change.
TEST_F(SharpOptions, ExposureShowsADensityAsFullWhiteAndChangesNothingElse) {
    // The last frame, the contact sheet and the density of a run.
    auto pictures = [&](Args more) {
        std::filesystem::remove_all(dir / "frames");
        more.insert(more.end(), {"--out", dir / "frames", "--every", "100", "--size", "32x32", "--contact-sheet",
                                 dir / "sheet.png", "--dump-density", dir / "d.bin", "-q"});
        const RunResult r = runRender(scene(more));
        EXPECT_EQ(r.status, 0) << r.err;
        return std::array<std::string, 3>{readFile(dir / "frames/frame_000002.png"), readFile(dir / "sheet.png"),
                                          readFile(dir / "d.bin")};
    };
    const auto literal = pictures({});
    EXPECT_EQ(pictures({"--exposure", "1"}), literal);
    EXPECT_EQ(pictures({"--exposure", "auto"}), literal);
    const auto brighter = pictures({"--exposure", "0.5"});
    EXPECT_NE(brighter[0], literal[0]);
    EXPECT_NE(brighter[1], literal[1]);
    EXPECT_EQ(brighter[2], literal[2]);

    const auto arriving = pictures({"--arrive", "150"});
    const auto target = pictures({"--arrive", "150", "--exposure", "target", "--alpha"});
    EXPECT_NE(target[0], arriving[0]);
    EXPECT_EQ(target[2], arriving[2]);
    EXPECT_EQ(pictures({"--arrive", "150", "--exposure", "auto", "--alpha"}), target);
    test::writeFile(dir / "exposed.toml", "[render]\nexposure = \"target\"\nalpha = true\n");
    EXPECT_EQ(pictures({"--arrive", "150", "--config", dir / "exposed.toml"}), target);

    for (const char* bad : {"0", "-1", "nan", "inf", "bright", "1x", ""}) {
        const RunResult r = runRender(scene({"--exposure", bad, "--out", dir / "refused"}));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--exposure"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "refused"));
    }
}

TEST_F(SharpOptions, ArrivalsThatCannotBeAreRefused) {
    for (const Args& bad : {Args{"--arrive", "0"}, Args{"--arrive", "-5"}, Args{"--arrive", "x"},
                            Args{"--arrive", "10", "--gathering", "literal"}}) {
        const RunResult r = runRender(scene(bad));
        EXPECT_EQ(r.status, 2) << bad[1];
        EXPECT_NE(r.err.find("--arrive"), std::string::npos) << r.err;
    }
    const std::string file = tomlScene("switch.toml", "", true);
    for (const char* entry : {"arrive = 0\n", "arrive = 50\n", "arrive = 1.5\n"}) {
        test::writeFile(dir / "bad.toml", readFile(file) + entry);
        const RunResult r = runRender({"--config", dir / "bad.toml", "--out", dir / "frames"});
        EXPECT_EQ(r.status, 2) << entry;
        EXPECT_NE(r.err.find("targets[2].arrive"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "frames"));
    }
}

// What the scene file and the command line ask for together is refused as
// the two would be on the command line alone, before anything is written:
// an arrival with the literal gathering (neither would run), an arrival a
// saved state cannot hold (its checkpoint would not load), and targets due
// after the next has taken over.
TEST_F(SharpOptions, ArrivalsAScenePairsWithWhatCannotBeAreRefused) {
    const std::string literal = tomlScene("literal.toml", "gathering = \"literal\"", false);
    test::writeFile(dir / "literal-arrive.toml", readFile(literal) + "arrive = 40\n");
    const std::string arriving = dir / "arriving.toml";
    test::writeFile(arriving, readFile(tomlScene("plain.toml", "", false)) + "arrive = 40\n");
    std::string order = readFile(tomlScene("order.toml", "", true));
    order.replace(order.find("picture = \"bar.raw\"\n"), 19, "picture = \"bar.raw\"\narrive = 60\n");
    test::writeFile(dir / "order.toml", order);
    struct Case {
        const char* name;
        Args args;
        const char* words;
    };
    const Case cases[] = {
        {"literal scene with arrive", {"--config", dir / "literal-arrive.toml"}, "needs the sharp gathering"},
        {"literal scene, --arrive", {"--config", literal, "--arrive", "40"}, "needs the sharp gathering"},
        {"arriving scene, --gathering literal", {"--config", arriving, "--gathering", "literal"},
         "needs the sharp gathering"},
        {"--arrive past the state", scene({"--arrive", "9000000000000001"}), "must be 1 to 9000000000000000"},
        {"--arrive 2^62", scene({"--arrive", "4611686018427387904"}), "must be 1 to 9000000000000000"},
        {"due after the next target", {"--config", dir / "order.toml"}, "comes after the next target"},
        {"--arrive after the next target", {"--config", dir / "order.toml", "--arrive", "51"},
         "comes after the next target"},
    };
    for (const Case& c : cases) {
        Args args = c.args;
        args.insert(args.end(), {"--out", dir / "frames"});
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "frames")) << c.name;
    }
    // The sharp gathering over a literal scene with an arrival runs it.
    EXPECT_EQ(runRender({"--config", dir / "literal-arrive.toml", "--gathering", "sharp", "--steps", "5", "-q"}).status,
              0);
}

}  // namespace
}  // namespace nebrix::cli
