// The opt-in modes on grids of any width and height: each runs on wide and
// tall grids to the same bits on any threads and through a save and
// restore, keeps the mass where it keeps it on N x N, and a flow-driven run
// on a wide grid carries the smoke to its target and forms it.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "solver_fixture.hpp"

namespace nebrix {
namespace {

// A disc in the left half and a bar in the right one, both measured in
// units of the shorter side and centred on the grid, so a wide grid shows
// the picture of the square one with empty margins; transposed, the same
// picture turned over its diagonal.
RawImage discPicture(GridSize g, bool transposed = false) {
    const double side = std::min(g.width, g.height);
    return test::makeImage(g, [g, side, transposed](int r, int m) {
        double x = (m + 0.5 - 0.5 * g.width) / side, y = (r + 0.5 - 0.5 * g.height) / side;
        if (transposed) std::swap(x, y);
        const double dx = x + 0.3, dy = y - 0.25;
        return dx * dx + dy * dy <= 0.012 ? 204 : 0;
    });
}
RawImage barPicture(GridSize g, bool transposed = false) {
    const double side = std::min(g.width, g.height);
    return test::makeImage(g, [g, side, transposed](int r, int m) {
        double x = (m + 0.5 - 0.5 * g.width) / side, y = (r + 0.5 - 0.5 * g.height) / side;
        if (transposed) std::swap(x, y);
        return x >= 0.15 && x <= 0.4 && y >= -0.3 && y <= 0.0 ? 204 : 0;
    });
}

double interiorMass(const SmokeSolver& s) {
    double m = 0.0;
    for (int j = 1; j <= s.height(); ++j)
        for (int i = 1; i <= s.width(); ++i) m += s.density[CellGrid::at(s.width(), i, j)];
    return m;
}

double l1(const SmokeSolver& s) {
    double diff = 0.0, total = 0.0;
    for (int j = 1; j <= s.height(); ++j)
        for (int i = 1; i <= s.width(); ++i) {
            const Index c = CellGrid::at(s.width(), i, j);
            diff += std::fabs(s.density[c] - s.target[c]);
            total += s.target[c];
        }
    return diff / total;
}

struct Mode {
    const char* name;
    SolverOptions options;
    bool keepsMass;  // the mode keeps the interior mass to rounding
};

std::vector<Mode> modes() {
    SolverOptions sharp;
    sharp.gathering = GatheringMode::Sharp;
    sharp.limiter = kSharpLimiter;
    SolverOptions standard;
    standard.limiter = LimiterMode::Standard;
    SolverOptions converged;
    converged.pressure = PressureMode::Converged;
    SolverOptions arrive = sharp;
    arrive.arrive = 60;
    SolverOptions colourArrive = arrive;
    colourArrive.colour = ColourMode::Target;
    SolverOptions colourLiteral;
    colourLiteral.colour = ColourMode::Carry;
    SolverOptions convergedArrive = arrive;
    convergedArrive.pressure = PressureMode::Converged;
    return {{"sharp", sharp, false},          {"standard", standard, false},
            {"converged", converged, false},  {"arrive", arrive, true},
            {"arrive_colour", colourArrive, true}, {"literal_colour", colourLiteral, false},
            {"arrive_converged", convergedArrive, true}};
}

// Every mode on a wide and a tall grid whose sides are neither powers of two
// nor even: the pyramids' odd levels and the block's edges meet there.
TEST(GridModes, EveryModeRunsOnWideAndTallGridsToTheSameBitsOnAnyThreads) {
    for (const Mode& mode : modes())
        for (GridSize g : {GridSize{45, 23}, GridSize{23, 45}}) {
            const std::string what = std::string(mode.name) + " on " + std::to_string(g.width) + "x" +
                                     std::to_string(g.height);
            // The flow-driven modes carry the disc to the bar; the others
            // gather the blob into the bar in place.
            const bool flow = mode.options.flowDriven();
            auto scene = [&](bool swapped) {
                const RawImage a = flow ? discPicture(g) : test::blobImage(g);
                const RawImage b = flow ? barPicture(g) : test::barImage(g);
                return flow ? SmokeSolver(g, 3.0, 0.8, 0.05, 1.5, 0.001, swapped ? b : a, swapped ? a : b)
                            : SmokeSolver(g, 2.0, 0.5, 0.05, 1.5, 0.002, swapped ? b : a, swapped ? a : b);
            };
            SmokeSolver one = scene(false);
            one.setOptions(mode.options);
            if (one.carriesColour()) {
                ColourImage red, blue;
                for (auto* c : {&red, &blue}) {
                    c->red.assign(static_cast<std::size_t>(g.cells()), c == &red ? 0.9 : 0.1);
                    c->green.assign(static_cast<std::size_t>(g.cells()), 0.2);
                    c->blue.assign(static_cast<std::size_t>(g.cells()), c == &red ? 0.1 : 0.9);
                }
                one.setColors(red, blue);
            }
            std::vector<SmokeSolver> shared = test::copiesOnThreads(one, {{2, 0.0}, {2, 0.3}, {3, 0.0}});
            // A step that may be stopped, and is not, is the step.
            SmokeSolver watched = one;
            const volatile std::sig_atomic_t noStop = 0;
            const double mass0 = interiorMass(one);
            SolverState halfway;
            for (int k = 0; k < 40; ++k) {
                if (k == 20) halfway = one.saveState();
                one.step(false);
                for (SmokeSolver& s : shared) s.step(false);
                ASSERT_TRUE(watched.stepUnlessStopped(false, &noStop)) << what;
            }
            EXPECT_EQ(test::fingerprint(watched.density), test::fingerprint(one.density)) << what;
            const volatile std::sig_atomic_t stop = 1;
            EXPECT_FALSE(SmokeSolver(watched).stepUnlessStopped(false, &stop)) << what;
            for (const SmokeSolver& s : shared) {
                EXPECT_EQ(test::fingerprint(s.density), test::fingerprint(one.density)) << what;
                EXPECT_EQ(test::fingerprint(s.u), test::fingerprint(one.u)) << what;
                EXPECT_EQ(test::fingerprint(s.colorR), test::fingerprint(one.colorR)) << what;
            }
            // From the state saved halfway, in a solver built from other
            // pictures, the same last twenty steps.
            SmokeSolver again = scene(true);
            again.setOptions(mode.options);
            again.restoreState(halfway);
            for (int k = 20; k < 40; ++k) again.step(false);
            EXPECT_EQ(test::fingerprint(again.density), test::fingerprint(one.density)) << what << ", restored";

            // The literal stages blow up at this vf on a square grid of
            // either side too; the flow-driven modes keep every cell's smoke.
            if (mode.keepsMass) {
                for (double d : one.density) ASSERT_TRUE(std::isfinite(d) && d >= 0.0) << what;
                EXPECT_NEAR(interiorMass(one), mass0, 1e-9 * mass0) << what;
                EXPECT_LT(l1(one), 2.0) << what;
            }
        }
}

// One-cell-wide and tiny grids, where the block the sharp gathering and the
// flow-driven plan work on is empty or a single row, and the pressure's
// levels run out along one side first: every mode takes its steps, on one
// thread and on two alike, and the flow-driven ones keep the mass.
TEST(GridModes, EveryModeTakesStepsOnTinyAndOneCellWideGrids) {
    for (const Mode& mode : modes())
        for (GridSize g : {GridSize{1, 1}, GridSize{1, 9}, GridSize{9, 1}, GridSize{2, 6}, GridSize{4, 3},
                           GridSize{5, 4}, GridSize{12, 5}}) {
            const std::string what = std::string(mode.name) + " on " + std::to_string(g.width) + "x" +
                                     std::to_string(g.height);
            RawImage source(static_cast<std::size_t>(g.cells()), 0.0), target = source;
            for (std::size_t k = 0; k < source.size(); ++k) {
                source[k] = static_cast<double>((k * 37) % 200);
                target[k] = static_cast<double>((k * 53 + 11) % 180);
            }
            SmokeSolver one(g, 1.0, 0.5, 0.05, 1.0, 0.001, source, target);
            one.setOptions(mode.options);
            SmokeSolver two = one;
            two.setThreads(2);
            const double mass0 = interiorMass(one);
            for (int k = 0; k < 8; ++k) {
                one.step(false);
                two.step(false);
            }
            EXPECT_EQ(test::fingerprint(one.density), test::fingerprint(two.density)) << what;
            if (mode.keepsMass) {
                EXPECT_NEAR(interiorMass(one), mass0, 1e-9 * mass0) << what;
            }
        }
}

// The flow-driven mode on a 16:9 grid, the picture of the square grid of
// the same height with empty margins: the smoke travels from the disc to the
// bar and forms it about the arrival as on the square grid (the same h, so
// the same speeds per cell), and the mass is kept. On the 9:16 grid with the
// picture turned over, it does so just as well: h is one over the shorter
// side either way.
TEST(GridModes, AFlowDrivenRunOnAWideGridFormsItsTargetAsTheSquareOneDoes) {
    const long long T = 300;
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.limiter = kSharpLimiter;
    o.arrive = T;
    struct Run {
        double start = 0.0, atArrival = 0.0, atEnd = 0.0, massDrift = 0.0;
    };
    auto run = [&](GridSize g, bool transposed) {
        SmokeSolver s(g, 3.0, 0.8, 0.05, 1.5, 0.001, discPicture(g, transposed), barPicture(g, transposed));
        s.setOptions(o);
        Run r;
        const double mass0 = interiorMass(s);
        r.start = l1(s);
        for (long long k = 1; k <= 2 * T; ++k) {
            s.step(false);
            if (k == T) r.atArrival = l1(s);
        }
        r.atEnd = l1(s);
        r.massDrift = std::fabs(interiorMass(s) - mass0) / mass0;
        return r;
    };
    const Run wide = run({96, 54}, false), square = run({54, 54}, false), tall = run({54, 96}, true);
    EXPECT_GT(wide.start, 1.5);
    EXPECT_LT(wide.atArrival, 0.15);
    EXPECT_LT(wide.atEnd, 0.05);
    EXPECT_NEAR(wide.atArrival, square.atArrival, 0.25 * square.atArrival);
    EXPECT_NEAR(wide.atEnd, square.atEnd, 0.25 * square.atEnd);
    EXPECT_LT(wide.massDrift, 1e-9);
    EXPECT_NEAR(tall.atArrival, wide.atArrival, 0.25 * wide.atArrival);
    EXPECT_NEAR(tall.atEnd, wide.atEnd, 0.25 * wide.atEnd);
    EXPECT_LT(tall.massDrift, 1e-9);
}

}  // namespace
}  // namespace nebrix
