// The timeline: what a scene sets on the solver before each step (its
// keyframed parameters, the targets that take over and their blends).
#include "nebrix/scene/scene_timeline.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "nebrix/core/grid.hpp"
#include "small_pictures.hpp"

namespace nebrix {
namespace {

RawImage picture(int kind) { return test::smallPicture(kind); }

double interiorSum(const std::vector<double>& field, int N) {
    double sum = 0.0;
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) sum += field[CellGrid::at(N, i, j)];
    return sum;
}

// The picture in the grid's cells, scaled to mass.
std::vector<double> equalised(const RawImage& p, int N, double mass) {
    std::vector<double> field(CellGrid::size(N), 0.0);
    for (int k = 0; k < N * N; ++k) field[CellGrid::at(N, k % N + 1, N - k / N)] = p[k] / 256.0;
    const double total = interiorSum(field, N);
    for (double& x : field) x = x / total * mass;
    return field;
}

void expectTarget(const SmokeSolver& solver, const std::vector<double>& expected) {
    const int N = solver.N;
    for (int j = 0; j <= N + 1; ++j)
        for (int i = 0; i <= N + 1; ++i) {
            const auto k = CellGrid::at(N, i, j);
            ASSERT_NEAR(solver.target[k], expected[k], 1e-12) << i << ", " << j;
        }
    // The blurred copy is the blur of the target as it now is.
    SmokeSolver fresh = solver;
    fresh.blur(true);
    EXPECT_EQ(fresh.blurredTarget, solver.blurredTarget);
}

TEST(SceneTimeline, BlendsMixTheTwoEqualisedPicturesAndTakeOverAtTheirEnd) {
    Scene scene;
    scene.N = 8;
    scene.vf = 2.0;
    scene.vd = 0.5;
    scene.sigma = 1.0;
    scene.dt = 0.002;
    scene.laterTargets = {{"c", 4, 4, "", std::nullopt, {}, {}}, {"d", 10, 0, "", std::nullopt, {}, {}}};
    SmokeSolver solver(8, scene.vf, scene.vd, 0.0, scene.sigma, scene.dt, picture(0), picture(1));
    const SceneTimeline timeline(scene, picture(1), {picture(2), picture(3)});
    const std::vector<double> firstTarget = solver.target;
    std::vector<double> held;

    struct Expected {
        long long done;
        double weight;  // of picture 2 over picture 1; -1: picture 3 alone; -2: as before
    };
    const Expected expectations[] = {
        {0, 0.0}, {3, 0.0},                // before the blend: untouched
        {4, 0.0}, {6, 0.5}, {7, 0.75},     // the blend's first, middle and last step
        {8, 1.0},                          // taken over, at the mass of then
        {9, -2.0},                         // and held
        {10, -1.0},                        // the next target, without a blend
    };
    long long done = 0;
    for (const Expected& e : expectations) {
        SCOPED_TRACE(e.done);
        for (; done < e.done; ++done) {
            timeline.beforeStep(done, solver);
            solver.step(false);
        }
        timeline.beforeStep(done, solver);
        const double mass = interiorSum(solver.density, 8);
        if (e.done < 4) {
            EXPECT_EQ(solver.target, firstTarget);
            continue;
        }
        if (e.weight == -2.0) {
            EXPECT_EQ(solver.target, held);
            continue;
        }
        std::vector<double> expected;
        if (e.weight < 0) {
            expected = equalised(picture(3), 8, mass);
        } else {
            const auto a = equalised(picture(1), 8, mass), b = equalised(picture(2), 8, mass);
            expected.resize(a.size());
            for (std::size_t k = 0; k < a.size(); ++k) expected[k] = (1.0 - e.weight) * a[k] + e.weight * b[k];
        }
        expectTarget(solver, expected);
        EXPECT_NEAR(interiorSum(solver.target, 8), mass, 1e-9 * mass);
        held = solver.target;
    }
}

TEST(SceneTimeline, KeyframedParametersAreSetBeforeEachStep) {
    Scene scene;
    scene.N = 8;
    scene.vf = 1.0;
    scene.vd = 0.5;
    scene.vg = 0.25;
    scene.dt = 0.001;
    scene.sigma = 1.0;
    scene.vdKeys = {{2, 0.5}, {6, 1.5}};
    scene.dtKeys = {{0, 0.001}, {4, 0.003}};
    SmokeSolver solver(8, 1.0, 0.5, 0.25, 1.0, 0.001, picture(0), picture(1));
    const SceneTimeline timeline(scene, picture(1), {});
    for (const auto& [done, vd, dt] : {std::tuple{0, 0.5, 0.001}, {2, 0.5, 0.002}, {4, 1.0, 0.003}, {9, 1.5, 0.003}}) {
        timeline.beforeStep(done, solver);
        EXPECT_EQ(solver.vd, vd);
        EXPECT_NEAR(solver.dt, dt, 1e-18);
        EXPECT_EQ(solver.vf, 1.0);
        EXPECT_EQ(solver.vg, 0.25);
    }
}

}  // namespace
}  // namespace nebrix
