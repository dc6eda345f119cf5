// The opt-in modes: the sharp gathering (conservative, monotone, no flux
// into the outer two layers, at rest on the target), the converged pressure
// and the standard limiter, and that with them off the literal step's bits
// are untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::blobImage;
using test::barImage;
using test::cell;

SolverOptions sharpOptions(double reach = SolverOptions{}.reach) {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.reach = reach;
    return o;
}

// A solver with random non-negative density and target everywhere,
// boundary ring included, and a blurred target as the solver forms it.
SmokeSolver randomSolver(int N, double vg, double dt, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    auto picture = [&] { return test::makeImage(N, [&](int, int) { return byte(random); }); };
    SmokeSolver s(N, 1.0, 0.5, vg, 1.5, dt, picture(), picture());
    std::uniform_real_distribution<double> value(0.0, 2.0);
    for (double& d : s.density) d = value(random);
    return s;
}

double blockMass(const std::vector<double>& f, int N) {
    double sum = 0.0;
    for (int j = 2; j <= N - 1; ++j)
        for (int i = 2; i <= N - 1; ++i) sum += f[CellGrid::at(N, i, j)];
    return sum;
}

bool inOuterLayers(int N, int i, int j) { return i <= 1 || j <= 1 || i >= N || j >= N; }

TEST(SharpGathering, KeepsTheMassAndLeavesTheOuterTwoLayersAlone) {
    struct Case {
        int N;
        double vg, dt, reach;
    };
    for (const Case c : {Case{24, 0.05, 0.001, 20.0}, Case{24, 0.5, 0.001, 0.0}, Case{31, 5.0, 0.01, 60.0},
                         Case{4, 1.0, 0.001, 20.0}, Case{64, 0.2, 0.0005, 20.0}}) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            SmokeSolver s = randomSolver(c.N, c.vg, c.dt, seed);
            s.setOptions(sharpOptions(c.reach));
            const auto before = s.density;
            for (int step = 0; step < 5; ++step) s.applySharpGathering();
            const double m0 = blockMass(before, c.N), m1 = blockMass(s.density, c.N);
            EXPECT_NEAR(m1, m0, 1e-12 * m0) << "N " << c.N << " vg " << c.vg << " seed " << seed;
            bool moved = false;
            for (int j = 0; j <= c.N + 1; ++j)
                for (int i = 0; i <= c.N + 1; ++i) {
                    const auto k = CellGrid::at(c.N, i, j);
                    if (inOuterLayers(c.N, i, j)) ASSERT_EQ(s.density[k], before[k]) << i << ", " << j;
                    else moved = moved || s.density[k] != before[k];
                    ASSERT_GE(s.density[k], 0.0);
                }
            EXPECT_TRUE(moved) << "N " << c.N;
        }
    }
}

// One cell of smoke surrounded by cells where the target wants much more:
// every face carries smoke out of it, and nothing comes in. With one
// sub-step at the bound it keeps 1 - substepLimit of its smoke.
TEST(SharpGathering, NoNegativeDensityAtTheSubstepBoundAndOneJustBeyondIt) {
    const int N = 8;
    auto lonelyCell = [&](double limit) {
        SmokeSolver s(N, 1.0, 0.5, 1.0, 1.5, 1.0, test::blank(N), test::blank(N));
        std::fill(s.density.begin(), s.density.end(), 0.0);
        std::fill(s.target.begin(), s.target.end(), 0.0);
        std::fill(s.blurredTarget.begin(), s.blurredTarget.end(), 1.0);
        cell(s.density, N, 4, 4) = 1.0;
        for (auto [i, j] : {std::pair{3, 4}, {5, 4}, {4, 3}, {4, 5}}) cell(s.target, N, i, j) = 50.0;
        SolverOptions o = sharpOptions(0.0);
        o.substepLimit = limit;
        o.maxLocalSubsteps = 1;  // dt = 1 is far more than one sub-step may take
        s.setOptions(o);
        s.applySharpGathering();
        EXPECT_EQ(s.sharpReport().cappedSteps, 1);
        return s.density;
    };
    auto lowest = [](const std::vector<double>& d) { return *std::min_element(d.begin(), d.end()); };
    auto atBound = lonelyCell(0.8);
    EXPECT_NEAR(cell(atBound, N, 4, 4), 0.2, 1e-12);
    EXPECT_GE(lowest(atBound), 0.0);
    EXPECT_GE(lowest(lonelyCell(1.0)), -1e-15);
    EXPECT_LT(lowest(lonelyCell(1.05)), -0.04);

    // Random fields, every sub-step at the bound.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SmokeSolver s = randomSolver(20, 2.0, 0.05, seed);
        SolverOptions o = sharpOptions();
        o.maxLocalSubsteps = 3;
        o.maxReachSubsteps = 2;
        s.setOptions(o);
        for (int step = 0; step < 10; ++step) s.applySharpGathering();
        EXPECT_EQ(s.sharpReport().cappedSteps, 10);
        EXPECT_GE(lowest(s.density), 0.0) << seed;
    }
}

TEST(SharpGathering, DensityEqualToTheTargetStaysAsItIs) {
    SmokeSolver s = randomSolver(20, 1.0, 0.001, 7);
    s.density = s.target;
    s.setOptions(sharpOptions());
    for (int step = 0; step < 3; ++step) s.applySharpGathering();
    EXPECT_EQ(s.density, s.target);
}

TEST(SharpGathering, ZeroWeightChangesNothing) {
    SmokeSolver s = randomSolver(20, 0.0, 0.001, 3);
    s.setOptions(sharpOptions());
    const auto before = s.density;
    s.applySharpGathering();
    EXPECT_EQ(s.density, before);

    // A whole sharp step with vg = 0 is the literal step with vg = 0, to the bit.
    SmokeSolver literal(32, 2.0, 0.5, 0.0, 1.5, 0.001, blobImage(32), barImage(32));
    SmokeSolver sharp(32, 2.0, 0.5, 0.0, 1.5, 0.001, blobImage(32), barImage(32));
    sharp.setOptions(sharpOptions());
    for (int step = 0; step < 20; ++step) {
        literal.step(false);
        sharp.step(false);
    }
    EXPECT_EQ(test::fingerprint(sharp.density), test::fingerprint(literal.density));
    EXPECT_EQ(test::fingerprint(sharp.u), test::fingerprint(literal.u));
}

TEST(SharpGathering, DefaultOptionsKeepTheLiteralStep) {
    SmokeSolver plain(24, 2.0, 0.5, 0.01, 1.5, 0.001, blobImage(24), barImage(24));
    SmokeSolver optioned(24, 2.0, 0.5, 0.01, 1.5, 0.001, blobImage(24), barImage(24));
    optioned.setOptions(sharpOptions());
    optioned.setOptions(SolverOptions{});
    for (int step = 0; step < 30; ++step) {
        plain.step(false);
        optioned.step(false);
    }
    EXPECT_EQ(optioned.density, plain.density);
    EXPECT_EQ(optioned.v, plain.v);
    EXPECT_EQ(optioned.sharpReport().steps, 0);
}

TEST(SharpGatheringRamp, StepKOfTheRampIsTheGatheringAtKOverRampOfVgAndReach) {
    // Four steps of ramp: step k gathers as vg and reach scaled by k / 4
    // would without one, and from step 4 on as if there were no ramp.
    constexpr long long kRamp = 4;
    for (long long k : {0LL, 1LL, 3LL, 4LL, 9LL}) {
        SCOPED_TRACE(k);
        SmokeSolver ramped = randomSolver(20, 1.5, 0.01, 11);
        SmokeSolver scaled = ramped;
        SolverOptions o = sharpOptions(0.6);
        o.gatheringRamp = kRamp;
        ramped.setOptions(o);
        ramped.setGatheringRampStep(k);
        const double share = k >= kRamp ? 1.0 : static_cast<double>(k) / kRamp;
        scaled.setOptions(sharpOptions(0.6 * share));
        scaled.vg *= share;
        const auto before = ramped.density;
        ramped.applySharpGathering();
        scaled.applySharpGathering();
        EXPECT_EQ(test::fingerprint(ramped.density), test::fingerprint(scaled.density));
        if (k == 0) EXPECT_EQ(test::fingerprint(ramped.density), test::fingerprint(before));
        else EXPECT_NE(test::fingerprint(ramped.density), test::fingerprint(before));
    }
}

TEST(SharpGatheringRamp, StrengthClimbsOneStepAtATimeAndThenHolds) {
    constexpr long long kHuge = std::numeric_limits<long long>::max();
    const struct {
        long long ramp, since;
        std::vector<double> strengths;  // before each of the next gathering steps
    } cases[] = {
        {3, 0, {0.0, 1.0 / 3, 2.0 / 3, 1.0, 1.0}},
        {3, 2, {2.0 / 3, 1.0, 1.0}},
        {3, 7, {1.0, 1.0}},
        {3, -1, {1.0, 1.0}},  // no switch
        {0, 0, {1.0, 1.0}},   // no ramp
        {1, 0, {0.0, 1.0, 1.0}},
        {kHuge, kHuge - 2, {static_cast<double>(kHuge - 2) / static_cast<double>(kHuge), 1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "ramp " << c.ramp << ", since " << c.since);
        SmokeSolver s = randomSolver(12, 1.0, 0.001, 5);
        SolverOptions o = sharpOptions();
        o.gatheringRamp = c.ramp;
        s.setOptions(o);
        s.setGatheringRampStep(c.since);
        for (double expected : c.strengths) {
            EXPECT_EQ(s.gatheringStrength(), expected);
            s.applySharpGathering();
        }
    }
}

TEST(SharpGatheringRamp, LeavesTheLiteralStepAndAnUnswitchedRunAsTheyAre) {
    SmokeSolver plain(24, 2.0, 0.5, 0.01, 1.5, 0.001, blobImage(24), barImage(24));
    SmokeSolver switched = plain;
    SolverOptions literal;
    literal.gatheringRamp = 50;
    switched.setOptions(literal);
    switched.setGatheringRampStep(0);
    // A sharp run with a ramp that no switch starts is the run without one.
    SolverOptions sharp = sharpOptions();
    SmokeSolver sharpPlain = plain;
    sharpPlain.setOptions(sharp);
    SmokeSolver sharpRamped = plain;
    sharp.gatheringRamp = 50;
    sharpRamped.setOptions(sharp);
    for (int step = 0; step < 30; ++step) {
        plain.step(false);
        switched.step(false);
        sharpPlain.step(false);
        sharpRamped.step(false);
    }
    EXPECT_EQ(test::fingerprint(switched.density), test::fingerprint(plain.density));
    EXPECT_EQ(test::fingerprint(switched.u), test::fingerprint(plain.u));
    EXPECT_EQ(test::fingerprint(sharpRamped.density), test::fingerprint(sharpPlain.density));
    EXPECT_EQ(test::fingerprint(sharpRamped.v), test::fingerprint(sharpPlain.v));
}

// At N = 64 every pass of the gathering is shared, the potential's finest
// levels too; uneven splits move the edges between the shares of rows, which
// is where a pass reads rows another thread changes.
TEST(SharpGathering, ThreadCountChangesNoBit) {
    SolverOptions o = sharpOptions();
    o.limiter = LimiterMode::Standard;
    const int N = 64;
    SmokeSolver one(N, 3.0, 0.8, 0.05, 1.5, 0.001, blobImage(N), barImage(N));
    one.setOptions(o);
    const std::initializer_list<test::ThreadSplit> splits = {{2, 0.0}, {2, 0.37}, {3, 0.0}, {5, 0.0}};
    std::vector<SmokeSolver> shared = test::copiesOnThreads(one, splits);
    for (int step = 0; step < 30; ++step) {
        one.step(false);
        for (SmokeSolver& s : shared) s.step(false);
    }
    ASSERT_GT(one.sharpReport().mostLocalSubsteps, 1);
    for (std::size_t k = 0; k < shared.size(); ++k) {
        SCOPED_TRACE(testing::Message() << splits.begin()[k].threads << " threads, split " << splits.begin()[k].firstShare);
        EXPECT_EQ(one.density, shared[k].density);
        EXPECT_EQ(one.u, shared[k].u);
        EXPECT_EQ(one.sharpReport().gatheringMoved, shared[k].sharpReport().gatheringMoved);
        EXPECT_EQ(one.sharpReport().flowMoved, shared[k].sharpReport().flowMoved);
    }
}

// The renderer reports divergence when the density stops being finite; the
// sharp mode must never get there, however strong the parameters.
TEST(SharpGathering, WholeRunsStayFiniteAndNonNegative) {
    struct Case {
        int N;
        double vf, vg, dt;
        PressureMode pressure;
        LimiterMode limiter;
    };
    const Case cases[] = {
        // The quality table's parameters at N = 64 (bench/QUALITY.md).
        {64, 3.0, 0.05, 0.001, PressureMode::Literal, LimiterMode::Standard},
        {32, 3.0, 0.2, 0.001, PressureMode::Literal, LimiterMode::Literal},
        {32, 3.0, 2.0, 0.001, PressureMode::Literal, LimiterMode::Standard},
        {32, 3.0, 0.2, 0.001, PressureMode::Converged, LimiterMode::Literal},
        {24, 3.0, 100.0, 0.001, PressureMode::Literal, LimiterMode::Literal},
        {20, 3.0, 1e6, 0.001, PressureMode::Converged, LimiterMode::Standard},
    };
    for (const Case& c : cases) {
        SmokeSolver s(c.N, c.vf, 0.8, c.vg, 1.5, c.dt, blobImage(c.N), barImage(c.N));
        SolverOptions o = sharpOptions();
        o.pressure = c.pressure;
        o.limiter = c.limiter;
        s.setOptions(o);
        for (int step = 0; step < 300; ++step) s.step(false);
        for (double d : s.density) ASSERT_TRUE(std::isfinite(d)) << "vg " << c.vg << " dt " << c.dt;
        EXPECT_EQ(s.sharpReport().steps, 300);
    }
}

TEST(SharpGathering, TinyGridsRunEveryMode) {
    for (int N = 0; N <= 6; ++N) {
        SolverOptions o = sharpOptions();
        o.pressure = PressureMode::Converged;
        o.limiter = LimiterMode::Standard;
        SmokeSolver s(N, 3.0, 0.8, 0.5, 1.5, 0.001, test::makeImage(N, [](int r, int m) { return 40 * (r + m); }),
                      blobImage(N));
        s.setOptions(o);
        for (int step = 0; step < 20; ++step) s.step(false);
        for (double d : s.density) EXPECT_TRUE(std::isfinite(d) && d >= 0.0) << "N " << N;
    }
}

TEST(SharpGathering, FormsTheTarget) {
    const int N = 32;
    SmokeSolver s(N, 3.0, 0.8, 0.2, 1.5, 0.001, blobImage(N), barImage(N));
    s.setOptions(sharpOptions());
    auto l1 = [&] {
        double diff = 0.0, total = 0.0;
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                diff += std::fabs(cell(s.density, N, i, j) - cell(s.target, N, i, j));
                total += cell(s.target, N, i, j);
            }
        return diff / total;
    };
    const double start = l1();
    for (int step = 0; step < 1500; ++step) s.step(false);
    EXPECT_GT(start, 0.8);
    EXPECT_LT(l1(), 0.15);
}

TEST(ConvergedPressure, RemovesTheDivergenceOfTheInteriorCells) {
    const int N = 40;
    SmokeSolver s(N, 1.0, 0.5, 0.0, 1.5, 0.001, test::blank(N), test::blank(N));
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double& x : s.u) x = value(random);
    for (double& x : s.v) x = value(random);
    // Nothing through the outer sides of the ring, so the divergences add up to zero.
    for (int j = 0; j <= N + 1; ++j) test::faceU(s.u, N, 0, j) = test::faceU(s.u, N, N + 2, j) = 0.0;
    for (int i = 0; i <= N + 1; ++i) test::faceV(s.v, N, i, 0) = test::faceV(s.v, N, i, N + 2) = 0.0;
    auto interiorDivergence = [&](const SmokeSolver& x) {
        double sum = 0.0;
        for (int j = 1; j <= N; ++j)
            for (int i = 1; i <= N; ++i) {
                const double d = (x.u[FaceGridU::at(N, i + 1, j)] - x.u[FaceGridU::at(N, i, j)]) +
                                 (x.v[FaceGridV::at(N, i, j + 1)] - x.v[FaceGridV::at(N, i, j)]);
                sum += d * d;
            }
        return std::sqrt(sum);
    };
    SolverOptions o;
    o.pressure = PressureMode::Converged;
    s.setOptions(o);
    const double before = interiorDivergence(s);
    s.projectConverged();
    EXPECT_LT(interiorDivergence(s), 2e-3 * before);
    EXPECT_EQ(s.sharpReport().unconvergedSolves, 0);
    EXPECT_GT(s.sharpReport().mostPressureIterations, 0);

    // Started from its own answer, the next solve has nothing left to do.
    s.projectConverged();
    EXPECT_LT(interiorDivergence(s), 2e-3 * before);
}

TEST(StandardLimiter, SmokeAtRestStaysAtRest) {
    const int N = 24;
    SmokeSolver s(N, 1.0, 0.5, 0.0, 1.5, 0.001, blobImage(N), barImage(N));
    SmokeSolver literal = s;
    const auto before = s.density;
    s.advectDensityStandard(false);
    literal.advectDensity(false);
    EXPECT_EQ(s.density, before);
    EXPECT_NE(literal.density, before);  // the literal correction moves it
}

TEST(StandardLimiter, FirstOrderIsTheLiteralUpwindStep) {
    const int N = 24;
    SmokeSolver a(N, 2.0, 0.5, 0.0, 1.5, 0.002, blobImage(N), barImage(N));
    for (int step = 0; step < 5; ++step) a.step(false);  // some flow
    SmokeSolver b = a;
    a.advectVelocityStandard(true);
    b.advectVelocity(true);
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    a.advectDensityStandard(true);
    b.advectDensity(true);
    EXPECT_EQ(a.density, b.density);
}

TEST(StandardLimiter, CorrectionIsHalfTheVelocityTimesTheLiteralOne) {
    // One row of density 0, 1, 3, 6, 10, ... moving right at speed a: the
    // flux through a face is a * upwind + 0.5 * a * (1 - a dt / h) * minmod.
    const int N = 8;
    SmokeSolver s(N, 1.0, 0.5, 0.0, 1.5, 0.01, test::blank(N), test::blank(N));
    const double a = 2.0;
    for (int j = 0; j <= N + 1; ++j)
        for (int i = 0; i <= N + 1; ++i) cell(s.density, N, i, j) = 0.5 * i * (i + 1);
    std::fill(s.u.begin(), s.u.end(), a);
    std::fill(s.v.begin(), s.v.end(), 0.0);
    s.advectDensityStandard(false);
    const double h = 1.0 / N, courant = a * s.dt / h;
    auto flux = [&](int i) {  // through the face between cells i and i + 1
        const double m = SmokeSolver::minmod(i + 2.0, i + 1.0, i + 0.0);
        return a * 0.5 * i * (i + 1) + 0.5 * a * (1.0 - courant) * m;
    };
    for (int i = 2; i <= N - 1; ++i)
        EXPECT_NEAR(cell(s.density, N, i, 4), 0.5 * i * (i + 1) - (flux(i) - flux(i - 1)) * s.dt / h, 1e-12) << i;
}

}  // namespace
}  // namespace nebrix
