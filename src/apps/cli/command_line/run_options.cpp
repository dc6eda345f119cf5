/*
 * Ties the options for a run's length, solver threads, checkpoints and resuming to a
 * RenderRequest. Most write straight into a field, so the value a field holds beforehand is what
 * remains when its option is absent. A length given in frames or seconds is only stored here,
 * because its conversion needs values that other options or the scene file may still set. The
 * callbacks hold the request by reference, so it must outlive the parse.
 */
#include "run_options.hpp"

#include <limits>

#include "option_rules.hpp"

namespace nebrix::cli {

void declareRunOptions(CLI::App& app, RenderRequest& r) {
    const char* run = "Run";
    // Steps as given go straight into the request; frames and seconds wait
    // for the run's --every and --fps.
    CLI::Option* steps =
        app.add_option_function<std::string>(
               "--steps",
               [&r](const std::string& text) {
                   TimeValue time;
                   parseTimeValue(text, time);  // the check has taken it already
                   // Cleared first so that a plain step count leaves no time waiting to be
                   // converted: 2400 sets steps to 2400 with stepsTime empty, while 240f fills
                   // stepsTime and leaves steps as it was.
                   r.stepsTime.reset();
                   if (time.unit == TimeValue::Unit::Steps) r.steps = time.count;
                   else r.stepsTime = time;
               },
               "Length of the run: time steps (2400), or the step of a frame (240f: frames are written every "
               "--every steps, frame 0 first) or of a time in the shot (10s, with --fps)")
            ->type_name("TIME")
            ->check(timeValue())
            ->default_str(std::to_string(r.steps))
            ->group(run);
    // Only the count is stored here. With --every 10, --frames 25 stands for (25 - 1) * 10 = 240
    // steps, and the smallest value, 1, means frame 0 alone.
    app.add_option_function<long long>(
           "--frames", [&r](long long count) { r.frameCount = count; },
           "Length of the run as the number of frames: frames 0 to F-1, so (F-1) * --every steps")
        ->type_name("F")
        ->check(nonEmpty())
        ->check(fitsLongLong())
        ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()))
        ->excludes(steps)
        ->group(run);
    app.add_flag("--first-order", r.firstOrder, "Plain upwind advection (no limited correction)")->group(run);
    app.add_option("--threads", r.threads,
                   "Threads the solver uses (1 to 64); the results are the same to the bit for any count")
        ->check(nonEmpty())
        ->check(CLI::Range(1, 64))
        ->capture_default_str()
        ->group(run);
    app.add_flag("-q,--quiet", r.quiet, "No progress and no notes on stderr (errors still appear)")->group(run);
    app.add_option("--checkpoint-every", r.checkpointEvery,
                   "Keep the run's state in the --out folder (checkpoint.nbxc) every K steps, and when the run "
                   "is interrupted or an output fails, so that --resume can finish it")
        ->type_name("K")
        ->check(fitsLongLong())
        ->group(run);
    app.add_flag("--resume", r.resume,
                 "Go on from the checkpoint in the --out folder, with the scene of its scene.toml (or a --config "
                 "of the same scene): the outputs come out as if the run had never stopped")
        ->group(run);
}

}  // namespace nebrix::cli
