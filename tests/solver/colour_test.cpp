// Colour riding on the smoke: it never changes the motion, a smoke of one
// colour keeps it, each channel is kept as the mass is, smokes that meet mix
// by their amounts, the target mode ends in the target's colours, and a run
// with colour goes on to the bit after a save and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::barImage;
using test::blobImage;
using test::cell;

using Rgb = std::array<double, 3>;

// A colour picture whose straight colour at file row r, column m is
// colour(r, m); the solver reads only the colour of it.
ColourImage colourPicture(int N, const std::function<Rgb(int, int)>& colour) {
    ColourImage picture;
    const std::size_t cells = static_cast<std::size_t>(N) * N;
    picture.coverage.assign(cells, 0.0);
    picture.red.resize(cells);
    picture.green.resize(cells);
    picture.blue.resize(cells);
    for (int r = 0; r < N; ++r)
        for (int m = 0; m < N; ++m) {
            const Rgb c = colour(r, m);
            const std::size_t k = static_cast<std::size_t>(r) * N + m;
            picture.red[k] = c[0];
            picture.green[k] = c[1];
            picture.blue[k] = c[2];
        }
    return picture;
}
ColourImage solid(int N, Rgb c) {
    return colourPicture(N, [c](int, int) { return c; });
}

// A disc in the lower left and a bar in the upper right: the smoke travels.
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

SolverOptions sharp() {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.limiter = LimiterMode::Standard;
    return o;
}
SolverOptions sharpRamped() {
    SolverOptions o = sharp();
    o.gatheringRamp = 8;
    return o;
}
SolverOptions sharpLiteralLimiter() {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    return o;
}
SolverOptions standardLimiter() {
    SolverOptions o;
    o.limiter = LimiterMode::Standard;
    return o;
}
SolverOptions converged() {
    SolverOptions o;
    o.pressure = PressureMode::Converged;
    return o;
}
SolverOptions arrive(long long steps) {
    SolverOptions o = sharp();
    o.arrive = steps;
    return o;
}
SolverOptions withColour(SolverOptions o, ColourMode mode) {
    o.colour = mode;
    return o;
}

// Every mode a step can take, each with the scene it is meant for.
struct ModeCase {
    const char* name;
    SolverOptions options;
    bool firstOrder;
    bool travels;  // the disc to the far bar (flow-driven) or the blob to the bar
};
const ModeCase kModes[] = {
    {"literal", SolverOptions{}, false, false},
    {"literal first order", SolverOptions{}, true, false},
    {"literal gathering, standard limiter", standardLimiter(), false, false},
    {"converged pressure", converged(), false, false},
    {"sharp, literal limiter", sharpLiteralLimiter(), false, false},
    {"sharp, standard limiter, ramp", sharpRamped(), false, false},
    {"flow-driven", arrive(40), false, true},
};

// The literal gathering grows without bound for any vg > 0; this scene
// keeps it finite for about a hundred steps at N = 32.
SmokeSolver calmLiteralScene(int N, double vg = 0.002) {
    return SmokeSolver(N, 0.5, 0.9, vg, 1.5, 0.0005, blobImage(N), barImage(N));
}

SmokeSolver sceneFor(const ModeCase& mode, int N) {
    if (mode.travels) return SmokeSolver(N, 3.0, 0.8, 0.05, 1.5, 0.001, discImage(N), farBarImage(N));
    if (mode.options.gathering == GatheringMode::Literal) return calmLiteralScene(N);
    return SmokeSolver(N, 1.0, 0.5, 0.2, 1.5, 0.01, blobImage(N), barImage(N));
}

// Left half red, right half blue; a target in green and yellow.
ColourImage redBlue(int N) {
    return colourPicture(N, [N](int, int m) { return m < N / 2 ? Rgb{1.0, 0.0, 0.0} : Rgb{0.0, 0.0, 1.0}; });
}
ColourImage greenYellow(int N) {
    return colourPicture(N, [N](int r, int) { return r < N / 2 ? Rgb{0.0, 1.0, 0.0} : Rgb{1.0, 1.0, 0.0}; });
}

// Steps, a keyframed switch to another target halfway (its picture, its
// colours, the ramp and the arrival started again), and steps again.
void runWithSwitch(SmokeSolver& s, const ModeCase& mode, int steps) {
    const int N = s.N;
    for (int k = 0; k < steps / 2; ++k) s.step(mode.firstOrder);
    s.setTarget(blobImage(N));
    if (s.carriesColour()) s.setTargetColors(solid(N, {0.2, 0.9, 0.4}));
    s.setGatheringRampStep(0);
    s.setArrival(steps);
    for (int k = steps / 2; k < steps; ++k) s.step(mode.firstOrder);
}

void expectSameMotion(const SmokeSolver& a, const SmokeSolver& b) {
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.blurredTarget, b.blurredTarget);
    EXPECT_EQ(a.blurredDensity, b.blurredDensity);
    EXPECT_EQ(a.sharpReport().flowMoved, b.sharpReport().flowMoved);
    EXPECT_EQ(a.sharpReport().gatheringMoved, b.sharpReport().gatheringMoved);
    EXPECT_EQ(a.arrivalClock(), b.arrivalClock());
}

// The colour is read by no stage of the motion: every field but the
// colour's own is the same, to the bit, with colour carried or pulled or
// not at all, on any number of threads (uneven splits put the edges between
// the threads' rows where an even one never does); and the colour itself is
// the same whatever the threads.
TEST(Colour, NeverChangesTheMotionInAnyModeOrThreadCount) {
    const int N = 40, steps = 24;
    for (const ModeCase& mode : kModes) {
        SCOPED_TRACE(mode.name);
        SmokeSolver grey = sceneFor(mode, N);
        grey.setOptions(mode.options);
        runWithSwitch(grey, mode, steps);
        EXPECT_TRUE(grey.colorR.empty());
        for (ColourMode colour : {ColourMode::Carry, ColourMode::Target}) {
            SCOPED_TRACE(colourModeName(colour));
            SmokeSolver model = sceneFor(mode, N);
            model.setOptions(withColour(mode.options, colour));
            model.setColors(redBlue(N), greenYellow(N));
            std::vector<SmokeSolver> runs =
                test::copiesOnThreads(model, {{1, 0.0}, {2, 0.3}, {2, 0.8}, {3, 0.0}, {4, 0.0}, {5, 0.0}});
            for (SmokeSolver& run : runs) {
                SCOPED_TRACE(run.threads());
                runWithSwitch(run, mode, steps);
                expectSameMotion(run, grey);
                EXPECT_EQ(run.colorR, runs.front().colorR);
                EXPECT_EQ(run.colorG, runs.front().colorG);
                EXPECT_EQ(run.colorB, runs.front().colorB);
            }
        }
    }
}

// The stages called one by one carry the colour too, and leave the density
// as they leave it without colour.
TEST(Colour, EachStageAloneMovesTheDensityAsWithoutColour) {
    const int N = 24;
    struct Stage {
        const char* name;
        std::function<void(SmokeSolver&)> run;
    };
    const Stage stages[] = {
        {"advectDensity", [](SmokeSolver& s) { s.advectDensity(false); }},
        {"applyGathering", [](SmokeSolver& s) { s.applyGathering(); }},
        {"advectDensityStandard", [](SmokeSolver& s) { s.advectDensityStandard(false); }},
        {"applySharpGathering", [](SmokeSolver& s) { s.applySharpGathering(); }},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        SmokeSolver grey = calmLiteralScene(N);
        for (int k = 0; k < 3; ++k) grey.step(false);  // a flow to carry by
        SmokeSolver coloured = grey;
        coloured.setOptions(withColour(SolverOptions{}, ColourMode::Carry));
        coloured.setColors(redBlue(N), greenYellow(N));
        const SmokeSolver::Field before = coloured.colorR;
        stage.run(grey);
        stage.run(coloured);
        EXPECT_EQ(coloured.density, grey.density);
        EXPECT_NE(coloured.colorR, before);
    }
}

// The largest relative difference between each channel and C times the
// density, over the cells that hold smoke (more than a billionth of the
// densest).
double worstOffColour(const SmokeSolver& s, Rgb C) {
    double peak = 0.0;
    for (double d : s.density) peak = std::max(peak, std::fabs(d));
    const SmokeSolver::Field* channels[3] = {&s.colorR, &s.colorG, &s.colorB};
    double worst = 0.0;
    for (std::size_t c = 0; c < s.density.size(); ++c) {
        const double d = s.density[c];
        if (!(std::fabs(d) > 1e-9 * peak)) continue;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs((*channels[k])[c] / d - C[k]) / C[k]);
    }
    return worst;
}

// A smoke of one colour has that colour wherever it goes, at its thin edges
// as in its core, after thousands of steps: the colour moves by exactly the
// density's fluxes. A grey fringe (colour mixed with the empty cells' black)
// would show at the edges at once. The literal gathering lasts thousands of
// steps only at vg = 0, so it also runs the hundred steps it lasts with vg.
TEST(Colour, OneColourSmokeKeepsItsColourEverywhere) {
    const int N = 32;
    const Rgb C = {0.8, 0.3, 0.05};
    for (const ModeCase& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const bool literalGathering = mode.options.gathering == GatheringMode::Literal && !mode.travels;
        for (const double vg : literalGathering ? std::vector<double>{0.0, 0.002} : std::vector<double>{-1.0}) {
            SCOPED_TRACE(vg);
            SmokeSolver s = vg >= 0.0 ? calmLiteralScene(N, vg) : sceneFor(mode, N);
            s.setOptions(withColour(mode.options, ColourMode::Carry));
            s.setColors(solid(N, C), solid(N, {0.1, 0.2, 0.3}));
            const int steps = vg > 0.0 ? 90 : 3000;
            for (int k = 0; k < steps; ++k) s.step(mode.firstOrder);
            EXPECT_LE(worstOffColour(s, C), 1e-9);
        }
    }
}

double total(const SmokeSolver::Field& f, int N) {
    double sum = 0.0;
    for (int j = 1; j <= N; ++j)
        for (int i = 1; i <= N; ++i) sum += f[CellGrid::at(N, i, j)];
    return sum;
}

// Where the modes keep the mass (the sharp gathering, the standard
// advection, the flow through closed walls), each channel's total is kept to
// the same rounding; the literal gathering makes and takes smoke, and a
// channel's total follows the mass as its colour's share of it.
TEST(Colour, EachChannelIsKeptAsTheMassIs) {
    const int N = 32;
    const ModeCase conserving[] = {kModes[5], kModes[6]};
    for (const ModeCase& mode : conserving) {
        SCOPED_TRACE(mode.name);
        SmokeSolver s = sceneFor(mode, N);
        s.setOptions(withColour(mode.options, ColourMode::Carry));
        s.setColors(redBlue(N), greenYellow(N));
        const double mass0 = total(s.density, N), red0 = total(s.colorR, N), blue0 = total(s.colorB, N);
        for (int k = 0; k < 400; ++k) s.step(false);
        EXPECT_NEAR(total(s.density, N), mass0, 1e-11 * mass0);
        EXPECT_NEAR(total(s.colorR, N), red0, 1e-11 * mass0);
        EXPECT_NEAR(total(s.colorB, N), blue0, 1e-11 * mass0);
        EXPECT_EQ(total(s.colorG, N), 0.0);
    }
    // One colour through the literal gathering, which makes and takes
    // smoke, and the literal advection, which loses some at the edges: the
    // channel is the colour's share of the mass, however the mass changed.
    for (const ModeCase& mode : {kModes[0], kModes[4]}) {
        SCOPED_TRACE(mode.name);
        SmokeSolver s = sceneFor(mode, N);
        s.setOptions(withColour(mode.options, ColourMode::Carry));
        s.setColors(solid(N, {0.5, 0.25, 1.0}), solid(N, {1.0, 1.0, 1.0}));
        const double mass0 = total(s.density, N);
        for (int k = 0; k < 90; ++k) s.step(false);
        const double mass = total(s.density, N);
        EXPECT_NE(mass, mass0);
        EXPECT_NEAR(total(s.colorG, N), 0.25 * mass, 1e-12 * mass);
    }
}

// A red bar and a blue bar gathered into one disc between them: where the
// two smokes meet the colour is purple, a mix by amounts with no green and
// no grey (red and blue straight shares that add up to one), and no cell
// anywhere holds a colour outside the two.
TEST(Colour, RedAndBlueMeetingMakePurple) {
    const int N = 32;
    const RawImage bars = test::makeImage(N, [N](int r, int m) {
        return r > N / 3 && r < 2 * N / 3 && (m < N / 2 - 2 || m > N / 2 + 1) && m > 2 && m < N - 3 ? 200 : 0;
    });
    const RawImage disc = test::makeImage(N, [N](int r, int m) {
        const double x = (m + 0.5) / N - 0.5, y = (r + 0.5) / N - 0.5;
        return x * x + y * y < 0.02 ? 200 : 0;
    });
    SmokeSolver s(N, 1.0, 0.5, 0.3, 1.5, 0.01, bars, disc);
    s.setOptions(withColour(sharp(), ColourMode::Carry));
    s.setColors(redBlue(N), solid(N, {1.0, 1.0, 1.0}));
    for (int k = 0; k < 1500; ++k) s.step(false);
    const Index centre = CellGrid::at(N, N / 2, N / 2);
    const double d = s.density[centre];
    ASSERT_GT(d, 0.1);
    EXPECT_GT(s.colorR[centre] / d, 0.25);
    EXPECT_GT(s.colorB[centre] / d, 0.25);
    double worst = 0.0;
    for (std::size_t c = 0; c < s.density.size(); ++c) {
        if (!(s.density[c] > 1e-9)) continue;
        const double red = s.colorR[c] / s.density[c], blue = s.colorB[c] / s.density[c];
        worst = std::max({worst, std::fabs(red + blue - 1.0), -red, -blue});
        EXPECT_EQ(s.colorG[c], 0.0);
    }
    EXPECT_LE(worst, 1e-9);
}

// CIE76: the distance in L*a*b* (D65 white) of two straight linear colours.
Rgb lab(Rgb c) {
    const double X = 0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2];
    const double Y = 0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2];
    const double Z = 0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2];
    auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
    const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}
double cie76(Rgb a, Rgb b) {
    const Rgb p = lab(a), q = lab(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// Over the cells where the target has at least half its peak: the mean
// CIE76 difference between the smoke's colour and `to`, and the same
// against `from`.
struct ColourMatch {
    double toTarget, toSource;
};
ColourMatch colourMatch(const SmokeSolver& s, Rgb to, Rgb from) {
    double peak = 0.0;
    for (double t : s.target) peak = std::max(peak, t);
    double sumTo = 0.0, sumFrom = 0.0;
    int cells = 0;
    for (std::size_t c = 0; c < s.target.size(); ++c) {
        if (s.target[c] < 0.5 * peak || !(s.density[c] > 0.0)) continue;
        const Rgb smoke = {s.colorR[c] / s.density[c], s.colorG[c] / s.density[c], s.colorB[c] / s.density[c]};
        sumTo += cie76(smoke, to);
        sumFrom += cie76(smoke, from);
        ++cells;
    }
    return {sumTo / cells, sumFrom / cells};
}

// The target mode: the first frame holds the source's colours; the smoke
// still wears them a third of the way to the arrival; once formed, the shape
// wears the target's. After a switch the change starts again towards the new
// target's colours.
TEST(Colour, TargetModeEndsInTheTargetsColours) {
    const int N = 32;
    const Rgb red = {0.9, 0.1, 0.05}, blue = {0.05, 0.2, 0.9}, green = {0.1, 0.8, 0.2};
    {
        SCOPED_TRACE("flow-driven");
        const long long T = 300;
        SmokeSolver s(N, 3.0, 0.8, 0.05, 1.5, 0.001, discImage(N), farBarImage(N));
        s.setOptions(withColour(arrive(T), ColourMode::Target));
        s.setColors(solid(N, red), solid(N, blue));
        EXPECT_LE(worstOffColour(s, red), 1e-15);
        for (long long k = 0; k < T * 3 / 10; ++k) s.step(false);
        EXPECT_LE(worstOffColour(s, red), 1e-9);
        for (long long k = T * 3 / 10; k < T + 100; ++k) s.step(false);
        EXPECT_LE(colourMatch(s, blue, red).toTarget, 5.0);
        s.setTarget(discImage(N));
        s.setTargetColors(solid(N, green));
        s.setArrival(T);
        for (long long k = 0; k < T / 4; ++k) s.step(false);
        const ColourMatch early = colourMatch(s, green, blue);
        EXPECT_LT(early.toSource, early.toTarget);
        for (long long k = T / 4; k < T + 100; ++k) s.step(false);
        EXPECT_LE(colourMatch(s, green, blue).toTarget, 5.0);
    }
    {
        SCOPED_TRACE("sharp gathering");
        SmokeSolver s(N, 1.0, 0.5, 0.2, 1.5, 0.01, blobImage(N), barImage(N));
        s.setOptions(withColour(sharp(), ColourMode::Target));
        s.setColors(solid(N, red), solid(N, blue));
        for (int k = 0; k < 400; ++k) s.step(false);
        EXPECT_LE(colourMatch(s, blue, red).toTarget, 5.0);
    }
}

// Colours stay among those given: a cell's colour is a mix of them, never
// brighter than the brightest nor below black, and no channel grows without
// bound where a limited flux empties a cell to a sliver (the corner disc's
// plume leaves such cells behind along its whole path).
TEST(Colour, StaysAmongTheColoursGiven) {
    const int N = 48;
    const ColourImage source = colourPicture(N, [N](int, int m) { return m < N / 4 ? Rgb{0.9, 0.3, 0.0} : Rgb{0.0, 0.6, 0.7}; });
    const ColourImage target = colourPicture(N, [N](int, int m) { return Rgb{0.7 * m / N, 0.05, 0.6}; });
    for (const ModeCase& mode : {kModes[5], kModes[6]}) {
        SCOPED_TRACE(mode.name);
        for (ColourMode colour : {ColourMode::Carry, ColourMode::Target}) {
            SCOPED_TRACE(colourModeName(colour));
            SmokeSolver s = mode.travels ? SmokeSolver(N, 3.0, 0.8, 0.05, 1.5, 0.001, discImage(N), farBarImage(N))
                                         : sceneFor(mode, N);
            SolverOptions options = withColour(mode.options, colour);
            if (mode.travels) options.arrive = 300;
            s.setOptions(options);
            s.setColors(source, target);
            for (int k = 0; k < 600; ++k) s.step(false);
            double peak = 0.0;
            for (double d : s.density) peak = std::max(peak, d);
            const Rgb top = {0.9, 0.6, 0.7};
            const SmokeSolver::Field* channels[3] = {&s.colorR, &s.colorG, &s.colorB};
            for (std::size_t c = 0; c < s.density.size(); ++c)
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(std::isfinite((*channels[k])[c]));
                    if (!(s.density[c] > 1e-6 * peak)) continue;
                    const double straight = (*channels[k])[c] / s.density[c];
                    EXPECT_GE(straight, -1e-9);
                    EXPECT_LE(straight, top[k] * (1.0 + 1e-6));
                }
        }
    }
}

// Carry does not pull: a target of other colours leaves the smoke's alone.
TEST(Colour, CarryKeepsTheSourceColoursWhateverTheTarget) {
    const int N = 24;
    SmokeSolver s(N, 1.0, 0.5, 0.2, 1.5, 0.01, blobImage(N), barImage(N));
    s.setOptions(withColour(sharp(), ColourMode::Carry));
    s.setColors(solid(N, {1.0, 0.0, 0.0}), solid(N, {0.0, 0.0, 1.0}));
    for (int k = 0; k < 300; ++k) s.step(false);
    EXPECT_EQ(total(s.colorB, N), 0.0);
}

// The target's colour is held as the target is, premultiplied by it, and
// follows it when the target changes.
TEST(Colour, TheTargetsColourIsPremultipliedByTheTarget) {
    const int N = 16;
    SmokeSolver s(N, 1.0, 0.5, 0.2, 1.5, 0.01, blobImage(N), barImage(N));
    s.setOptions(withColour(SolverOptions{}, ColourMode::Carry));
    s.setColors(solid(N, {1.0, 0.5, 0.25}), greenYellow(N));
    s.setTarget(blobImage(N));
    const Index c = CellGrid::at(N, N / 2 - 2, N / 2 - 2);  // in the blob, lower half: yellow
    ASSERT_GT(s.target[c], 0.0);
    EXPECT_EQ(s.targetColorR[c], s.target[c]);
    EXPECT_EQ(s.targetColorG[c], s.target[c]);
    EXPECT_EQ(s.targetColorB[c], 0.0);
    EXPECT_EQ(s.colorG[c], 0.5 * s.density[c]);
}

// Off is off: no colour arrays, and turning it off drops them; the colours
// cannot be given then; short channels are refused.
TEST(Colour, OffHoldsNothingAndRefusesColours) {
    const int N = 16;
    SmokeSolver s(N, 1.0, 0.5, 0.2, 1.5, 0.01, blobImage(N), barImage(N));
    EXPECT_THROW(s.setColors(solid(N, {1, 1, 1}), solid(N, {1, 1, 1})), std::logic_error);
    s.setOptions(withColour(SolverOptions{}, ColourMode::Carry));
    EXPECT_EQ(s.colorR, s.density);  // white until told
    ColourImage shortPicture = solid(N, {1, 1, 1});
    shortPicture.blue.pop_back();
    EXPECT_THROW(s.setColors(shortPicture, solid(N, {1, 1, 1})), std::invalid_argument);
    EXPECT_THROW(s.setTargetColors(shortPicture), std::invalid_argument);
    s.setOptions(SolverOptions{});
    EXPECT_TRUE(s.colorR.empty() && s.colorG.empty() && s.colorB.empty() && s.targetColorR.empty());
    EXPECT_TRUE(s.saveState().colorR.empty());
}

TEST(Colour, ModeNamesRoundTrip) {
    for (ColourMode mode : {ColourMode::Off, ColourMode::Carry, ColourMode::Target})
        EXPECT_EQ(colourModeFromName(colourModeName(mode)), mode);
    EXPECT_EQ(colourModeFromName("colour"), std::nullopt);
    EXPECT_EQ(colourModeFromName("Carry"), std::nullopt);
}

// A run with colour saved midway (after a switch of target and colours) and
// restored in a fresh solver goes on to the same bits as the run that never
// stopped, colour included; a state with colour needs a solver with colour,
// and one without gives a colour-carrying solver white smoke.
TEST(Colour, ARestoredRunContinuesToTheBit) {
    const int N = 32;
    for (const ModeCase& mode : {kModes[0], kModes[5], kModes[6]}) {
        SCOPED_TRACE(mode.name);
        const SolverOptions options = withColour(mode.options, ColourMode::Target);
        SmokeSolver whole = sceneFor(mode, N);
        whole.setOptions(options);
        whole.setColors(redBlue(N), greenYellow(N));
        runWithSwitch(whole, mode, 30);
        const SolverState saved = whole.saveState();
        for (int k = 0; k < 30; ++k) whole.step(mode.firstOrder);

        SmokeSolver resumed = sceneFor(mode, N);
        resumed.setOptions(options);
        resumed.restoreState(saved);
        for (int k = 0; k < 30; ++k) resumed.step(mode.firstOrder);
        expectSameMotion(resumed, whole);
        EXPECT_EQ(resumed.colorR, whole.colorR);
        EXPECT_EQ(resumed.colorG, whole.colorG);
        EXPECT_EQ(resumed.colorB, whole.colorB);
        EXPECT_EQ(resumed.targetColorB, whole.targetColorB);

        SmokeSolver grey = sceneFor(mode, N);
        grey.setOptions(mode.options);
        EXPECT_THROW(grey.restoreState(saved), std::invalid_argument);
        grey.restoreState(SmokeSolver(grey).saveState());
        SmokeSolver white = sceneFor(mode, N);
        white.setOptions(options);
        white.restoreState(grey.saveState());
        EXPECT_EQ(white.colorR, white.density);
    }
}

}  // namespace
}  // namespace nebrix
