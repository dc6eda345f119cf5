#pragma once
// One run of the renderer: everything that can be checked is checked before
// the first step (plan.hpp), so bad input fails at once and writes nothing;
// then the solver runs, and frames, video, metrics, plot and contact sheet
// (outputs.hpp) are written as the run goes and finished at its end, also
// when it diverges or is interrupted.
#include <csignal>
#include <ostream>

#include "command_line.hpp"
#include "progress.hpp"

namespace nebrix::cli {

struct RunContext {
    std::ostream& out;  // the summary line
    std::ostream& err;  // errors, notes and progress
    ProgressStyle progress = ProgressStyle::Quiet;
    // Set (by a signal handler) to end the run early, keeping what was written.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
    // The process is the run's own (the program, not a test): a stop that
    // a part of the set-up cannot see (decoding and resampling a picture,
    // allocating the grid) may end the process, since nothing is written yet.
    bool ownProcess = false;
};

// Returns the process's exit status (exit_codes.hpp).
int runRender(const RenderRequest& request, RunContext& context);

}  // namespace nebrix::cli
