#pragma once
// nebrix-render sweep: one scene run over every combination of a few
// parameters' values, each run its own nebrix-render process in its own
// folder, ending in a table (summary.csv) and a picture (montage.png) of all
// the runs. The runs can also be printed as shell commands or written as a
// Slurm array script (one run per task, --task), and gathered afterwards with
// --collect.
#include "nebrix/cli/sweep_context.hpp"
#include "nebrix/cli/sweep_request.hpp"

namespace nebrix::cli {

// Returns the exit status: 0 every run succeeded; 1 (kExitSomeRunsFailed) the
// summary and montage were written but a run failed or, for --collect, has
// not finished; 2 bad input, nothing started; 4 the summary or montage could
// not be written; 130 interrupted. With --task, the status of that run.
int runSweep(const SweepRequest& request, const SweepContext& context);

}  // namespace nebrix::cli
