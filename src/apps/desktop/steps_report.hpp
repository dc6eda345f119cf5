#pragma once
// Opt-in throughput figure for performance work: NEBRIX_STEPS_REPORT=1 prints
// to stderr every few seconds the steps and frames per second and where an
// idle cycle's time goes: solver step (with handing the field to the window),
// window service (events, drawing, buffer swap) and the rest (the toolkit's
// own loop).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace nebrix {

class StepsReport {
public:
    using Clock = std::chrono::steady_clock;

    bool enabled() const { return enabled_; }

    void cycle(std::int32_t N, bool stepped, Clock::time_point start, Clock::time_point steppedAt,
               Clock::time_point end) {
        if (stepped) ++steps_;
        ++cycles_;
        stepSeconds_ += secondsBetween(start, steppedAt);
        serviceSeconds_ += secondsBetween(steppedAt, end);
        const double seconds = secondsBetween(since_, end);
        if (seconds < 3.0) return;
        const auto perCycle = [&](double total) {
            return 1000.0 * total / static_cast<double>(cycles_);
        };
        std::fprintf(stderr,
                     "nebrix: N = %d, %.1f steps/s, %.1f frames/s; per cycle %.2f ms step, "
                     "%.2f ms window, %.2f ms toolkit\n",
                     N, static_cast<double>(steps_) / seconds,
                     static_cast<double>(cycles_) / seconds, perCycle(stepSeconds_),
                     perCycle(serviceSeconds_),
                     perCycle(seconds - stepSeconds_ - serviceSeconds_));
        steps_ = cycles_ = 0;
        stepSeconds_ = serviceSeconds_ = 0.0;
        since_ = end;
    }

private:
    static double secondsBetween(Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
    }

    bool enabled_ = std::getenv("NEBRIX_STEPS_REPORT") != nullptr;
    long steps_ = 0;
    long cycles_ = 0;
    double stepSeconds_ = 0.0;
    double serviceSeconds_ = 0.0;
    Clock::time_point since_ = Clock::now();
};

}  // namespace nebrix
