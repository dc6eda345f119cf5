#pragma once
// nebrix-render sweep: one scene run over every combination of a few
// parameters' values, each run its own nebrix-render process in its own
// folder, ending in a table (summary.csv) and a picture (montage.png) of all
// the runs. The runs can also be printed as shell commands or written as a
// Slurm array script (one run per task, --task), and gathered afterwards with
// --collect.
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace nebrix::cli {

struct SweepRequest {
    std::string scenePath;
    std::vector<std::string> vary;  // "vf=1,3,8", one per --vary, in the order given
    int jobs = 1;
    std::string outFolder;
    bool overwrite = false;
    bool printCommands = false;
    bool collect = false;
    bool quiet = false;
    long long checkpointEvery = 0;  // 0: the runs keep no checkpoint
    bool resume = false;            // run only what is unfinished, from its checkpoint where it has one
    std::string slurmPath;          // write a Slurm array script here, run nothing
    long long task = 0;             // 1..runs: run only that run (a task of an array); 0: all
    std::vector<std::string> renderOptions;  // after "--": given to every run
};

struct SweepContext {
    std::ostream& out;  // a line per finished run, the printed commands
    std::ostream& err;  // errors
    // Set (by a signal handler) to stop the runs and end the sweep.
    const volatile std::sig_atomic_t* stopRequested = nullptr;
};

// Largest --jobs and largest count of runs in one sweep.
inline constexpr int kMaxSweepJobs = 256;
inline constexpr long long kMaxSweepRuns = 10000;

// Returns the exit status: 0 every run succeeded; 1 (kExitSomeRunsFailed) the
// summary and montage were written but a run failed or, for --collect, has
// not finished; 2 bad input, nothing started; 4 the summary or montage could
// not be written; 130 interrupted. With --task, the status of that run.
int runSweep(const SweepRequest& request, const SweepContext& context);

}  // namespace nebrix::cli
