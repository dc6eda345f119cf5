// A solver's state saved after some steps and restored in a fresh solver
// goes on exactly as the solver that never stopped.
#include <gtest/gtest.h>

#include <string>

#include "nebrix/solver/smoke_solver.hpp"
#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::barImage;
using test::blobImage;

struct ModeCase {
    const char* name;
    SolverOptions options;
    bool firstOrder;
    int threads;
};

SolverOptions sharpStandard() {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.limiter = LimiterMode::Standard;
    o.gatheringRamp = 6;
    return o;
}

SolverOptions converged() {
    SolverOptions o;
    o.pressure = PressureMode::Converged;
    return o;
}

void expectSameState(const SmokeSolver& a, const SmokeSolver& b) {
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.target, b.target);
    EXPECT_EQ(a.blurredTarget, b.blurredTarget);
    EXPECT_EQ(a.vg, b.vg);
    EXPECT_EQ(a.dt, b.dt);
    EXPECT_EQ(a.gatheringStrength(), b.gatheringStrength());
    EXPECT_EQ(a.sharpReport().steps, b.sharpReport().steps);
    EXPECT_EQ(a.sharpReport().cappedSteps, b.sharpReport().cappedSteps);
    EXPECT_EQ(a.sharpReport().mostPressureIterations, b.sharpReport().mostPressureIterations);
}

// The uninterrupted run retargets, changes its parameters and starts the
// sharp gathering's ramp before the save, so a restore that took the
// constructor's target, the first parameters, a fresh pressure guess or a
// ramp at full strength would part from it.
TEST(SolverState, ARestoredSolverContinuesToTheBitInEveryMode) {
    const ModeCase cases[] = {
        {"literal", SolverOptions{}, false, 1},
        {"literal first order, two threads", SolverOptions{}, true, 2},
        {"sharp gathering, standard limiter", sharpStandard(), false, 1},
        {"converged pressure", converged(), false, 2},
    };
    const int N = 20;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] {
            SmokeSolver s(N, 2.0, 0.5, 0.02, 1.5, 0.002, blobImage(N), barImage(N));
            s.setThreads(c.threads);
            if (!c.options.literal()) s.setOptions(c.options);
            return s;
        };
        SmokeSolver whole = make();
        for (int k = 0; k < 3; ++k) whole.step(c.firstOrder);
        whole.setTargetBlend(barImage(N), blobImage(N), 0.25);
        whole.setParameters(1.5, 0.4, 0.03, 0.0015);
        whole.setGatheringRampStep(1);  // the sharp gathering's ramp is half-way at the save
        whole.step(c.firstOrder);
        const SolverState saved = whole.saveState();

        SmokeSolver resumed = make();
        resumed.restoreState(saved);
        expectSameState(resumed, whole);
        for (int k = 0; k < 4; ++k) {
            whole.step(c.firstOrder);
            resumed.step(c.firstOrder);
        }
        expectSameState(resumed, whole);
    }
}

TEST(SolverState, ARestoreThatDoesNotFitIsRefusedAndChangesNothing) {
    const int N = 12;
    SmokeSolver donor(N, 2.0, 0.5, 0.0, 1.5, 0.002, blobImage(N), barImage(N));
    donor.step(false);
    const SolverState good = donor.saveState();

    struct Case {
        const char* name;
        void (*spoil)(SolverState&);
    } cases[] = {
        {"another N", [](SolverState& s) { s.N += 1; }},
        {"another sigma", [](SolverState& s) { s.sigma = 2.0; }},
        {"a short u", [](SolverState& s) { s.u.pop_back(); }},
        {"a long target", [](SolverState& s) { s.target.push_back(0.0); }},
        {"a pressure start of the wrong size", [](SolverState& s) { s.pressureStart.assign(3, 1.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmokeSolver fresh(N, 2.0, 0.5, 0.0, 1.5, 0.002, blobImage(N), barImage(N));
        const SmokeSolver before = fresh;
        SolverState spoiled = good;
        c.spoil(spoiled);
        EXPECT_THROW(fresh.restoreState(spoiled), std::invalid_argument);
        expectSameState(fresh, before);
    }
}

}  // namespace
}  // namespace nebrix
