#pragma once
// What the command line asks for: a render (its options as given, over a
// scene file's), an import, a scene conversion or a sweep.
#include <optional>
#include <set>
#include <string>

#include "nebrix/core/time_value.hpp"
#include "nebrix/outputs/frame_format.hpp"
#include "nebrix/scene/run_settings.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "nebrix/solver/solver_options.hpp"
#include "scene_convert.hpp"
#include "sweep_request.hpp"

namespace nebrix::cli {

struct RenderRequest {
    std::optional<std::string> configPath;
    SceneOverrides scene;
    long long steps = 1000;
    bool firstOrder = false;
    int threads = 1;
    std::string dumpPath;
    std::string framesFolder;
    long long every = 10;
    std::string size = "512x512";
    // --filter: "linear" or "cubic"; empty: linear on N x N, cubic on W x H.
    std::string filter;
    // The run's grid when it is W x H (the scene's, once resolved), and
    // whether --size or the scene file gave a size.
    std::optional<GridSize> grid;
    bool sizeGiven = false;
    // --fit contain was asked for (by the command line or the scene): a
    // --size of another proportion is letterboxed instead of refused.
    bool letterbox = false;
    bool overwrite = false;
    std::string videoPath;
    int fps = 30;
    std::string metricsPath;
    std::string plotPath;
    std::string sheetPath;
    FrameOptions frames;  // format, look and names of the --out frames
    std::string exposure;  // --exposure as given; empty: 1
    bool quiet = false;
    // Opt-in solver modes as given (--gathering, --gathering-reach,
    // --gathering-ramp, --pressure, --limiter) or as the scene file gives
    // them; sharpOptions turns them into the solver's.
    std::optional<GatheringMode> gathering;
    std::optional<double> reach;
    std::optional<long long> gatheringRamp;
    // Flow-driven sharp mode: the step by which the (first) target is formed.
    std::optional<long long> arrive;
    // --steps and --arrive as given in frames or seconds ("240f", "10s"):
    // steps once the run's --every and --fps are known (resolveTimes);
    // --frames, the length as the number of frames.
    std::optional<TimeValue> stepsTime, arriveTime;
    std::optional<long long> frameCount;
    std::optional<PressureMode> pressure;
    std::optional<LimiterMode> limiter;
    // Whether the smoke carries the pictures' colours (--colors).
    std::optional<ColourMode> colors;
    std::string saveScenePath;
    // Every K steps (0: never) the run's state goes to a checkpoint in the
    // --out folder; --resume goes on from it.
    long long checkpointEvery = 0;
    bool resume = false;
    // Long names ("--every") of the options the command line gave, which a
    // scene file's values do not override.
    std::set<std::string> given;
};

// Turns the times given in frames or seconds and --frames into steps, on the
// frame clock of the request as the scene file completed it (--every, and
// --fps when the command line or the scene gives one).
std::optional<std::string> resolveTimes(RenderRequest& request, const Scene& scene);

// The solver options of a request: literal unless asked otherwise; with
// --gathering sharp, the pressure, limiter and ramp that the sharp mode
// chose by measurement unless given.
SolverOptions sharpOptions(const RenderRequest& request);

// The run's length, advection, threads and solver options of a request, as
// the scene library takes them.
RunSettings runSettings(const RenderRequest& request);

struct ImportRequest {
    std::string inputPath;
    std::string outputPath;
    std::int32_t N = 64;
    // --grid WxH in place of N (W*H bytes, rows of W), and --fit.
    std::optional<GridSize> grid;
    std::string fit;
};

struct Command {
    enum class Kind { Render, Import, SceneConvert, Sweep, Done } kind = Kind::Done;
    int exitCode = 0;  // for Done: help, version or a parse error already reported
    RenderRequest render;
    ImportRequest import;
    SceneConvertRequest sceneConvert;
    SweepRequest sweep;
};

}  // namespace nebrix::cli
