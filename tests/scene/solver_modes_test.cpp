// Which modes and arrivals a run may take: every front end asks the scene
// library, so a scene file, an option over it and a keyword argument are
// refused alike, and nothing a run accepts leaves a state it cannot reload.
#include "nebrix/scene/solver_modes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/scene/scene_run.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "small_pictures.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

Scene resolved(const test::TempDir& dir, const std::string& toml, std::optional<std::string>* why = nullptr) {
    test::writeFile(dir / "scene.toml", toml);
    test::writeFile(dir / "a.raw", std::string(64, '\x10'));
    test::writeFile(dir / "b.raw", std::string(64, '\x20'));
    test::writeFile(dir / "c.raw", std::string(64, '\x30'));
    test::writeFile(dir / "d.raw", std::string(64, '\x40'));
    Scene scene;
    const auto failed = resolveScene(dir / "scene.toml", {}, scene);
    if (why) *why = failed;
    else EXPECT_EQ(failed, std::nullopt) << toml;
    return scene;
}

const char* kHead = "N = 8\n[source]\npicture = \"a.raw\"\n";

// A literal gathering with an arrival runs as neither: refused with one
// message whether the scene names both, the scene one and the front end the
// other, or a later target's arrival makes the run flow-driven.
TEST(SolverModes, AnArrivalWithTheLiteralGatheringIsRefusedFromEverySource) {
    test::TempDir dir;
    struct Case {
        const char* name;
        std::string toml;
        std::optional<long long> frontArrive;
        std::optional<GatheringMode> frontGathering;
    };
    const Case cases[] = {
        {"both in the scene", std::string(kHead) + "[solver]\ngathering = \"literal\"\narrive = 40\n"
                                                   "[[targets]]\npicture = \"b.raw\"\n",
         std::nullopt, std::nullopt},
        {"literal scene, arrive given", std::string(kHead) + "[solver]\ngathering = \"literal\"\n"
                                                             "[[targets]]\npicture = \"b.raw\"\n",
         40, std::nullopt},
        {"arriving scene, literal given", std::string(kHead) + "[solver]\narrive = 40\n[[targets]]\npicture = \"b.raw\"\n",
         std::nullopt, GatheringMode::Literal},
        {"a later target's arrival", std::string(kHead) + "[solver]\ngathering = \"literal\"\n"
                                                          "[[targets]]\npicture = \"b.raw\"\n"
                                                          "[[targets]]\npicture = \"c.raw\"\nstep = 50\narrive = 90\n",
         std::nullopt, std::nullopt},
    };
    std::optional<std::string> first;
    for (const Case& c : cases) {
        const Scene scene = resolved(dir, c.toml);
        SolverModes modes = modesOf(scene);
        if (c.frontArrive) modes.arrive = *c.frontArrive;
        if (c.frontGathering) modes.gathering = *c.frontGathering;
        const auto why = checkModes(modes, scene);
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_NE(why->find("needs the sharp gathering"), std::string::npos) << c.name << ": " << *why;
        if (first) {
            EXPECT_EQ(*why, *first) << c.name;
        }
        first = why;
    }
    // The sharp gathering given over a literal scene makes it a valid run.
    const Scene scene = resolved(dir, cases[0].toml);
    SolverModes modes = modesOf(scene);
    modes.gathering = GatheringMode::Sharp;
    EXPECT_EQ(checkModes(modes, scene), std::nullopt);
    EXPECT_TRUE(solverOptions(modes).flowDriven());
}

TEST(SolverModes, ArrivalsOutOfOrderOrBeyondWhatTheStateHoldsAreRefused) {
    test::TempDir dir;
    const std::string two = std::string(kHead) + "[[targets]]\npicture = \"b.raw\"\n";
    struct Case {
        const char* name;
        std::string toml;
        std::optional<long long> frontArrive;
        const char* words;  // in the message; nullptr: accepted
    };
    const std::string latest = std::to_string(kLatestArrival);
    const std::string beyond = std::to_string(kLatestArrival + 1);
    const Case cases[] = {
        {"the latest the state holds", two + "arrive = " + latest + "\n", std::nullopt, nullptr},
        {"one past it", two + "arrive = " + beyond + "\n", std::nullopt, "must be 1 to"},
        {"one past it, given", two, kLatestArrival + 1, "must be 1 to"},
        {"2^62", two + "arrive = 4611686018427387904\n", std::nullopt, "must be 1 to"},
        {"a later target's, past it",
         two + "[[targets]]\npicture = \"c.raw\"\nstep = 10\narrive = " + beyond + "\n", std::nullopt,
         "targets[2].arrive must be at most"},
        {"due when the next takes over",
         two + "arrive = 10\n[[targets]]\npicture = \"c.raw\"\nstep = 10\narrive = 20\n"
               "[[targets]]\npicture = \"d.raw\"\nstep = 20\narrive = 30\n",
         std::nullopt, nullptr},
        {"the first due after the next takes over",
         two + "arrive = 60\n[[targets]]\npicture = \"c.raw\"\nstep = 50\narrive = 90\n", std::nullopt,
         "comes after the next target takes over at step 50"},
        {"the first given due after the next takes over",
         two + "[[targets]]\npicture = \"c.raw\"\nstep = 50\narrive = 90\n", 60, "comes after the next target"},
        {"a middle one due after the next takes over",
         two + "arrive = 10\n[[targets]]\npicture = \"c.raw\"\nstep = 10\narrive = 45\n"
               "[[targets]]\npicture = \"d.raw\"\nstep = 40\narrive = 50\n",
         std::nullopt, "targets[2].arrive (45) comes after targets[3] takes over at step 40"},
    };
    for (const Case& c : cases) {
        std::optional<std::string> why;
        const Scene scene = resolved(dir, c.toml, &why);
        if (!why) {
            SolverModes modes = modesOf(scene);
            if (c.frontArrive) modes.arrive = *c.frontArrive;
            why = checkModes(modes, scene);
        }
        if (c.words == nullptr) {
            EXPECT_EQ(why, std::nullopt) << c.name;
            continue;
        }
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_NE(why->find(c.words), std::string::npos) << c.name << ": " << *why;
    }
}

// The far force grows as 1 / (arrival * dt)^2: a dt too small for that is
// refused before the run rather than blowing up with the wrong advice.
TEST(SolverModes, ATimeStepTooSmallForAnArrivalIsRefused) {
    Scene scene;
    scene.N = 8;
    SolverModes modes;
    modes.arrive = 300;
    struct Case {
        double dt;
        std::vector<Keyframe> keys;
        bool accepted;
    };
    const Case cases[] = {
        {0.0005, {}, true},   {kSmallestArrivalDt, {}, true}, {0.0, {}, true},
        {1e-160, {}, false},  {5e-324, {}, false},            {0.001, {{0, 0.001}, {100, 1e-200}}, false},
    };
    for (const Case& c : cases) {
        scene.dt = c.dt;
        scene.dtKeys = c.keys;
        const auto why = checkModes(modes, scene);
        EXPECT_EQ(!why.has_value(), c.accepted) << c.dt;
        if (why) {
            EXPECT_NE(why->find("dt must be 0 or at least"), std::string::npos) << *why;
        }
    }
    // Without an arrival the literal and sharp runs take any dt.
    scene.dt = 1e-160;
    scene.dtKeys.clear();
    EXPECT_EQ(checkModes(SolverModes{}, scene), std::nullopt);
}

// An arrival the run works out itself (the last target's, from the run's
// steps) may lie far past what the state holds: it is planned as the latest
// the state holds, and the saved run loads again.
TEST(SolverModes, ARunWhoseArrivalIsWorkedOutFarAheadLoadsAgain) {
    Scene scene;
    scene.N = 8;
    scene.vf = 2.0;
    scene.vd = 0.5;
    scene.vg = 0.05;
    scene.sigma = 1.0;
    scene.dt = 0.002;
    scene.steps = std::int64_t{1} << 62;
    scene.arrive = 2;
    scene.laterTargets = {{"c", 2, 0, "", std::nullopt, {}, {}}};
    ScenePictures p;
    p.source = test::smallPicture(0);
    p.target = test::smallPicture(1);
    p.laterTargets = {test::smallPicture(2)};
    RunSettings settings;
    settings.options = solverOptions(modesOf(scene));
    ASSERT_TRUE(settings.options.flowDriven());
    SceneRun run(scene, std::move(p), settings);
    for (int k = 0; k < 4; ++k) run.step();
    CheckpointFile saved;
    saved.sceneSha256 = std::string(64, 'a');
    saved.programVersion = "test";
    run.saveRun(saved);
    std::unique_ptr<SceneRun> again;
    EXPECT_EQ(SceneRun::loadRun(saved, again), std::nullopt);
    ASSERT_TRUE(again);
    again->step();
    run.step();
    EXPECT_EQ(again->solver().density, run.solver().density);
}

}  // namespace
}  // namespace nebrix
