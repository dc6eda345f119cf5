/*
 * Declares the solver mode options and moves the ones given into the render request. declare binds
 * each option to a member of ModeOptions and keeps its CLI::Option pointer; after parsing, fill
 * asks those pointers whether the option was given and translates its text into the request's
 * types. declare therefore has to run before fill, on an object that stays at the same address
 * until parsing is over. Checks on a single value are attached in declare, while the conflict
 * between two options is found in fill.
 */
#include "mode_options.hpp"

#include <limits>

#include "nebrix/scene/solver_modes.hpp"
#include "option_rules.hpp"

namespace nebrix::cli {

void ModeOptions::declare(CLI::App& app) {
    // Opt-in solver modes; without them every output stays as the literal solver gives it.
    const char* modes = "Solver modes (opt-in; see docs/modes.md)";
    // Both defaults are set before the options are added because capture_default_str copies the
    // variable's value at the moment it is called. They only serve the help text: fill leaves
    // r.reach and r.gatheringRamp alone unless the option was given.
    reach = SolverOptions{}.reach;
    ramp = kSharpRamp;
    oGathering = app.add_option("--gathering", gathering,
                                "literal (default): the gathering as designed, which grows without bound "
                                "for vg > 0; sharp: a conservative gathering that forms the target and holds it")
                     ->check(nonEmpty())
                     ->check(CLI::IsMember({"literal", "sharp"}))
                     ->type_name("MODE")
                     ->group(modes);
    oReach = app.add_option("--gathering-reach", reach,
                            "Sharp gathering: share of the difference to the target its long-range pull "
                            "takes away per step (0 to 1)")
                 ->check(nonEmpty())
                 ->check(CLI::Range(0.0, 1.0))
                 ->capture_default_str()
                 ->group(modes);
    // The upper bound of Range is the largest long long, so Range is there to refuse negative
    // steps such as -1. A number beyond that bound is caught by fitsLongLong, which has to look at
    // the text because conversion would already have cut it.
    oRamp = app.add_option("--gathering-ramp", ramp,
                           "Sharp gathering: steps over which it grows from nothing to full strength after "
                           "each target switch of a scene file, so the flow shows before the new shape forms; "
                           "0: full at once")
                ->type_name("STEPS")
                ->check(nonEmpty())
                ->check(fitsLongLong())
                ->check(CLI::Range(0LL, std::numeric_limits<long long>::max()))
                ->capture_default_str()
                ->group(modes);
    oArrive = app.add_option("--arrive", arrive,
                             "Flow-driven sharp mode: when the target must be formed, a step (1200), a frame "
                             "(120f) or a time in the shot (5s, with --fps); the flow carries the smoke there as a "
                             "plume and the gathering only finishes the shape (brings --gathering sharp along)")
                  ->type_name("TIME")
                  ->check(nonEmpty())
                  ->check(timeValue())
                  ->group(modes);
    oPressure = app.add_option("--pressure", pressure,
                               "literal (default): 20 sweeps from zero; converged: solved to a relative "
                               "residual of 1e-3")
                    ->check(nonEmpty())
                    ->check(CLI::IsMember({"literal", "converged"}))
                    ->type_name("MODE")
                    ->group(modes);
    oLimiter = app.add_option("--limiter", limiter,
                              "literal: minmod * (1 - Courant); standard: 0.5 * |velocity| * (1 - Courant) * "
                              "minmod (default literal; standard with --gathering sharp)")
                   ->check(nonEmpty())
                   ->check(CLI::IsMember({"literal", "standard"}))
                   ->type_name("MODE")
                   ->group(modes);
    oColors = app.add_option("--colors", colors,
                             "off (default): grey smoke; carry: the smoke takes the source picture's colours "
                             "and carries them, colours that meet mixing; target: the same, each parcel turning "
                             "to the target picture's colour where it arrives, so the formed shape is the target "
                             "in colour. Pictures give their coverage (alpha) as the smoke")
                  ->check(nonEmpty())
                  ->check(CLI::IsMember({"off", "carry", "target"}))
                  ->type_name("MODE")
                  ->group(modes);
}

// A field is written only when its option was given, so a default that depends on another option
// can still be chosen later: the limiter's is standard with the sharp gathering and literal
// otherwise. On an error the fields set so far stay in r, so the caller has to drop the request.
std::optional<std::string> ModeOptions::fill(RenderRequest& r) const {
    if (oGathering->count() > 0) r.gathering = gathering == "sharp" ? GatheringMode::Sharp : GatheringMode::Literal;
    keep(oReach, r.reach, reach);
    keep(oRamp, r.gatheringRamp, ramp);
    // Only a literal gathering that was actually typed conflicts with --arrive. When --gathering
    // is left out, gathering is empty, the test passes and r.gathering is not set here.
    if (oArrive->count() > 0) {
        if (oGathering->count() > 0 && gathering == "literal")
            return std::string("--arrive: needs the sharp gathering, not --gathering literal");
        TimeValue time;
        parseTimeValue(arrive, time);  // the check has taken it already
        // Steps and the other units go to different fields: "1200" sets r.arrive to 1200, while
        // "120f" and "5s" are stored in r.arriveTime with their unit and are not converted here. A
        // step count of 0 is refused, since the target cannot be due before the first step.
        if (time.unit != TimeValue::Unit::Steps) {
            r.arriveTime = time;
        } else if (time.count < 1) {
            return "--arrive: must be step 1 or later (got " + arrive + ")";
        } else {
            r.arrive = time.count;
        }
    }
    if (oPressure->count() > 0)
        r.pressure = pressure == "converged" ? PressureMode::Converged : PressureMode::Literal;
    if (oLimiter->count() > 0) r.limiter = limiter == "standard" ? LimiterMode::Standard : LimiterMode::Literal;
    if (oColors->count() > 0) r.colors = colourModeFromName(colors);
    return std::nullopt;
}

}  // namespace nebrix::cli
