// The opt-in modes against the literal step, in nanoseconds per interior
// cell (N*N) per time step, timed by the benchmark thread's CPU clock:
//
//   step/literal/N:n                  the fast literal step(false) (vg = 0)
//   step/sharp/N:n                    what nebrix-render's --gathering sharp
//                                     runs: the sharp gathering and the
//                                     standard limiter
//   step/sharp-gathering/N:n          the sharp gathering alone
//   step/sharp+converged/N:n          the sharp mode and the converged pressure
//   step/arrive-travel/N:n            the flow-driven mode (--arrive) while the
//                                     plume travels (no gathering yet)
//   step/arrive-hold/N:n              the flow-driven mode past its arrival:
//                                     the gathering at full strength too
//   stage/sharp_gathering/N:n         the sharp gathering stage alone
//   wall/VARIANT/N:n/threads:t        the step of VARIANT on t threads, by
//                                     the wall clock (the CPU clock of one
//                                     thread says nothing of a shared step)
//
// Every solver starts from the same blob-to-ring state some steps into a run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "nebrix/solver/smoke_solver.hpp"

namespace {

using nebrix::GatheringMode;
using nebrix::LimiterMode;
using nebrix::PressureMode;
using nebrix::RawImage;
using nebrix::SmokeSolver;
using nebrix::SolverOptions;

const int kSizes[] = {128, 512};
constexpr double kSigma = 1.5;
constexpr double kVg = 0.05;
constexpr int kWarmUpSteps = 10;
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

SolverOptions sharp(PressureMode pressure, LimiterMode limiter) {
    SolverOptions o;
    o.gathering = GatheringMode::Sharp;
    o.pressure = pressure;
    o.limiter = limiter;
    return o;
}

SolverOptions arrive(long long steps) {
    SolverOptions o = sharp(PressureMode::Literal, LimiterMode::Standard);
    o.arrive = steps;
    return o;
}

struct Variant {
    const char* name;
    double vg;
    SolverOptions options;
};

const Variant kVariants[] = {
    {"literal", 0.0, SolverOptions{}},
    {"sharp", kVg, sharp(PressureMode::Literal, LimiterMode::Standard)},
    {"sharp-gathering", kVg, sharp(PressureMode::Literal, LimiterMode::Literal)},
    {"sharp+converged", kVg, sharp(PressureMode::Converged, LimiterMode::Standard)},
    {"arrive-travel", kVg, arrive(1000)},
    {"arrive-hold", kVg, arrive(8)},
};

const SmokeSolver& warmSolver(const Variant& variant, int N) {
    static std::map<std::pair<std::string, int>, std::unique_ptr<SmokeSolver>> cache;
    auto& slot = cache[{variant.name, N}];
    if (!slot) {
        slot = std::make_unique<SmokeSolver>(N, 1.0, 0.5, variant.vg, kSigma, 0.001, picture(N, false),
                                             picture(N, true));
        if (!variant.options.literal()) slot->setOptions(variant.options);
        for (int n = 0; n < kWarmUpSteps; ++n) slot->step(false);
    }
    return *slot;
}

void reportPerCell(benchmark::State& state, int N) {
    state.counters["ns_per_cell"] = benchmark::Counter(
        static_cast<double>(N) * N * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void step(benchmark::State& state, const Variant& variant, int N, int threads = 1) {
    auto s = std::make_unique<SmokeSolver>(warmSolver(variant, N));
    s->setThreads(threads);
    for (int n = 0; n < kSettlingSteps; ++n) s->step(false);
    for (auto _ : state) {
        s->step(false);
        benchmark::DoNotOptimize(s->density.data());
        benchmark::ClobberMemory();
    }
    reportPerCell(state, N);
    // How many sub-steps the gathering's terms took at most: what the
    // opt-in steps' cost follows.
    state.counters["local_substeps"] = s->sharpReport().mostLocalSubsteps;
    state.counters["reach_substeps"] = s->sharpReport().mostReachSubsteps;
}

void gatheringStage(benchmark::State& state, int N) {
    auto s = std::make_unique<SmokeSolver>(warmSolver(kVariants[2], N));
    const auto density = s->density;
    for (auto _ : state) {
        state.PauseTiming();
        s->density = density;
        state.ResumeTiming();
        s->applySharpGathering();
        benchmark::DoNotOptimize(s->density.data());
        benchmark::ClobberMemory();
    }
    reportPerCell(state, N);
}

}  // namespace

int main(int argc, char** argv) {
    for (int N : kSizes) {
        const std::string n = "/N:" + std::to_string(N);
        for (const Variant& variant : kVariants)
            benchmark::RegisterBenchmark(("step/" + std::string(variant.name) + n).c_str(),
                                         [&variant, N](benchmark::State& st) { step(st, variant, N); })
                ->Unit(benchmark::kMillisecond);
        for (const Variant& variant : kVariants)
            for (int threads : {1, 2})
                benchmark::RegisterBenchmark(
                    ("wall/" + std::string(variant.name) + n + "/threads:" + std::to_string(threads)).c_str(),
                    [&variant, N, threads](benchmark::State& st) { step(st, variant, N, threads); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        benchmark::RegisterBenchmark(("stage/sharp_gathering" + n).c_str(),
                                     [N](benchmark::State& st) { gatheringStage(st, N); })
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
