#pragma once
// Running a sweep's runs here: each this program again as a child process
// (fork and exec of an argument vector, no shell) in a process group of its
// own, --jobs at once; the sweep passes stop requests on to them and records
// how each ended in its folder (run.csv).
#include <vector>

#include "nebrix/cli/sweep_context.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {

// A run to start and how.
struct Start {
    std::size_t run;
    RunStart how;
};

// How each chosen run starts; a finished run is left alone when the sweep
// resumes or runs one task, unless --overwrite asks for it again.
std::vector<Start> startsOf(const Sweep& sweep);

// The runs a scheduler is to run: all, or with --resume the unfinished ones
// (the printed command of each then goes on from its checkpoint).
std::vector<Start> scheduled(const Sweep& sweep);

// Runs the starts, --jobs at once, and records in each run's folder how it
// ended. Returns false when a stop was asked for: the running runs were told
// to stop and have ended.
bool runAll(const Sweep& sweep, const std::vector<Start>& starts, int jobs, bool quiet, const SweepContext& context,
            std::vector<int>& statuses);

}  // namespace nebrix::cli
