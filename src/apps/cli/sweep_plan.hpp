#pragma once
// What a sweep will run, decided before anything starts: the parameters and
// their values, every combination of them with its folder, and the command
// line of each run.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nebrix::cli {

// One --vary: a parameter of the scene and the values it takes, in the
// order given.
struct SweepAxis {
    std::string key;     // "vf"
    std::string option;  // the renderer's option for it, "--vf"
    std::vector<std::string> values;
};

// One combination: a value for each axis, in the axes' order.
struct SweepRun {
    std::vector<std::pair<std::string, std::string>> values;  // key, value
    std::string folderName;                                    // "vf=1_sigma=2"
};

// The parameters a sweep may vary, with the option each maps to.
const std::vector<std::pair<std::string, std::string>>& sweepKeys();

// Reads the --vary texts ("vf=1,3,8"): known keys, each once, values made
// only of letters, digits, '.', '+' and '-' (they become folder names), each
// a number of the parameter's kind and none repeated, and at most
// kMaxSweepRuns combinations. Returns why they are refused, or nothing.
std::optional<std::string> parseSweepAxes(const std::vector<std::string>& vary, std::vector<SweepAxis>& axes);

// Every combination, the first axis changing slowest (as nested loops in the
// order of the --vary options).
std::vector<SweepRun> sweepRuns(const std::vector<SweepAxis>& axes);

// The files of one run in its folder: its outputs, the frames' folder (which
// also holds a checkpoint) and the sweep's record of how the run ended.
struct SweepRunFiles {
    std::string folder, metrics, scene, dump, frames, checkpoint, record;
};
SweepRunFiles sweepRunFiles(const std::string& outFolder, const SweepRun& run);

// What the scene file asks to write besides what every run writes; each run
// writes these into its own folder instead, so that runs never share a file.
struct SceneExtraOutputs {
    bool frames = false;
    std::string videoExtension;  // ".mp4", ".gif"; "" for none
    std::string plotExtension;   // ".png", ".svg"; "" for the default beside the metrics
    bool contactSheet = false;
};

// Render options given to every run (after "--"): they may shape the runs
// (--gathering sharp, --threads 2, --size ...) but not name what the sweep
// itself decides: the scene, the files of a run, a varied parameter, or
// resuming. Returns why they are refused, or nothing; the renderer's own
// checks then take each run's whole command line.
std::optional<std::string> checkRenderOptions(const std::vector<std::string>& options,
                                              const std::vector<SweepAxis>& axes);

// What every run of a sweep is given besides its values.
struct SweepRunOptions {
    SceneExtraOutputs extra;
    bool overwrite = false;
    long long checkpointEvery = 0;  // 0: none
    std::vector<std::string> renderOptions;
};

// How a run starts: as a new run, over the files an unfinished start of it
// left (which it replaces), or from the checkpoint in its frames' folder.
enum class RunStart { New, Again, Resume };

// The arguments of one run after the program's name: the scene, the render
// options every run takes, the run's values, its files and the scene's own
// outputs moved into its folder; a run that keeps checkpoints always has its
// frames' folder, where they are kept.
std::vector<std::string> sweepRunArguments(const std::string& scenePath, const SweepRun& run,
                                           const std::vector<SweepAxis>& axes, const SweepRunFiles& files,
                                           const SweepRunOptions& options, RunStart start = RunStart::New);

// A Slurm array script with a task per run number in tasks (1-based): each
// task runs `program sweepArguments --task N`, the sweep's own way of running
// one of its runs (resumed from its checkpoint after a preemption). The
// task's log goes to logFolder, named after the job and the run number.
std::string slurmArrayScript(const std::string& program, const std::vector<std::string>& sweepArguments,
                             const std::vector<std::string>& renderOptions, const std::vector<std::size_t>& tasks,
                             const std::string& logFolder, int cpusPerTask);

// Run numbers as Slurm's --array takes them: "1-4", "2,5-7".
std::string slurmArrayRange(const std::vector<std::size_t>& tasks);

// text quoted for a POSIX shell: as it is when it holds only characters no
// shell treats specially, else in single quotes (a quote inside as '\'').
std::string shellQuote(const std::string& text);

// One shell command line for a run: its folder is made, then the program runs.
std::string sweepShellCommand(const std::string& program, const std::string& folder,
                              const std::vector<std::string>& arguments);

// The montage's columns: one per value of the last axis of several values
// when two or more axes have several and it has at most 12, so that each row
// of the grid is one combination of the other values; else a near-square grid.
int montageColumns(const std::vector<SweepAxis>& axes, std::size_t runs);

}  // namespace nebrix::cli
