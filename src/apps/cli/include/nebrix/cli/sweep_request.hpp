#pragma once
// What the sweep command's line asks for, as the command line reads it; the
// sweep itself (nebrix/cli/sweep.hpp) is the nebrix_sweep library's.
#include <optional>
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
    // 1..runs: run only that run (a task of an array); none: all. Any number
    // given, 0 too, must name a run: an array task of another index runs nothing.
    std::optional<long long> task;
    std::vector<std::string> renderOptions;  // after "--": given to every run
};

// Largest --jobs and largest count of runs in one sweep.
inline constexpr int kMaxSweepJobs = 256;
inline constexpr long long kMaxSweepRuns = 10000;

}  // namespace nebrix::cli
