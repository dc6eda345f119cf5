// The flow-driven sharp mode: the flow carries the smoke to a target that
// stands apart from it and the shape is formed about the arrival step; the
// mass is kept, the outer layer untouched but for the smoke a source puts
// there, which moves in; vf = 0 drives nothing; and a
// run's bits do not depend on threads or on a save and restore midway.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::cell;

// A disc in the lower left quarter and a bar in the upper right one: the
// smoke must travel to get there.
RawImage discImage(int N) {
    return test::makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N - 0.2, y = (r + 0.5) / N - 0.8;
        return x * x + y * y <= 0.01 ? 204 : 0;
    });
}
RawImage farBarImage(int N) {
    return test::makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N, y = (r + 0.5) / N;
        return x >= 0.6 && x <= 0.85 && y >= 0.15 && y <= 0.4 ? 204 : 0;
    });
}

SolverOptions arriveOptions(long long arrive) {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.limiter = LimiterMode::Standard;
    o.arrive = arrive;
    return o;
}

double l1(SmokeSolver& s) {
    const int N = s.N;
    double diff = 0.0, total = 0.0;
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) {
            diff += std::fabs(cell(s.density, N, i, j) - cell(s.target, N, i, j));
            total += cell(s.target, N, i, j);
        }
    return diff / total;
}

double interiorMass(const SmokeSolver& s) {
    double m = 0.0;
    for (int j = 1; j <= s.N; ++j)
        for (int i = 1; i <= s.N; ++i) m += s.density[CellGrid::at(s.N, i, j)];
    return m;
}

SmokeSolver farScene(int N, double vf) { return SmokeSolver(N, vf, 0.8, 0.05, 1.5, 0.001, discImage(N), farBarImage(N)); }

// Records the first step with l1 <= limit while running `steps` steps.
long long firstAtOrBelow(SmokeSolver& s, long long steps, double limit, std::vector<double>* curve = nullptr) {
    long long first = -1;
    for (long long k = 1; k <= steps; ++k) {
        s.step(false);
        const double d = l1(s);
        if (curve) curve->push_back(d);
        if (first < 0 && d <= limit) first = k;
    }
    return first;
}

TEST(FlowArrival, CarriesTheSmokeThereAndFormsTheShapeAboutTheArrival) {
    const int N = 64;
    const long long T = 400;
    SmokeSolver s = farScene(N, 3.0);
    s.setOptions(arriveOptions(T));
    const double mass0 = interiorMass(s);
    const std::vector<double> outer = s.density;
    std::vector<double> curve;
    const long long arrived = firstAtOrBelow(s, T + 200, 0.1, &curve);
    EXPECT_GT(curve[T / 3], 1.5) << "formed in place long before the arrival, not carried";
    ASSERT_GT(arrived, 0);
    EXPECT_NEAR(static_cast<double>(arrived), static_cast<double>(T), 0.2 * T);
    EXPECT_LT(curve.back(), 0.05);
    EXPECT_NEAR(interiorMass(s), mass0, 1e-9 * mass0);
    for (double d : s.density) ASSERT_TRUE(std::isfinite(d) && d >= 0.0);
    for (int k = 1; k <= N; ++k)
        for (auto [i, j] : {std::pair{1, k}, std::pair{N, k}, std::pair{k, 1}, std::pair{k, N}})
            EXPECT_EQ(s.density[CellGrid::at(N, i, j)], outer[CellGrid::at(N, i, j)]);
    // The flow, not the gathering, carried most of it.
    const SharpReport& r = s.sharpReport();
    EXPECT_GT(r.flowMoved, r.gatheringMoved);
}

// A source that touches every edge, as a resampled or blurred picture does:
// its smoke in the outermost layer of the interior moves with the rest, and
// leaves no line at any edge.
TEST(FlowArrival, SmokeAtTheEdgesMovesLikeAnyOther) {
    const int N = 24;
    // A frame along all four edges, brightest in the corners; a centred square.
    const RawImage edges = test::makeImage(N, [N](int r, int m) {
        const int fromEdge = std::min(std::min(r, m), std::min(N - 1 - r, N - 1 - m));
        return fromEdge == 0 ? ((r == 0 || r == N - 1) && (m == 0 || m == N - 1) ? 255 : 180) : fromEdge == 1 ? 60 : 0;
    });
    const RawImage square = test::makeImage(N, [N](int r, int m) {
        return r >= N / 3 && r < 2 * N / 3 && m >= N / 3 && m < 2 * N / 3 ? 200 : 0;
    });
    SmokeSolver s(N, 3.0, 0.8, 0.05, 1.5, 0.001, edges, square);
    s.setOptions(arriveOptions(1000));
    const double mass0 = interiorMass(s);
    ASSERT_GT(cell(s.density, N, 1, 1), 0.0);
    for (int k = 0; k < 2000; ++k) s.step(false);
    EXPECT_NEAR(interiorMass(s), mass0, 1e-9 * mass0);
    const char* names[] = {"left", "right", "bottom", "top"};
    for (int side = 0; side < 4; ++side) {
        double layer = 0.0;
        for (int k = 1; k <= N; ++k) {
            const int i = side == 0 ? 1 : side == 1 ? N : k, j = side == 2 ? 1 : side == 3 ? N : k;
            layer += cell(s.density, N, i, j);
        }
        EXPECT_LE(layer, 1e-3 * mass0) << names[side];
    }
    EXPECT_LT(l1(s), 0.1);
}

TEST(FlowArrival, WithoutTheDrivingForceNothingTravels) {
    const int N = 64;
    SmokeSolver flowing = farScene(N, 3.0), still = farScene(N, 0.0);
    flowing.setOptions(arriveOptions(400));
    still.setOptions(arriveOptions(400));
    for (int k = 0; k < 240; ++k) {
        flowing.step(false);
        still.step(false);
    }
    EXPECT_GT(l1(still), 1.25 * l1(flowing));
    EXPECT_EQ(still.sharpReport().flowMoved, 0.0);
}

// N = 64 so that the potential's finest levels are shared among threads
// too; the uneven splits put the edges between shares of rows anywhere, and
// three threads take many small shares.
TEST(FlowArrival, ThreadsAndASaveMidwayChangeNoBit) {
    const int N = 64;
    SmokeSolver one = farScene(N, 3.0);
    one.setOptions(arriveOptions(150));
    const std::initializer_list<test::ThreadSplit> splits = {{2, 0.0}, {2, 0.23}, {2, 0.81}, {3, 0.0}};
    std::vector<SmokeSolver> shared = test::copiesOnThreads(one, splits);
    for (int k = 0; k < 120; ++k) {
        one.step(false);
        for (SmokeSolver& s : shared) s.step(false);
    }
    // The plan is past the gathering's start at 0.6 T here, so the saved
    // record holds a running controller and a running gathering.
    const SolverState midway = one.saveState();
    ASSERT_FALSE(midway.arrival.empty());
    SmokeSolver resumed = farScene(N, 3.0);
    resumed.setOptions(arriveOptions(150));
    resumed.restoreState(midway);
    for (int k = 0; k < 80; ++k) {
        one.step(false);
        for (SmokeSolver& s : shared) s.step(false);
        resumed.step(false);
    }
    ASSERT_GT(one.sharpReport().gatheringMoved, 0.0);
    for (std::size_t k = 0; k < shared.size(); ++k) {
        SCOPED_TRACE(testing::Message() << splits.begin()[k].threads << " threads, split " << splits.begin()[k].firstShare);
        EXPECT_EQ(one.density, shared[k].density);
        EXPECT_EQ(one.u, shared[k].u);
        EXPECT_EQ(one.v, shared[k].v);
        EXPECT_EQ(one.sharpReport().flowMoved, shared[k].sharpReport().flowMoved);
        EXPECT_EQ(one.sharpReport().gatheringMoved, shared[k].sharpReport().gatheringMoved);
        EXPECT_EQ(one.saveState().arrival, shared[k].saveState().arrival);
    }
    EXPECT_EQ(one.density, resumed.density);
    EXPECT_EQ(one.v, resumed.v);
    EXPECT_EQ(one.sharpReport().flowMoved, resumed.sharpReport().flowMoved);
    EXPECT_EQ(one.arrivalClock(), 200);
}

TEST(FlowArrival, ABrokenRecordIsRefusedAndLeavesTheSolverAsItWas) {
    SmokeSolver s = farScene(24, 3.0);
    s.setOptions(arriveOptions(50));
    for (int k = 0; k < 10; ++k) s.step(false);
    SolverState state = s.saveState();
    const std::vector<double> before = s.density;
    for (auto spoil : {+[](std::vector<double>& r) { r.pop_back(); }, +[](std::vector<double>& r) { r[0] = 7.0; },
                       +[](std::vector<double>& r) { r[4] = std::nan(""); },
                       +[](std::vector<double>& r) { r[2] = -3.0; }}) {
        SolverState bad = state;
        spoil(bad.arrival);
        EXPECT_THROW(s.restoreState(bad), std::invalid_argument);
        EXPECT_EQ(s.density, before);
        EXPECT_EQ(s.arrivalClock(), 10);
    }
}

TEST(FlowArrival, ASwitchRestartsThePlanForTheNextTarget) {
    const int N = 64;
    SmokeSolver s = farScene(N, 3.0);
    s.setOptions(arriveOptions(300));
    for (int k = 0; k < 360; ++k) s.step(false);
    EXPECT_LT(l1(s), 0.1);
    s.setTarget(discImage(N));
    s.setArrival(600);
    EXPECT_EQ(s.arrivalClock(), 0);
    EXPECT_GT(l1(s), 1.5);
    const long long back = firstAtOrBelow(s, 750, 0.1);
    ASSERT_GT(back, 0);
    EXPECT_NEAR(static_cast<double>(back), 600.0, 90.0);
}

// A ring to a five-pointed star, the bundled demo's shapes: the flow pushes
// the ring's smoke outward into the points and inward to the middle at once,
// which is where a short arrival used to empty cells below zero.
RawImage ringImage(int N) {
    return test::makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N - 0.5, y = (r + 0.5) / N - 0.5;
        const double d = std::sqrt(x * x + y * y);
        return d >= 0.25 && d <= 0.33 ? 230 : 0;
    });
}
RawImage starImage(int N) {
    return test::makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N - 0.5, y = (r + 0.5) / N - 0.5;
        const double d = std::sqrt(x * x + y * y), a = std::atan2(y, x);
        // The radius swings between 0.16 and 0.4 five times round.
        const double edge = 0.28 + 0.12 * std::cos(5.0 * a);
        return d <= edge ? 230 : 0;
    });
}

// Smoke is never negative, in the flow-driven mode as in the sharp one:
// short arrivals (the flow at its strongest) on both grids and time steps,
// the plain sharp mode beside them. The mass stays, so no cell was clipped.
TEST(FlowArrival, NoDensityGoesBelowZeroOnShortArrivals) {
    struct Case {
        int N;
        long long arrive;
        double dt;
        int steps;
    };
    const Case cases[] = {
        {64, 30, 0.001, 60},     {64, 60, 0.001, 90},     {64, 300, 0.001, 120},
        {128, 300, 0.0005, 90},  {128, 100, 0.0005, 90},  {32, 10, 0.002, 40},
        {64, 0, 0.001, 120},  // the sharp mode without an arrival
    };
    for (const Case& c : cases) {
        SmokeSolver s(c.N, 3.0, 0.8, 0.05, c.N >= 128 ? 2.0 : 1.5, c.dt, ringImage(c.N), starImage(c.N));
        SolverOptions o = arriveOptions(c.arrive);
        s.setOptions(o);
        const double mass0 = interiorMass(s);
        double lowest = 0.0;
        int at = -1;
        for (int k = 1; k <= c.steps; ++k) {
            s.step(false);
            for (double d : s.density)
                if (!(d >= lowest)) {
                    lowest = d;
                    at = k;
                }
        }
        EXPECT_GE(lowest, 0.0) << "N " << c.N << ", arrive " << c.arrive << ", dt " << c.dt << ": at step " << at;
        EXPECT_NEAR(interiorMass(s), mass0, 1e-9 * mass0) << "N " << c.N << ", arrive " << c.arrive;
    }
}

// Where cells would have sent out more than they held, each one's sends are
// scaled by a factor of its own: the bits still do not depend on how the
// rows were shared among threads.
TEST(FlowArrival, KeepingCellsAboveZeroChangesNoBitBetweenThreads) {
    const int N = 64;
    SmokeSolver one(N, 3.0, 0.8, 0.05, 1.5, 0.001, ringImage(N), starImage(N));
    one.setOptions(arriveOptions(30));
    const std::initializer_list<test::ThreadSplit> splits = {{2, 0.0}, {2, 0.37}, {3, 0.0}};
    std::vector<SmokeSolver> shared = test::copiesOnThreads(one, splits);
    for (int k = 0; k < 40; ++k) {
        one.step(false);
        for (SmokeSolver& s : shared) s.step(false);
    }
    for (std::size_t k = 0; k < shared.size(); ++k) {
        SCOPED_TRACE(testing::Message() << splits.begin()[k].threads << " threads, split " << splits.begin()[k].firstShare);
        EXPECT_EQ(one.density, shared[k].density);
        EXPECT_EQ(one.sharpReport().flowMoved, shared[k].sharpReport().flowMoved);
    }
}

TEST(FlowArrival, TinyGridsAndOptionsWithoutTheSharpGatheringStayFinite) {
    for (int N = 0; N <= 6; ++N) {
        SmokeSolver s(N, 3.0, 0.8, 0.5, 1.5, 0.001, test::blobImage(N), test::barImage(N));
        s.setOptions(arriveOptions(5));
        for (int k = 0; k < 12; ++k) s.step(false);
        for (double d : s.density) EXPECT_TRUE(std::isfinite(d) && d >= 0.0) << "N " << N;
    }
    // arrive alone does not make a step flow-driven: with the literal
    // gathering the step stays the literal one.
    SolverOptions o;
    o.arrive = 100;
    EXPECT_FALSE(o.flowDriven());
    EXPECT_TRUE(o.literal());
}

}  // namespace
}  // namespace nebrix
