#pragma once
// What a sweep will run, decided before anything starts: the parameters and
// their values, every combination of them with its folder, the command line
// of each run, each read as the run itself will read it, and the --out
// folder the runs go in.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nebrix/cli/command_line.hpp"
#include "nebrix/cli/sweep_request.hpp"
#include "nebrix/core/scene.hpp"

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

// The files a sweep writes in its --out folder besides the runs' folders.
inline constexpr const char* kSummaryName = "summary.csv";
inline constexpr const char* kMontageName = "montage.png";

// One run's command line as the run reads it, and the scene it gives.
struct RunCheck {
    bool done = false;
    RenderRequest request;
    Scene scene;
};

struct Sweep {
    std::vector<SweepAxis> axes;
    std::vector<SweepRun> runs;
    std::vector<std::size_t> chosen;  // the runs this call is about: all, or the --task one
    std::string scene;    // absolute, as every run is given it
    std::string out;      // absolute
    std::string program;  // this program, which every run is
    SweepRunOptions options;
    std::vector<RunCheck> checks;  // per run, for the chosen ones
    bool resume = false;
};

// The runs' arguments of run k (sweepRunArguments with the sweep's own scene,
// folder and options).
std::vector<std::string> runArguments(const Sweep& sweep, std::size_t k, RunStart start = RunStart::New);

// Reads the request into sweep: the axes, the runs and the runs this call is
// about, each chosen run's command line checked as the run will read it and
// the pictures the scene reads. Reads the scene, writes nothing. Returns why
// the sweep cannot start, or nothing.
std::optional<std::string> prepareSweep(const SweepRequest& request, Sweep& sweep);

// The --out folder: a folder that takes new files, or one that can be made;
// what an earlier sweep left in it (the summary, the montage, a run's folder)
// is replaced only with --overwrite (and finished with --resume), and a file
// of a run folder's name never. given is --out as the user wrote it.
std::optional<std::string> checkOutFolder(const Sweep& sweep, const std::string& given);

}  // namespace nebrix::cli
