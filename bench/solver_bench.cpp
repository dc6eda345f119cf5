// Nanoseconds per interior cell (N*N) per time step, for the solver and for
// the plain solver it must agree with bit for bit.
//
//   step/fast/threads:T/N:n   whole step(false)
//   step/plain/N:n
//   stage/NAME/fast/N:n       one stage on one thread, from a realistic state
//   stage/NAME/plain/N:n      that is restored before each timed call (timed
//                             by the thread's CPU clock)
//   grid/MODE/WxH/threads:T  whole step of MODE (literal, sharp, standard,
//                             converged, arrive-travel, arrive-hold) on a
//                             W x H grid, by the wall clock: 480x270 against
//                             360x360, the same number of cells, and two
//                             threads against one at 960x540
//   colour/MODE/COLOUR/N:n/threads:T
//                             whole step of MODE (literal, sharp,
//                             arrive-travel, arrive-hold) with the colour
//                             off, carried or pulled to the target's, by
//                             the wall clock
//
// Single-threaded runs report the benchmark thread's CPU time, which other
// work on a shared machine disturbs less than the wall clock; two threads can
// only be judged by the wall clock. JSON output carries both times for every
// run (scripts/bench_table.py reads them).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nebrix/reference/plain_solver.hpp"
#include "nebrix/solver/smoke_solver.hpp"

namespace {

using nebrix::RawImage;
using nebrix::SmokeSolver;
using nebrix::reference::PlainSmokeSolver;

const int kSizes[] = {64, 128, 256, 512, 1024};
constexpr double kSigma = 1.5;
constexpr int kWarmUpSteps = 10;
// Steps each timed run takes before its clock starts.
constexpr int kSettlingSteps = 3;

// A soft disc of smoke on the left, a ring to form on the right.
RawImage picture(int N, bool ring) {
    RawImage image(static_cast<std::size_t>(N) * N);
    for (int r = 0; r < N; ++r)
        for (int m = 0; m < N; ++m) {
            const double x = (m + 0.5) / N, y = (r + 0.5) / N;
            const double dx = x - (ring ? 0.62 : 0.35), dy = y - 0.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            double b = 0.0;
            if (ring) b = std::fabs(d - 0.22) < 0.06 ? 220.0 : 0.0;
            else if (d < 0.25) b = 255.0 * (1.0 - d / 0.25);
            image[static_cast<std::size_t>(r) * N + m] = std::floor(b);
        }
    return image;
}

// A solver a few steps into a run, so the flow and the limiter's branches look
// like those of a real animation; built once per N and copied from.
const SmokeSolver& warmSolver(int N) {
    static std::map<int, std::unique_ptr<SmokeSolver>> cache;
    auto& slot = cache[N];
    if (!slot) {
        slot = std::make_unique<SmokeSolver>(N, 1.0, 0.5, 0.0, kSigma, 0.001, picture(N, false),
                                             picture(N, true));
        for (int n = 0; n < kWarmUpSteps; ++n) slot->step(false);
    }
    return *slot;
}

// The plain solver in the same state (the two agree bit for bit).
std::unique_ptr<PlainSmokeSolver> plainCopy(const SmokeSolver& s) {
    const RawImage none(static_cast<std::size_t>(s.N) * s.N, 0.0);
    auto p = std::make_unique<PlainSmokeSolver>(s.N, s.vf, s.vd, s.vg, s.sigma, s.dt, none, none);
    p->u = s.u;
    p->v = s.v;
    p->density = s.density;
    p->target = s.target;
    p->blurredDensity = s.blurredDensity;
    p->blurredTarget = s.blurredTarget;
    return p;
}

void reportPerCell(benchmark::State& state, int N) {
    // Inverted rate of N*N*1e-9 per iteration: nanoseconds per cell and step.
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(N) * N * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void stepFast(benchmark::State& state, int N, int threads) {
    auto s = std::make_unique<SmokeSolver>(warmSolver(N));
    s->setThreads(threads);
    // Untimed: the copy's fresh pages and a new worker finding its core.
    for (int n = 0; n < kSettlingSteps; ++n) s->step(false);
    for (auto _ : state) {
        s->step(false);
        benchmark::DoNotOptimize(s->density.data());
        benchmark::ClobberMemory();
    }
    reportPerCell(state, N);
}

void stepPlain(benchmark::State& state, int N) {
    auto p = plainCopy(warmSolver(N));
    for (int n = 0; n < kSettlingSteps; ++n) p->step(false);
    for (auto _ : state) {
        p->step(false);
        benchmark::DoNotOptimize(p->density.data());
        benchmark::ClobberMemory();
    }
    reportPerCell(state, N);
}

// CPU time of the calling thread: other work on a shared machine inflates it
// far less than the wall clock.
double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs one stage on a state restored before every call; only the stage is timed.
template <class Solver, class Stage>
void timeStage(benchmark::State& state, Solver& s, int N, Stage stage) {
    const auto u = s.u, v = s.v, density = s.density;
    for (auto _ : state) {
        s.u = u;
        s.v = v;
        s.density = density;
        const double start = threadSeconds();
        stage(s);
        benchmark::DoNotOptimize(s.density.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(threadSeconds() - start);
    }
    reportPerCell(state, N);
}

template <class Solver>
struct StageCall {
    const char* name;
    void (*run)(Solver&);
};

template <class Solver>
const std::vector<StageCall<Solver>>& stages() {
    static const std::vector<StageCall<Solver>> list = {
        {"blur", [](Solver& s) { s.blur(false); }},
        {"driving_force", [](Solver& s) { s.applyDrivingForce(); }},
        {"attenuation", [](Solver& s) { s.attenuateMomentum(); }},
        {"velocity_advection", [](Solver& s) { s.advectVelocity(false); }},
        {"projection", [](Solver& s) { s.project(); }},
        {"density_advection", [](Solver& s) { s.advectDensity(false); }},
        {"gathering", [](Solver& s) { s.applyGathering(); }},
    };
    return list;
}

// The colour's cost on top of each mode's step: a source in two colours,
// a target in two others.
struct ColourVariant {
    const char* name;
    double vg;
    nebrix::SolverOptions options;
};

nebrix::SolverOptions sharpOptions(long long arrive) {
    nebrix::SolverOptions o;
    o.gathering = nebrix::GatheringMode::Sharp;
    o.limiter = nebrix::kSharpLimiter;
    o.arrive = arrive;
    return o;
}

const ColourVariant kColourVariants[] = {
    {"literal", 0.0, nebrix::SolverOptions{}},
    {"sharp", 0.05, sharpOptions(0)},
    // The plume on its way (no gathering yet), and past its arrival (the
    // gathering at full strength too).
    {"arrive-travel", 0.05, sharpOptions(1000)},
    {"arrive-hold", 0.05, sharpOptions(8)},
};

nebrix::ColourImage halves(int N, const double (&left)[3], const double (&right)[3]) {
    nebrix::ColourImage c;
    const std::size_t cells = static_cast<std::size_t>(N) * N;
    c.red.resize(cells);
    c.green.resize(cells);
    c.blue.resize(cells);
    for (std::size_t k = 0; k < cells; ++k) {
        const double* rgb = static_cast<int>(k % N) < N / 2 ? left : right;
        c.red[k] = rgb[0];
        c.green[k] = rgb[1];
        c.blue[k] = rgb[2];
    }
    return c;
}

void stepColour(benchmark::State& state, const ColourVariant& variant, nebrix::ColourMode colour, int N, int threads) {
    auto s = std::make_unique<SmokeSolver>(N, 1.0, 0.5, variant.vg, kSigma, 0.001, picture(N, false), picture(N, true));
    nebrix::SolverOptions options = variant.options;
    options.colour = colour;
    s->setOptions(options);
    if (colour != nebrix::ColourMode::Off) {
        const double red[3] = {0.9, 0.1, 0.05}, blue[3] = {0.05, 0.1, 0.9}, green[3] = {0.1, 0.8, 0.2},
                     yellow[3] = {0.9, 0.8, 0.1};
        s->setColors(halves(N, red, blue), halves(N, green, yellow));
    }
    s->setThreads(threads);
    for (int n = 0; n < kWarmUpSteps + kSettlingSteps; ++n) s->step(false);
    for (auto _ : state) {
        s->step(false);
        benchmark::DoNotOptimize(s->density.data());
        benchmark::ClobberMemory();
    }
    reportPerCell(state, N);
}

// The disc and the ring on a W x H grid, round in cells: distances in units
// of the height, both centred on the middle row and spread about the middle
// column as on the square grid.
RawImage widePicture(nebrix::GridSize g, bool ring) {
    RawImage image(static_cast<std::size_t>(g.cells()));
    for (int r = 0; r < g.height; ++r)
        for (int m = 0; m < g.width; ++m) {
            const double x = (m + 0.5 - 0.5 * g.width) / g.height + 0.5, y = (r + 0.5) / g.height;
            const double dx = x - (ring ? 0.62 : 0.35), dy = y - 0.5;
            const double d = std::sqrt(dx * dx + dy * dy);
            double b = 0.0;
            if (ring) b = std::fabs(d - 0.22) < 0.06 ? 220.0 : 0.0;
            else if (d < 0.25) b = 255.0 * (1.0 - d / 0.25);
            image[static_cast<std::size_t>(r) * g.width + m] = std::floor(b);
        }
    return image;
}

struct GridMode {
    const char* name;
    double vg;
    nebrix::SolverOptions options;
};

nebrix::SolverOptions gridOptions(const char* mode) {
    nebrix::SolverOptions o;
    const std::string m = mode;
    if (m == "sharp" || m.rfind("arrive", 0) == 0) o = sharpOptions(m == "arrive-travel" ? 1000 : m == "arrive-hold" ? 8 : 0);
    if (m == "standard") o.limiter = nebrix::LimiterMode::Standard;
    if (m == "converged") o.pressure = nebrix::PressureMode::Converged;
    return o;
}

const GridMode kGridModes[] = {
    {"literal", 0.05, gridOptions("literal")},     {"sharp", 0.05, gridOptions("sharp")},
    {"standard", 0.05, gridOptions("standard")},   {"converged", 0.05, gridOptions("converged")},
    {"arrive-travel", 0.05, gridOptions("arrive-travel")}, {"arrive-hold", 0.05, gridOptions("arrive-hold")},
};

void stepGrid(benchmark::State& state, const GridMode& mode, nebrix::GridSize g, int threads) {
    auto s = std::make_unique<SmokeSolver>(g, 1.0, 0.5, mode.vg, kSigma, 0.001, widePicture(g, false),
                                           widePicture(g, true));
    try {
        s->setOptions(mode.options);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    s->setThreads(threads);
    for (int n = 0; n < kWarmUpSteps + kSettlingSteps; ++n) s->step(false);
    for (auto _ : state) {
        s->step(false);
        benchmark::DoNotOptimize(s->density.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(g.cells()) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void registerAll() {
    for (const GridMode& mode : kGridModes) {
        const struct {
            nebrix::GridSize grid;
            int threads;
        } runs[] = {{{480, 270}, 1}, {{360, 360}, 1}, {{960, 540}, 1}, {{960, 540}, 2}};
        for (const auto& run : runs)
            benchmark::RegisterBenchmark(("grid/" + std::string(mode.name) + "/" + std::to_string(run.grid.width) +
                                          "x" + std::to_string(run.grid.height) +
                                          "/threads:" + std::to_string(run.threads))
                                             .c_str(),
                                         [&mode, g = run.grid, t = run.threads](benchmark::State& st) {
                                             stepGrid(st, mode, g, t);
                                         })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    for (int N : kSizes) {
        const std::string n = "/N:" + std::to_string(N);
        for (int threads : {1, 2}) {
            auto* b = benchmark::RegisterBenchmark(
                ("step/fast/threads:" + std::to_string(threads) + n).c_str(),
                [N, threads](benchmark::State& st) { stepFast(st, N, threads); });
            b->Unit(benchmark::kMillisecond);
            if (threads > 1) b->UseRealTime();
        }
        benchmark::RegisterBenchmark(("step/plain" + n).c_str(),
                                     [N](benchmark::State& st) { stepPlain(st, N); })
            ->Unit(benchmark::kMillisecond);
    }
    for (int N : {128, 512}) {
        const std::string n = "/N:" + std::to_string(N);
        for (const ColourVariant& variant : kColourVariants)
            for (nebrix::ColourMode colour :
                 {nebrix::ColourMode::Off, nebrix::ColourMode::Carry, nebrix::ColourMode::Target})
                for (int threads : {1, 2})
                    benchmark::RegisterBenchmark(
                        ("colour/" + std::string(variant.name) + "/" + nebrix::colourModeName(colour) + n +
                         "/threads:" + std::to_string(threads))
                            .c_str(),
                        [&variant, colour, N, threads](benchmark::State& st) {
                            stepColour(st, variant, colour, N, threads);
                        })
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
    }
    for (int N : kSizes) {
        const std::string n = "/N:" + std::to_string(N);
        for (const auto& stage : stages<SmokeSolver>())
            benchmark::RegisterBenchmark(
                ("stage/" + std::string(stage.name) + "/fast" + n).c_str(),
                [N, run = stage.run](benchmark::State& st) {
                    SmokeSolver s(warmSolver(N));
                    timeStage(st, s, N, run);
                })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        for (const auto& stage : stages<PlainSmokeSolver>())
            benchmark::RegisterBenchmark(
                ("stage/" + std::string(stage.name) + "/plain" + n).c_str(),
                [N, run = stage.run](benchmark::State& st) {
                    auto p = plainCopy(warmSolver(N));
                    timeStage(st, *p, N, run);
                })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
