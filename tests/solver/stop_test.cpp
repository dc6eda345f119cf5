// A step that gives way to a stop request: without one it is the step to the
// bit; with one, set before or at any moment during the step, it returns,
// with every thread, in every mode whose passes look at the request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "converged_pressure.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "solver_fixture.hpp"

namespace nebrix {
namespace {

using test::barImage;
using test::blobImage;

struct StopCase {
    const char* name;
    SolverOptions options;
    int threads;
};

SolverOptions convergedPressure() {
    SolverOptions o;
    o.pressure = PressureMode::Converged;
    return o;
}

SolverOptions sharpStandard() {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.limiter = LimiterMode::Standard;
    return o;
}

SolverOptions flowDriven() {
    SolverOptions o = sharpStandard();
    o.arrive = 40;
    return o;
}

SmokeSolver made(int N, const StopCase& c) {
    SmokeSolver solver(N, 1.0, 0.5, 2.0, 1.5, 0.002, blobImage(N), barImage(N));
    if (!c.options.literal()) solver.setOptions(c.options);
    solver.setThreads(c.threads);
    return solver;
}

void expectSameStep(const SmokeSolver& a, const SmokeSolver& b) {
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.v, b.v);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.pressure, b.pressure);
}

TEST(StoppingAStep, NoStopIsTheStepToTheBitAndAStopAtAnyMomentEndsIt) {
    const StopCase cases[] = {
        {"literal", SolverOptions{}, 1},
        // Two threads relax the pressure sweeps in a pipeline: a group that
        // gives up must not leave the other waiting for it.
        {"literal, two threads", SolverOptions{}, 2},
        {"converged pressure", convergedPressure(), 1},
        {"sharp gathering, standard limiter", sharpStandard(), 1},
        {"flow-driven", flowDriven(), 1},
    };
    constexpr int N = 160;
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        volatile std::sig_atomic_t stop = 0;
        SmokeSolver watched = made(N, c), plain = made(N, c);
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(watched.stepUnlessStopped(false, &stop));
            plain.step(false);
        }
        expectSameStep(watched, plain);

        // Asked before: nothing of the density is changed.
        stop = 1;
        const SmokeSolver::Field before = watched.density;
        EXPECT_FALSE(watched.stepUnlessStopped(false, &stop));
        EXPECT_EQ(watched.density, before);

#if !defined(__SANITIZE_THREAD__)
        // Asked part way, at moments spread over a step: each step ends, and
        // one that says it was done is the whole step, not a pass given up
        // part way (a stopped solver is only to be discarded, so each try
        // has its own).
        // Here another thread asks, as a signal handler does in the program;
        // the thread sanitizer would take that plain write for a race.
        SmokeSolver stepped = made(N, c);
        const auto start = std::chrono::steady_clock::now();
        stepped.step(false);
        const auto stepTime = std::chrono::steady_clock::now() - start;
        constexpr int kMoments = 16;
        for (int moment = 0; moment < kMoments; ++moment) {
            SmokeSolver solver = made(N, c);
            stop = 0;
            std::thread asker([&] {
                std::this_thread::sleep_for(stepTime * moment / kMoments);
                stop = 1;
            });
            const bool done = solver.stepUnlessStopped(false, &stop);
            asker.join();
            if (done) expectSameStep(solver, stepped);
        }
#endif
    }
}

// One iteration of the converged solve takes seconds at a large N: a stop
// asked for is heard before an iteration is finished.
TEST(StoppingAStep, TheConvergedPressureSolveGivesWayInsideAnIteration) {
    constexpr int N = 48;
    SmokeSolver solver(N, 1.0, 0.5, 0.0, 1.5, 0.002, blobImage(N), barImage(N));
    solver.step(false);  // a flow whose divergence the solve has to remove
    SolverOptions options;
    options.pressure = PressureMode::Converged;
    for (const std::sig_atomic_t asked : {0, 1}) {
        SCOPED_TRACE(asked);
        volatile std::sig_atomic_t stop = asked;
        ConvergedPressure solve(N, N);
        SmokeSolver::Field u = solver.u, v = solver.v, pressure = solver.pressure, divergence = solver.divergence;
        const auto outcome = solve.project(u, v, pressure, divergence, solver.h, options, &stop);
        if (asked) EXPECT_EQ(outcome.iterations, 0);
        else EXPECT_GT(outcome.iterations, 0);
    }
}

}  // namespace
}  // namespace nebrix
