// Targets set between steps are scaled and blurred exactly as the first one.
#include <gtest/gtest.h>

#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::barImage;
using test::blobImage;

TEST(Retarget, ALighterTargetSetAtTheStartIsTheConstructorsToTheBit) {
    const int N = 24;
    // The bar is lighter than the blob, so the constructor scales it up to
    // the density's mass, as setTarget does.
    const SmokeSolver built(N, 2.0, 0.5, 0.0, 1.5, 0.001, blobImage(N), barImage(N));
    // An empty first target leaves the density as it was read.
    SmokeSolver retargeted(N, 2.0, 0.5, 0.0, 1.5, 0.001, blobImage(N), test::blank(N));
    retargeted.setTarget(barImage(N));
    EXPECT_EQ(retargeted.target, built.target);
    EXPECT_EQ(retargeted.blurredTarget, built.blurredTarget);
    EXPECT_EQ(retargeted.density, built.density);

    // A blend at either end is that picture alone.
    SmokeSolver blended = retargeted;
    blended.setTargetBlend(blobImage(N), barImage(N), 1.0);
    EXPECT_EQ(blended.target, built.target);
    EXPECT_EQ(blended.blurredTarget, built.blurredTarget);
}

TEST(Retarget, TheSharpGatheringFollowsTheNewTarget) {
    const int N = 24;
    SolverOptions sharp;
    sharp.gathering = GatheringMode::Sharp;
    SmokeSolver built(N, 2.0, 0.5, 0.05, 1.5, 0.001, blobImage(N), barImage(N));
    built.setOptions(sharp);
    // The options are set while the first (empty) target is in force, so
    // the gathering must renew what it took from it.
    SmokeSolver retargeted(N, 2.0, 0.5, 0.05, 1.5, 0.001, blobImage(N), test::blank(N));
    retargeted.setOptions(sharp);
    retargeted.setTarget(barImage(N));
    ASSERT_EQ(retargeted.blurredTarget, built.blurredTarget);
    ASSERT_EQ(retargeted.target, built.target);
    ASSERT_EQ(retargeted.density, built.density);
    for (int s = 0; s < 3; ++s) {
        built.step(false);
        retargeted.step(false);
    }
    EXPECT_EQ(retargeted.density, built.density);
}

TEST(Retarget, RefusesAShortPictureAndKeepsItsTarget) {
    const int N = 8;
    SmokeSolver solver(N, 1.0, 0.5, 0.0, 1.0, 0.001, blobImage(N), barImage(N));
    const auto before = solver.target;
    EXPECT_THROW(solver.setTarget(RawImage(10, 1.0)), std::invalid_argument);
    EXPECT_THROW(solver.setTargetBlend(barImage(N), RawImage(10, 1.0), 0.5), std::invalid_argument);
    EXPECT_EQ(solver.target, before);
}

TEST(Retarget, ParametersTakeEffectFromTheNextStep) {
    const int N = 16;
    SmokeSolver a(N, 1.0, 0.5, 0.0, 1.5, 0.001, blobImage(N), barImage(N));
    SmokeSolver b(N, 3.0, 0.2, 0.0, 1.5, 0.002, blobImage(N), barImage(N));
    a.setParameters(3.0, 0.2, 0.0, 0.002);
    a.step(false);
    b.step(false);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.u, b.u);
}

}  // namespace
}  // namespace nebrix
