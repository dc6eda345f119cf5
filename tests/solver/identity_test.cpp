// The fast solver against the plain one in src/solver/reference: the same
// doubles, bit for bit, in every array a stage writes, whole steps and single
// stages, on one thread and on two.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_builds.hpp"
#include "nebrix/reference/plain_solver.hpp"
#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

using reference::PlainSmokeSolver;
using Field = std::vector<double>;

// The arrays whose contents the stages define. The scratch arrays are left
// out: no stage relies on what another left there, and the fast solver is free
// to buffer differently.
struct Compared {
    const char* name;
    Field SmokeSolver::*fast;
    Field PlainSmokeSolver::*plain;
    int rowExtra;  // row length is N + rowExtra
};
const Compared kCompared[] = {
    {"u", &SmokeSolver::u, &PlainSmokeSolver::u, 3},
    {"v", &SmokeSolver::v, &PlainSmokeSolver::v, 2},
    {"density", &SmokeSolver::density, &PlainSmokeSolver::density, 2},
    {"pressure", &SmokeSolver::pressure, &PlainSmokeSolver::pressure, 2},
    {"divergence", &SmokeSolver::divergence, &PlainSmokeSolver::divergence, 2},
    {"cellU", &SmokeSolver::cellU, &PlainSmokeSolver::cellU, 2},
    {"cellV", &SmokeSolver::cellV, &PlainSmokeSolver::cellV, 2},
    {"target", &SmokeSolver::target, &PlainSmokeSolver::target, 2},
    {"blurredDensity", &SmokeSolver::blurredDensity, &PlainSmokeSolver::blurredDensity, 2},
    {"blurredTarget", &SmokeSolver::blurredTarget, &PlainSmokeSolver::blurredTarget, 2},
    {"kernel", &SmokeSolver::kernel, &PlainSmokeSolver::kernel, 0},
};

std::uint64_t bitsOf(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Bit patterns, not values: +0 and -0 differ. Any NaN matches any NaN, though:
// which operand's NaN an operation passes on, and its sign, are left to the
// compiler, which commutes additions and multiplications freely; the fast
// solver's selections also pass on a different NaN than the plain branches.
bool same(double a, double b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

::testing::AssertionResult sameBits(const Compared& c, const Field& fast, const Field& plain, int N) {
    if (fast.size() != plain.size())
        return ::testing::AssertionFailure()
               << c.name << ": " << fast.size() << " values against " << plain.size();
    std::size_t mismatches = 0, first = 0;
    for (std::size_t k = 0; k < fast.size(); ++k)
        if (!same(fast[k], plain[k]) && mismatches++ == 0) first = k;
    if (mismatches == 0) return ::testing::AssertionSuccess();
    const std::size_t row = c.rowExtra == 0 ? fast.size() : static_cast<std::size_t>(N + c.rowExtra);
    return ::testing::AssertionFailure()
           << c.name << ": " << mismatches << " of " << fast.size() << " differ, first at (i "
           << first % row << ", j " << first / row << "): fast " << std::hexfloat << fast[first]
           << ", plain " << plain[first];
}

void expectSameState(const SmokeSolver& fast, const PlainSmokeSolver& plain, const std::string& when) {
    for (const Compared& c : kCompared)
        EXPECT_TRUE(sameBits(c, fast.*c.fast, plain.*c.plain, fast.N)) << when;
}

RawImage randomImage(int N, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    RawImage image(static_cast<std::size_t>(N) * N);
    for (double& b : image) b = byte(gen);
    return image;
}

// Random values with the awkward ones mixed in: exact zeros of both signs
// (the upwind fluxes and the limiter branch on them) and runs of equal values
// (zero differences and ties in the limiter).
void scramble(Field& field, std::mt19937& gen, double low, double high) {
    std::uniform_real_distribution<double> value(low, high);
    std::uniform_int_distribution<int> kind(0, 19);
    double previous = 0.0;
    for (double& x : field) {
        const int k = kind(gen);
        if (k == 0) x = 0.0;
        else if (k == 1 && low < 0.0) x = -0.0;
        else if (k <= 4) x = previous;
        else x = value(gen);
        previous = x;
    }
}

// Both solvers get the same arbitrary flow and density, as if from some
// earlier step; blurredTarget stays positive, as every division by it needs.
void scrambleState(SmokeSolver& fast, PlainSmokeSolver& plain, unsigned seed, double speed) {
    std::mt19937 gen(seed);
    scramble(fast.u, gen, -speed, speed);
    scramble(fast.v, gen, -speed, speed);
    scramble(fast.density, gen, 0.0, 2.0);
    scramble(fast.blurredDensity, gen, 0.5, 2.5);
    scramble(fast.blurredTarget, gen, 0.5, 2.5);
    plain.u = fast.u;
    plain.v = fast.v;
    plain.density = fast.density;
    plain.blurredDensity = fast.blurredDensity;
    plain.blurredTarget = fast.blurredTarget;
}

// ---------------------------------------------------------------------------
// Whole steps.

enum class Input { Pictures, RandomImages, RandomFlow, EmptySource };

const char* inputName(Input input) {
    switch (input) {
        case Input::Pictures: return "pictures";
        case Input::RandomImages: return "random_images";
        case Input::RandomFlow: return "random_flow";
        case Input::EmptySource: return "empty_source";
    }
    return "?";
}

struct StepCase {
    int N;
    double sigma;
    bool firstOrder;
    Input input;
    int steps;  // compared after 1, 10 and 100 steps, as far as this goes
};

std::string caseName(const StepCase& c) {
    std::ostringstream name;
    name << "N" << c.N << "_sigma" << c.sigma << (c.firstOrder ? "_first_order_" : "_limited_")
         << inputName(c.input) << "_" << c.steps << "_steps";
    std::string s = name.str();
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

void PrintTo(const StepCase& c, std::ostream* os) { *os << caseName(c); }

std::vector<StepCase> stepCases() {
    std::vector<StepCase> cases;
    const Input inputs[] = {Input::Pictures, Input::RandomImages, Input::RandomFlow, Input::EmptySource};

    // Every combination on the tiny grids, where the ring, the update ranges
    // and the empty ranges meet; 5.0 is wider than every one of them.
    for (int N = 0; N <= 4; ++N)
        for (double sigma : {0.0, 0.2, 1.0, 1.5, 5.0})
            for (bool firstOrder : {false, true})
                for (Input input : inputs) cases.push_back({N, sigma, firstOrder, input, 100});

    // Larger grids, odd and even, around powers of two, with the blur width,
    // the flux mode and the input rotating through their values.
    const int sizes[] = {5,  6,  7,  8,  9,  10,  11,  13,  16,  17,  24,  31,  32,  33,  47, 48,
                         63, 64, 65, 96, 100, 127, 128, 129, 160, 199, 200, 255, 256, 257, 300};
    const double sigmas[] = {1.5, 0.2, 1.0, 0.0, 2.5};
    int turn = 0;
    for (int N : sizes) {
        const int steps = N <= 65 ? 100 : 10;
        for (bool firstOrder : {false, true}) {
            double sigma = sigmas[turn % 5];
            if (N <= 17 && turn % 7 == 3) sigma = N;  // wider than the grid
            cases.push_back({N, sigma, firstOrder, inputs[turn % 3], steps});
            ++turn;
        }
    }
    return cases;
}

class StepIdentity : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepIdentity, SameBitsAsPlainOnOneAndTwoThreads) {
    const StepCase& c = GetParam();
    const int N = c.N;
    const double vf = 2.0, vd = 0.5, vg = 0.05, dt = 0.002;
    RawImage source, target;
    switch (c.input) {
        case Input::Pictures:
            source = blobImage(N);
            target = barImage(N);
            break;
        case Input::RandomImages:
        case Input::RandomFlow:
            source = randomImage(N, 17u * N + 1);
            target = randomImage(N, 31u * N + 2);
            break;
        case Input::EmptySource:
            source = blank(N);
            target = barImage(N);
            break;
    }

    PlainSmokeSolver plain(N, vf, vd, vg, c.sigma, dt, source, target);
    SmokeSolver one(N, vf, vd, vg, c.sigma, dt, source, target);
    SmokeSolver two(N, vf, vd, vg, c.sigma, dt, source, target);
    two.setThreads(2);
    if (c.input == Input::RandomFlow) {
        scrambleState(one, plain, 7u * N + 5, 1.0);
        scrambleState(two, plain, 7u * N + 5, 1.0);
    }
    expectSameState(one, plain, "after construction, one thread");
    expectSameState(two, plain, "after construction, two threads");

    for (int n = 1; n <= c.steps; ++n) {
        plain.step(c.firstOrder);
        one.step(c.firstOrder);
        two.step(c.firstOrder);
        if (n == 1 || n == 10 || n == 100 || n == c.steps) {
            expectSameState(one, plain, "after step " + std::to_string(n) + ", one thread");
            expectSameState(two, plain, "after step " + std::to_string(n) + ", two threads");
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Solver, StepIdentity, ::testing::ValuesIn(stepCases()),
                         [](const ::testing::TestParamInfo<StepCase>& info) {
                             return caseName(info.param);
                         });

// ---------------------------------------------------------------------------
// Single stages from an arbitrary state, so a difference names its stage.

struct Stage {
    const char* name;
    void (*fast)(SmokeSolver&, bool firstOrder);
    void (*plain)(PlainSmokeSolver&, bool firstOrder);
    bool blurs = false;       // the kernel width matters
    bool advects = false;     // the flux mode and the flow's speed matter
};

const Stage kStages[] = {
    {"blur_density", [](SmokeSolver& s, bool) { s.blur(false); },
     [](PlainSmokeSolver& s, bool) { s.blur(false); }, true},
    {"blur_target", [](SmokeSolver& s, bool) { s.blur(true); },
     [](PlainSmokeSolver& s, bool) { s.blur(true); }, true},
    {"driving_force", [](SmokeSolver& s, bool) { s.applyDrivingForce(); },
     [](PlainSmokeSolver& s, bool) { s.applyDrivingForce(); }},
    {"attenuation", [](SmokeSolver& s, bool) { s.attenuateMomentum(); },
     [](PlainSmokeSolver& s, bool) { s.attenuateMomentum(); }},
    {"velocity_advection", [](SmokeSolver& s, bool f) { s.advectVelocity(f); },
     [](PlainSmokeSolver& s, bool f) { s.advectVelocity(f); }, false, true},
    {"projection", [](SmokeSolver& s, bool) { s.project(); },
     [](PlainSmokeSolver& s, bool) { s.project(); }},
    {"density_advection", [](SmokeSolver& s, bool f) { s.advectDensity(f); },
     [](PlainSmokeSolver& s, bool f) { s.advectDensity(f); }, false, true},
    {"gathering", [](SmokeSolver& s, bool) { s.applyGathering(); },
     [](PlainSmokeSolver& s, bool) { s.applyGathering(); }},
};

std::vector<std::pair<Stage, int>> stagesOnEveryBuild() {
    std::vector<std::pair<Stage, int>> cases;
    for (int build = 0; build < rowKernelBuilds(); ++build)
        for (const Stage& stage : kStages) cases.push_back({stage, build});
    return cases;
}

class StageIdentity : public ::testing::TestWithParam<std::pair<Stage, int>> {};

TEST_P(StageIdentity, SameBitsAsPlainFromAnArbitraryState) {
    const Stage& stage = GetParam().first;
    const UseKernelBuild build(GetParam().second);
    // Sizes around every vector width, so rows end in each kind of remainder.
    for (int N : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 32, 33, 64, 101, 130})
        for (double sigma : stage.blurs ? std::vector<double>{0.2, 1.5, 12.0} : std::vector<double>{1.5})
            for (bool firstOrder : stage.advects ? std::vector<bool>{false, true} : std::vector<bool>{false})
                for (int threads : {1, 2})
                    // Speeds past h/dt flip the sign of the limited correction.
                    for (double speed : stage.advects ? std::vector<double>{1.0, 400.0} : std::vector<double>{1.0}) {
                        const RawImage source = randomImage(N, 3u * N + 1), target = randomImage(N, 5u * N + 2);
                        PlainSmokeSolver plain(N, 1.5, 0.7, 0.3, sigma, 0.004, source, target);
                        SmokeSolver fast(N, 1.5, 0.7, 0.3, sigma, 0.004, source, target);
                        fast.setThreads(threads);
                        scrambleState(fast, plain, 11u * N + threads, speed);
                        stage.fast(fast, firstOrder);
                        stage.plain(plain, firstOrder);
                        std::ostringstream when;
                        when << stage.name << " (" << rowKernels().name << "), N " << N << ", sigma "
                             << sigma << (firstOrder ? ", first order" : ", limited") << ", speed "
                             << speed << ", threads " << threads;
                        expectSameState(fast, plain, when.str());
                        if (HasFailure()) return;
                    }
}

INSTANTIATE_TEST_SUITE_P(Solver, StageIdentity, ::testing::ValuesIn(stagesOnEveryBuild()),
                         [](const ::testing::TestParamInfo<std::pair<Stage, int>>& info) {
                             return std::string(info.param.first.name) + "_" + kernelBuildName(info.param.second);
                         });

TEST(KernelBuilds, EveryBuildRunsWholeStepsLikeThePlainSolver) {
    for (int b = 0; b < rowKernelBuilds(); ++b) {
        const UseKernelBuild build(b);
        for (int N : {5, 14, 37, 70})
            for (bool firstOrder : {false, true}) {
                PlainSmokeSolver plain(N, 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
                SmokeSolver fast(N, 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
                for (int n = 0; n < 30; ++n) {
                    plain.step(firstOrder);
                    fast.step(firstOrder);
                }
                expectSameState(fast, plain, std::string(rowKernels().name) + ", N " + std::to_string(N));
            }
    }
}

// The thread count may change between steps without changing the run.
TEST(ThreadIdentity, SwitchingThreadsMidRunKeepsTheBits) {
    const int N = 45;
    PlainSmokeSolver plain(N, 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
    SmokeSolver fast(N, 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
    for (int n = 0; n < 12; ++n) {
        fast.setThreads(1 + n % 3);
        fast.step(false);
        plain.step(false);
    }
    expectSameState(fast, plain, "after 12 steps on 1, 2 and 3 threads in turn");
}

// Many threads on small grids: shares of a row or two, whose rows the shares
// beside them read while they write theirs back in place.
TEST(ThreadIdentity, SharesOfARowOrTwoKeepTheBits) {
    for (int N : {3, 9, 20, 33})
        for (int threads : {4, 7, 16}) {
            const RawImage source = randomImage(N, 11u * N + 3), target = randomImage(N, 13u * N + 4);
            PlainSmokeSolver plain(N, 2.0, 0.5, 0.05, 1.5, 0.002, source, target);
            SmokeSolver fast(N, 2.0, 0.5, 0.05, 1.5, 0.002, source, target);
            scrambleState(fast, plain, 3u * N + 1, 1.0);
            fast.setThreads(threads);
            for (int n = 0; n < 10; ++n) {
                fast.step(n % 2 == 1);
                plain.step(n % 2 == 1);
            }
            expectSameState(fast, plain,
                            "N " + std::to_string(N) + ", " + std::to_string(threads) + " threads, 10 steps");
        }
}

// Three steps on two threads from a random state, split as `split` sets it,
// against the plain solver; seed makes the pictures and the state differ per case.
template <class Split>
void expectTwoThreadsMatchPlain(int N, unsigned seed, Split&& split, const std::string& what) {
    const RawImage source = randomImage(N, seed), target = randomImage(N, seed + 2u * N + 1);
    PlainSmokeSolver plain(N, 2.0, 0.5, 0.05, 1.5, 0.002, source, target);
    SmokeSolver fast(N, 2.0, 0.5, 0.05, 1.5, 0.002, source, target);
    scrambleState(fast, plain, seed + 5u, 1.0);
    fast.setThreads(2);
    split(fast);
    for (int n = 0; n < 3; ++n) {
        fast.step(n == 1);
        plain.step(n == 1);
    }
    expectSameState(fast, plain, "N " + std::to_string(N) + ", " + what);
}

// Two threads split the pressure sweeps as their speeds suggest; every split
// gives the same bits, on grids where the sweeps of one thread overlap the
// other's diagonals and where they do not.
TEST(ThreadIdentity, EverySplitOfTheSweepsKeepsTheBits) {
    for (int N : {2, 7, 30})
        for (int split = 1; split <= 19; ++split)
            expectTwoThreadsMatchPlain(
                N, 17u * N + 5, [&](SmokeSolver& s) { s.setSweepSplit(split); },
                "first thread " + std::to_string(split) + " sweeps");
}

// Two threads split the rows of every stage as their speeds suggest; the
// split moves the boundary between the walks' held rows and the blur's shared
// rows, and no split changes a bit, down to a thread with no row at all.
TEST(ThreadIdentity, EverySplitOfTheRowsKeepsTheBits) {
    for (int N : {1, 7, 30})
        for (double fraction : {0.1, 0.23, 0.5, 0.61, 0.9})
            expectTwoThreadsMatchPlain(
                N, 23u * N + 7, [&](SmokeSolver& s) { s.setRowSplit(fraction); },
                "first thread " + std::to_string(fraction) + " of the rows");
}

}  // namespace
}  // namespace nebrix::test
