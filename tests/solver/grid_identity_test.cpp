// Grids of any width and height: the fast solver against the plain one, bit
// for bit, on sizes where the rows or the columns run out first, on one and
// two threads and on every kernel build; a square grid asked for by its
// width and height runs to the bits of the same N.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_builds.hpp"
#include "nebrix/core/limits.hpp"
#include "nebrix/reference/plain_solver.hpp"
#include "solver_fixture.hpp"

namespace nebrix::test {
namespace {

using reference::PlainSmokeSolver;
using Field = std::vector<double>;

struct Compared {
    const char* name;
    Field SmokeSolver::*fast;
    Field PlainSmokeSolver::*plain;
    int rowExtra;  // row length is W + rowExtra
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
};

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

::testing::AssertionResult sameBits(const Compared& c, const Field& fast, const Field& plain, int W) {
    if (fast.size() != plain.size())
        return ::testing::AssertionFailure() << c.name << ": " << fast.size() << " values against " << plain.size();
    std::size_t mismatches = 0, first = 0;
    for (std::size_t k = 0; k < fast.size(); ++k)
        if (!same(fast[k], plain[k]) && mismatches++ == 0) first = k;
    if (mismatches == 0) return ::testing::AssertionSuccess();
    const auto row = static_cast<std::size_t>(W + c.rowExtra);
    return ::testing::AssertionFailure() << c.name << ": " << mismatches << " of " << fast.size()
                                         << " differ, first at (i " << first % row << ", j " << first / row
                                         << "): fast " << std::hexfloat << fast[first] << ", plain " << plain[first];
}

void expectSameState(const SmokeSolver& fast, const PlainSmokeSolver& plain, const std::string& when) {
    for (const Compared& c : kCompared) EXPECT_TRUE(sameBits(c, fast.*c.fast, plain.*c.plain, fast.width())) << when;
}

RawImage randomImage(GridSize g, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    RawImage image(static_cast<std::size_t>(g.cells()));
    for (double& b : image) b = byte(gen);
    return image;
}

// Arbitrary values with exact zeros and runs of equal ones mixed in, as the
// limiter and the upwind choice branch on them.
void scramble(Field& field, std::mt19937& gen, double low, double high) {
    std::uniform_real_distribution<double> value(low, high);
    std::uniform_int_distribution<int> kind(0, 19);
    double previous = 0.0;
    for (double& x : field) {
        const int k = kind(gen);
        if (k == 0) x = 0.0;
        else if (k <= 3) x = previous;
        else x = value(gen);
        previous = x;
    }
}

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

std::string sizeName(GridSize g) { return std::to_string(g.width) + "x" + std::to_string(g.height); }

// One and seven cells either way, the update ranges empty along one axis only,
// odd and even sides, and wide and tall grids past the vector widths and the
// pressure's blocks of eight diagonals.
const GridSize kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {9, 1}, {2, 9}, {5, 3}, {3, 5}, {4, 6},
                           {16, 9}, {9, 16}, {17, 10}, {10, 17}, {40, 3}, {3, 40}, {64, 36}, {36, 64}};

// Whole steps from pictures and from an arbitrary flow, with blurs narrower
// and wider than a side, both flux modes, one and two threads.
TEST(GridIdentity, WholeStepsMatchThePlainSolverOnEverySize) {
    int turn = 0;
    for (GridSize g : kSizes)
        for (bool randomFlow : {false, true}) {
            const double sigma = (turn % 3 == 0) ? 1.5 : (turn % 3 == 1 ? 0.2 : 6.0);
            const bool firstOrder = turn % 2 == 1;
            ++turn;
            const RawImage source = randomFlow ? randomImage(g, 7u * g.width + g.height) : blobImage(g);
            const RawImage target = randomFlow ? randomImage(g, 5u * g.height + 1) : barImage(g);
            PlainSmokeSolver plain(g, 2.0, 0.5, 0.05, sigma, 0.002, source, target);
            SmokeSolver one(g, 2.0, 0.5, 0.05, sigma, 0.002, source, target);
            SmokeSolver two(g, 2.0, 0.5, 0.05, sigma, 0.002, source, target);
            two.setThreads(2);
            if (randomFlow) {
                scrambleState(one, plain, 3u * g.width + 11u * g.height, 1.0);
                scrambleState(two, plain, 3u * g.width + 11u * g.height, 1.0);
            }
            const std::string what = sizeName(g) + ", sigma " + std::to_string(sigma) +
                                     (firstOrder ? ", first order" : ", limited") + (randomFlow ? ", flow" : "");
            expectSameState(one, plain, what + ", construction");
            for (int n = 1; n <= 12; ++n) {
                plain.step(firstOrder);
                one.step(firstOrder);
                two.step(firstOrder);
            }
            expectSameState(one, plain, what + ", 12 steps, one thread");
            expectSameState(two, plain, what + ", 12 steps, two threads");
            if (HasFailure()) return;
        }
}

// Stage by stage from an arbitrary state on every kernel build, so that a
// difference names its stage and the build.
TEST(GridIdentity, EachStageMatchesOnEveryKernelBuild) {
    struct Stage {
        const char* name;
        void (*fast)(SmokeSolver&, bool);
        void (*plain)(PlainSmokeSolver&, bool);
    };
    const Stage stages[] = {
        {"blur", [](SmokeSolver& s, bool) { s.blur(false); }, [](PlainSmokeSolver& s, bool) { s.blur(false); }},
        {"driving force", [](SmokeSolver& s, bool) { s.applyDrivingForce(); },
         [](PlainSmokeSolver& s, bool) { s.applyDrivingForce(); }},
        {"attenuation", [](SmokeSolver& s, bool) { s.attenuateMomentum(); },
         [](PlainSmokeSolver& s, bool) { s.attenuateMomentum(); }},
        {"velocity advection", [](SmokeSolver& s, bool f) { s.advectVelocity(f); },
         [](PlainSmokeSolver& s, bool f) { s.advectVelocity(f); }},
        {"projection", [](SmokeSolver& s, bool) { s.project(); }, [](PlainSmokeSolver& s, bool) { s.project(); }},
        {"density advection", [](SmokeSolver& s, bool f) { s.advectDensity(f); },
         [](PlainSmokeSolver& s, bool f) { s.advectDensity(f); }},
        {"gathering", [](SmokeSolver& s, bool) { s.applyGathering(); },
         [](PlainSmokeSolver& s, bool) { s.applyGathering(); }},
    };
    for (int build = 0; build < rowKernelBuilds(); ++build) {
        const UseKernelBuild use(build);
        for (const Stage& stage : stages)
            for (GridSize g : kSizes)
                for (int threads : {1, 2})
                    for (double speed : {1.0, 400.0}) {
                        const RawImage source = randomImage(g, 3u * g.width + 1), target = randomImage(g, 5u * g.height);
                        PlainSmokeSolver plain(g, 1.5, 0.7, 0.3, 1.5, 0.004, source, target);
                        SmokeSolver fast(g, 1.5, 0.7, 0.3, 1.5, 0.004, source, target);
                        fast.setThreads(threads);
                        scrambleState(fast, plain, 13u * g.width + 7u * g.height + threads, speed);
                        const bool firstOrder = speed > 1.0 && threads == 2;
                        stage.fast(fast, firstOrder);
                        stage.plain(plain, firstOrder);
                        std::ostringstream when;
                        when << stage.name << " (" << rowKernels().name << "), " << sizeName(g) << ", threads "
                             << threads << ", speed " << speed;
                        expectSameState(fast, plain, when.str());
                        if (HasFailure()) return;
                    }
    }
}

// The pictures' bytes land row by row with the width as the row length:
// byte 0 top left, byte W the row below it, the last byte bottom right; h
// is one over the shorter side, whichever it is.
TEST(GridIdentity, PicturesFillTheGridRowByRow) {
    const GridSize g{5, 3};
    RawImage source(15, 0.0), target(15, 0.0);
    source[0] = 10;
    source[5] = 20;
    source[14] = 30;
    target[7] = 60;
    const SmokeSolver s(g, 1.0, 1.0, 1.0, 0.0, 0.01, source, target);
    EXPECT_EQ(s.width(), 5);
    EXPECT_EQ(s.height(), 3);
    EXPECT_EQ(s.grid(), g);
    EXPECT_EQ(s.h, 1.0 / 3.0);
    ASSERT_EQ(s.density.size(), 7u * 5u);
    ASSERT_EQ(s.u.size(), 8u * 5u);
    ASSERT_EQ(s.v.size(), 7u * 6u);
    // Equal masses: the density is rescaled by one, up to rounding.
    EXPECT_DOUBLE_EQ(s.density[CellGrid::at(5, 1, 3)], 10.0 / 256.0);
    EXPECT_DOUBLE_EQ(s.density[CellGrid::at(5, 1, 2)], 20.0 / 256.0);
    EXPECT_DOUBLE_EQ(s.density[CellGrid::at(5, 5, 1)], 30.0 / 256.0);
    EXPECT_EQ(s.target[CellGrid::at(5, 3, 2)], 60.0 / 256.0);
    EXPECT_EQ(s.copyDensity().size(), 35u);
    EXPECT_EQ(SmokeSolver(GridSize{3, 5}, 1.0, 1.0, 1.0, 0.0, 0.01, source, target).h, 1.0 / 3.0);
}

// N x N through its width and height is the N constructor, to the bit,
// whole steps and two threads included.
TEST(GridIdentity, ASquareGridByItsSidesIsTheSameN) {
    for (int N : {0, 1, 3, 8, 33}) {
        SmokeSolver byN(N, 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
        SmokeSolver bySides(GridSize::square(N), 2.0, 0.5, 0.05, 1.5, 0.002, blobImage(N), barImage(N));
        bySides.setThreads(2);
        for (int n = 0; n < 10; ++n) {
            byN.step(false);
            bySides.step(false);
        }
        EXPECT_EQ(fingerprint(byN.density), fingerprint(bySides.density)) << "N " << N;
        EXPECT_EQ(fingerprint(byN.u), fingerprint(bySides.u)) << "N " << N;
        EXPECT_EQ(fingerprint(byN.v), fingerprint(bySides.v)) << "N " << N;
        EXPECT_EQ(byN.h, bySides.h);
    }
}

// A wide grid's state goes into another solver of that grid and on to the
// same bits; one of another shape is refused and changes nothing.
TEST(GridIdentity, StatesKeepTheirGridShape) {
    const GridSize g{12, 7};
    SmokeSolver a(g, 2.0, 0.5, 0.05, 1.0, 0.002, blobImage(g), barImage(g));
    for (int n = 0; n < 5; ++n) a.step(false);
    const SolverState saved = a.saveState();
    EXPECT_EQ(saved.grid(), g);
    SmokeSolver b(g, 2.0, 0.5, 0.05, 1.0, 0.002, barImage(g), blobImage(g));
    b.restoreState(saved);
    for (int n = 0; n < 5; ++n) {
        a.step(false);
        b.step(false);
    }
    EXPECT_EQ(fingerprint(a.density), fingerprint(b.density));

    const GridSize turned{7, 12};
    SmokeSolver c(turned, 2.0, 0.5, 0.05, 1.0, 0.002, blobImage(turned), barImage(turned));
    const std::uint64_t before = fingerprint(c.density);
    try {
        c.restoreState(saved);
        ADD_FAILURE() << "a 12x7 state went into a 7x12 solver";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the state is of a grid of 12x7, not 7x12.");
    }
    EXPECT_EQ(fingerprint(c.density), before);
    // A state that knows only N (height 0) is the square grid of that N.
    SolverState square = SmokeSolver(6, 2.0, 0.5, 0.05, 1.0, 0.002, blobImage(6), barImage(6)).saveState();
    square.height = 0;
    SmokeSolver d(6, 2.0, 0.5, 0.05, 1.0, 0.002, barImage(6), blobImage(6));
    EXPECT_NO_THROW(d.restoreState(square));
}

// Sides out of range and short pictures are refused with a message before
// anything is allocated; a square grid keeps N's rule and messages.
TEST(GridIdentity, BadSizesAndShortPicturesAreRefused) {
    struct Case {
        GridSize grid;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{0, 5}, "The grid's width must be at least 1 (got 0)."},
        {{5, -1}, "The grid's height must be at least 1 (got -1)."},
        {{9000, 10}, "The grid's width of 9000 is too large: each side is at most 8192 cells."},
        {{10, 8193}, "The grid's height of 8193 is too large: each side is at most 8192 cells."},
        {{8192, 1}, nullptr},
        {{0, 0}, nullptr},
        {{8193, 8193}, "N = 8193 is too large: the largest grid is N = 8192."},
    };
    for (const Case& c : cases) {
        const auto why = checkSolverSize(c.grid, 1.0);
        if (c.message == nullptr) EXPECT_FALSE(why) << sizeName(c.grid) << ": " << why.value_or("");
        else EXPECT_EQ(why.value_or("accepted"), c.message) << sizeName(c.grid);
    }
    EXPECT_EQ(solverBytes(GridSize::square(300), 1.5), solverBytes(300, 1.5));
    EXPECT_GT(solverBytes(GridSize{480, 270}, 1.5), 0);

    const GridSize g{4, 3};
    try {
        SmokeSolver s(g, 1.0, 1.0, 1.0, 1.0, 0.01, RawImage(11, 1.0), RawImage(12, 1.0));
        ADD_FAILURE() << "an 11-byte source was taken for a 4x3 grid";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The source image holds 11 bytes, but a 4x3 grid needs 12 (width*height).");
    }
    EXPECT_THROW(SmokeSolver(GridSize{0, 3}, 1.0, 1.0, 1.0, 1.0, 0.01, RawImage{}, RawImage{}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace nebrix::test
