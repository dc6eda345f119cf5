// A scene made into a run: stepped with its timeline, and stopped and taken
// up again through a checkpoint file to the same bits.
#include "nebrix/scene/scene_run.hpp"

#include <gtest/gtest.h>

#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/io/file_digest.hpp"
#include "small_pictures.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

// Everything that moves: keyframes, a blended and a sudden switch, and the
// sharp gathering, whose ramp restarts at each switch.
Scene movingScene() {
    Scene s;
    s.N = 8;
    s.vf = 2.0;
    s.vd = 0.5;
    s.vg = 0.05;
    s.sigma = 1.0;
    s.dt = 0.002;
    s.vfKeys = {{0, 2.0}, {12, 4.0}};
    s.laterTargets = {{"c", 4, 4, "", std::nullopt, {}, {}}, {"d", 10, 0, "", std::nullopt, {}, {}}};
    return s;
}

ScenePictures pictures() {
    ScenePictures p;
    p.source = test::smallPicture(0);
    p.target = test::smallPicture(1);
    p.laterTargets = {test::smallPicture(2), test::smallPicture(3)};
    return p;
}

RunSettings sharp() {
    RunSettings r;
    r.options.gathering = GatheringMode::Sharp;
    r.options.limiter = LimiterMode::Standard;
    r.options.gatheringRamp = 3;
    return r;
}

TEST(SceneRun, ACheckpointTakesARunUpWhereItStoppedToTheBit) {
    test::TempDir dir;
    for (const long long stop : {0LL, 5LL, 10LL, 13LL}) {
        SCOPED_TRACE(stop);
        SceneRun whole(movingScene(), pictures(), sharp());
        SceneRun first(movingScene(), pictures(), sharp());
        for (long long k = 0; k < stop; ++k) first.step();
        CheckpointFile saved;
        saved.sceneSha256 = std::string(64, 'a');
        saved.programVersion = "test";
        first.saveState(saved);
        ASSERT_EQ(writeCheckpoint(dir / "run.nbxc", saved), std::nullopt);

        CheckpointFile read;
        ASSERT_EQ(readCheckpoint(dir / "run.nbxc", read), std::nullopt);
        SceneRun second(movingScene(), pictures(), sharp());
        ASSERT_EQ(second.restoreState(read), std::nullopt);
        EXPECT_EQ(second.done(), stop);
        for (long long k = 0; k < 16; ++k) whole.step();
        for (long long k = stop; k < 16; ++k) second.step();
        EXPECT_EQ(second.solver().density, whole.solver().density);
        EXPECT_EQ(second.solver().u, whole.solver().u);
        EXPECT_EQ(second.solver().target, whole.solver().target);
        EXPECT_EQ(second.solver().vf, whole.solver().vf);
    }
}

TEST(SceneRun, AStateOfAnotherGridIsRefusedAndTheRunStaysAsItWas) {
    SceneRun run(movingScene(), pictures(), RunSettings());
    run.step();
    const std::vector<double> density = run.solver().density;

    Scene other = movingScene();
    other.N = 4;
    ScenePictures small;
    small.source = RawImage(16, 10.0);
    small.target = RawImage(16, 20.0);
    small.laterTargets = {RawImage(16, 30.0), RawImage(16, 40.0)};
    SceneRun elsewhere(other, std::move(small), RunSettings());
    CheckpointFile state;
    elsewhere.saveState(state);
    EXPECT_NE(run.restoreState(state), std::nullopt);
    EXPECT_EQ(run.done(), 1);
    EXPECT_EQ(run.solver().density, density);

    CheckpointFile empty;
    const auto why = run.restoreState(empty);
    ASSERT_NE(why, std::nullopt);
    EXPECT_NE(why->find("holds no u"), std::string::npos) << *why;
}

TEST(SceneRun, TheRampCountsFromTheFirstStepOfEachSwitch) {
    const SceneRun run(movingScene(), pictures(), sharp());
    const SceneTimeline& t = run.timeline();
    struct Case {
        long long done;
        std::optional<long long> ramp;
        std::optional<std::size_t> target;
        std::optional<double> weight;
    };
    const Case cases[] = {
        {0, std::nullopt, std::nullopt, std::nullopt},  // the first target needs no ramp
        {4, 0, 1, 0.0},                                 // the blend's first step
        {6, 2, 1, 0.5},
        {8, 4, 1, std::nullopt},                        // taken over
        {9, 5, std::nullopt, std::nullopt},             // held
        {10, 0, 2, std::nullopt},                       // a sudden switch
        {30, 20, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.done);
        const StepInForce now = t.inForce(c.done);
        EXPECT_EQ(now.rampStep, c.ramp);
        EXPECT_EQ(now.target, c.target);
        EXPECT_EQ(now.blendWeight, c.weight);
        ASSERT_TRUE(now.parameters.has_value());
        EXPECT_DOUBLE_EQ(now.parameters->vf, c.done >= 12 ? 4.0 : 2.0 + 2.0 * static_cast<double>(c.done) / 12.0);
    }
}

TEST(SceneRun, AWholeRunSavedInMemoryStepsOnToTheSameBits) {
    // Changed on the way as a front end may: a parameter held, a new target
    // in the middle of a planned blend, a mode set.
    SceneRun a(movingScene(), pictures(), sharp());
    for (int k = 0; k < 5; ++k) a.step();
    a.holdParameters(3.0, std::nullopt, std::nullopt, 0.001);
    a.takeOver(test::smallPicture(3), 2, test::smallPicture(1));
    CheckpointFile saved;
    saved.sceneSha256 = std::string(64, '0');
    saved.programVersion = "test";
    a.saveRun(saved);
    std::string bytes;
    ASSERT_EQ(formatCheckpoint(saved, bytes), std::nullopt);
    CheckpointFile read;
    ASSERT_EQ(parseCheckpoint(bytes, read, "the state", "the state"), std::nullopt);
    std::unique_ptr<SceneRun> b;
    ASSERT_EQ(SceneRun::loadRun(read, b), std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->done(), 5);
    for (int k = 0; k < 12; ++k) {
        a.step();
        b->step();
    }
    EXPECT_EQ(b->solver().density, a.solver().density);
    EXPECT_EQ(b->solver().target, a.solver().target);
    EXPECT_EQ(b->solver().vf, 3.0);  // held past the keyframe at 12
    // The planned target at 10 was dropped: the new one blended in and holds.
    const StepInForce at10 = b->timeline().inForce(10);
    EXPECT_FALSE(at10.target.has_value());
    EXPECT_EQ(at10.rampStep, 5);

    // Bytes that are not a whole run are refused, naming why.
    CheckpointFile partial;
    a.saveState(partial);
    std::unique_ptr<SceneRun> none;
    const auto why = SceneRun::loadRun(partial, none);
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("not a whole run"), std::string::npos) << *why;
    EXPECT_FALSE(none);
    EXPECT_TRUE(parseCheckpoint(bytes.substr(0, bytes.size() - 1), read, "the state", "the state").has_value());
}

// A state that names a large grid but holds no arrays for it is refused
// before a solver of that size is made (a few kilobytes once took gigabytes
// on their way to being refused); so is one whose arrays are of another grid.
TEST(SceneRun, AStateNamingAGridItsArraysDoNotFitIsRefusedWithoutTheGridsMemory) {
    SceneRun a(movingScene(), pictures(), sharp());
    CheckpointFile saved;
    a.saveRun(saved);
    struct Case {
        const char* name;
        std::int64_t grid;
        bool dropArrays;
    } cases[] = {{"large grid, no arrays", 8192, true}, {"large grid, small arrays", 4096, false},
                 {"small grid, its own arrays gone", 8, true}};
    for (const Case& c : cases) {
        CheckpointFile crafted = saved;
        crafted.integers["run_grid"] = {c.grid};
        crafted.doubles["run_target_pictures"].clear();
        crafted.integers["run_targets"].clear();
        if (c.dropArrays) {
            crafted.doubles.erase("density");
            crafted.doubles.erase("u");
        }
        std::unique_ptr<SceneRun> run;
        const auto why = SceneRun::loadRun(crafted, run);
        ASSERT_TRUE(why) << c.name;
        EXPECT_NE(why->find("do not fit its grid"), std::string::npos) << c.name << ": " << *why;
        EXPECT_FALSE(run) << c.name;
    }
}


// The moving scene on a grid of 6 x 10 cells: pictures of 60 cells.
Scene wideScene() {
    Scene s = movingScene();
    s.grid = GridSize{6, 10};
    return s;
}

ScenePictures widePictures() {
    ScenePictures p;
    auto picture = [](int seed) {
        RawImage image(60, 0.0);
        for (std::size_t k = 0; k < image.size(); ++k) image[k] = static_cast<double>((k * 37 + seed * 11) % 200);
        return image;
    };
    p.source = picture(0);
    p.target = picture(1);
    p.laterTargets = {picture(2), picture(3)};
    return p;
}

TEST(SceneRun, AWideRunsStateAndWholeRunComeBackToTheBit) {
    SceneRun whole(wideScene(), widePictures(), sharp());
    SceneRun first(wideScene(), widePictures(), sharp());
    ASSERT_EQ(first.solver().grid(), (GridSize{6, 10}));
    for (int k = 0; k < 7; ++k) first.step();
    for (int k = 0; k < 16; ++k) whole.step();

    // The state: its grid as width and height; taken up by a run of the
    // same grid, refused by a square one of as many cells.
    CheckpointFile state;
    first.saveState(state);
    EXPECT_EQ(state.integers.at("grid"), (std::vector<std::int64_t>{6, 10}));
    SceneRun second(wideScene(), widePictures(), sharp());
    ASSERT_EQ(second.restoreState(state), std::nullopt);
    for (int k = 7; k < 16; ++k) second.step();
    EXPECT_EQ(second.solver().density, whole.solver().density);

    // The whole run (Python's pickles): the grid comes back from it.
    CheckpointFile record;
    first.saveRun(record);
    EXPECT_EQ(record.integers.at("run_grid"), (std::vector<std::int64_t>{6, 10}));
    std::unique_ptr<SceneRun> loaded;
    ASSERT_EQ(SceneRun::loadRun(record, loaded), std::nullopt);
    ASSERT_EQ(loaded->solver().grid(), (GridSize{6, 10}));
    for (int k = 7; k < 16; ++k) loaded->step();
    EXPECT_EQ(loaded->solver().density, whole.solver().density);

    // A record whose arrays do not fit the grid it names is refused.
    CheckpointFile bad;
    first.saveRun(bad);
    bad.integers["run_grid"] = {10, 6};
    EXPECT_NE(SceneRun::loadRun(bad, loaded), std::nullopt);
    bad.integers["run_grid"] = {6, 10, 1};
    EXPECT_NE(SceneRun::loadRun(bad, loaded), std::nullopt);
}

TEST(SceneRun, ASquareRunKeepsItsGridAsNAloneAndStoredStatesStillRead) {
    SceneRun run(movingScene(), pictures(), sharp());
    CheckpointFile state, record;
    run.saveState(state);
    run.saveRun(record);
    EXPECT_EQ(state.integers.at("grid"), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(record.integers.at("run_grid"), (std::vector<std::int64_t>{8}));
    // A state a release before grids of any shape wrote (the fuzzers' seed):
    // it reads and steps on.
    const std::string body = test::readFile(std::string(NEBRIX_SOURCE_DIR) + "/tests/fuzz/corpus/state/literal");
    ASSERT_FALSE(body.empty());
    const std::string hex = sha256OfBytes(body);
    std::string sealed = body;
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
        sealed += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    CheckpointFile stored;
    ASSERT_EQ(parseCheckpoint(sealed, stored, "the state", "the state"), std::nullopt);
    std::unique_ptr<SceneRun> loaded;
    ASSERT_EQ(SceneRun::loadRun(stored, loaded), std::nullopt);
    EXPECT_TRUE(loaded->solver().grid().isSquare());
    EXPECT_FALSE(loaded->timeline().scene().grid);
    loaded->step();
    EXPECT_TRUE(loaded->densityFinite());
}

}  // namespace
}  // namespace nebrix
