#include "run_options.hpp"

#include "option_rules.hpp"

namespace nebrix::cli {

void declareRunOptions(CLI::App& app, RenderRequest& r) {
    const char* run = "Run";
    app.add_option("--steps", r.steps, "Number of time steps")->check(fitsLongLong())->capture_default_str()->group(run);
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
