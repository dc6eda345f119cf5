#pragma once
// What the sweep command's line asks for, as the command line reads it; the
// sweep itself (nebrix/cli/sweep.hpp) is the nebrix_sweep library's.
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

// Largest --jobs and largest count of runs in one sweep.
inline constexpr int kMaxSweepJobs = 256;
inline constexpr long long kMaxSweepRuns = 10000;

}  // namespace nebrix::cli
