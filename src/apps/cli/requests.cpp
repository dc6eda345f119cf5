/*
 * Turns the command line's times into whole steps and hands the request's settings on to the
 * solver. resolveTimes has to go first: it overwrites steps and arrive in the request, and
 * runSettings and sharpOptions then copy them as they stand.
 */
#include "nebrix/cli/requests.hpp"

#include "nebrix/scene/solver_modes.hpp"

namespace nebrix::cli {

std::optional<std::string> resolveTimes(RenderRequest& r, const Scene& scene) {
    if (!r.stepsTime && !r.frameCount && !r.arriveTime) return std::nullopt;
    if (r.every < 1) return "--every must be 1 or more (got " + std::to_string(r.every) + ").";
    // A rate counts only when --fps or the scene names one. Otherwise the clock gets none, even
    // though r.fps holds a number, so no time is converted at a rate nobody chose.
    const bool rate = r.given.count("--fps") > 0 || scene.outputs.fps.has_value();
    const FrameClock clock{r.every, rate ? std::optional<std::int64_t>(r.fps) : std::nullopt};
    auto steps = [&](const char* option, const TimeValue& time, long long& into) -> std::optional<std::string> {
        std::int64_t s = 0;
        if (auto why = stepsOf(time, clock, s)) return std::string(option) + ": " + *why + ".";
        into = s;
        return std::nullopt;
    };
    if (r.stepsTime)
        if (auto why = steps("--steps", *r.stepsTime, r.steps)) return why;
    if (r.frameCount) {
        // Frames 0 to F-1: the last is written at step (F-1) * every.
        TimeValue last;
        last.unit = TimeValue::Unit::Frames;
        // With --frames 5 and --every 10 the count is 4, which gives step 40: frames at 0, 10, 20,
        // 30 and 40.
        last.count = *r.frameCount - 1;
        last.text = std::to_string(*r.frameCount) + " frames";
        if (auto why = steps("--frames", last, r.steps)) return why;
    }
    if (r.arriveTime) {
        long long arrive = 0;
        if (auto why = steps("--arrive", *r.arriveTime, arrive)) return why;
        if (arrive < 1)
            return "--arrive: must be step 1 or later (got " + r.arriveTime->text + ", step " +
                   std::to_string(arrive) + ").";
        r.arrive = arrive;
    }
    return std::nullopt;
}

SolverOptions sharpOptions(const RenderRequest& request) {
    return solverOptions(SolverModes{request.gathering, request.reach, request.gatheringRamp, request.pressure,
                                     request.limiter, request.arrive, request.colors});
}

RunSettings runSettings(const RenderRequest& request) {
    return RunSettings{request.steps, request.firstOrder, request.threads, sharpOptions(request)};
}

}  // namespace nebrix::cli
