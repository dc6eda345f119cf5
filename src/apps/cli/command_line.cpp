#include "nebrix/cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "nebrix/cli/exit_codes.hpp"
#include "nebrix/core/printable.hpp"
#include "nebrix/core/version.hpp"
#include "nebrix/scene/solver_modes.hpp"

namespace nebrix::cli {

namespace {

constexpr const char* kDescription =
    "nebrix-render: target-driven smoke animation without a display.\n"
    "Runs the smoke solver from a source picture (the smoke at the start) and a target\n"
    "picture (the shape to form) and writes frames, a video, metrics, a plot of the\n"
    "distance to the target and a contact sheet.\n\n"
    "Pictures may be raw files (one byte per pixel, N*N bytes, top row first, read\n"
    "exactly as the desktop program reads them) or PNG, PGM/PPM or JPEG pictures,\n"
    "recognised by their content: those are turned to grey and resampled to N x N.\n\n"
    "Exit status: 0 done; 2 bad input (nothing is written); 3 the density became\n"
    "non-finite (what was written up to then is kept); 4 an output could not be\n"
    "written during the run; 130 interrupted (what was written up to then is kept).\n";

// An option naming a file (or a folder, type "DIR").
CLI::Option* pathOption(CLI::App& app, const std::string& name, std::string& path, const std::string& help,
                        const char* type, const char* group) {
    return app.add_option(name, path, help)->type_name(type)->group(group);
}

// An empty value ("--vf ''", "--out=") is a slip, never a choice: CLI11 would
// read it as 0 or as no file at all.
CLI::Validator nonEmpty() {
    return CLI::Validator(
        [](const std::string& value) { return value.empty() ? std::string("needs a value, got an empty one") : std::string(); },
        "");
}

// Every option that takes a value refuses an empty one. An option with a
// range or a list of its own checks for emptiness first (nonEmpty() before
// the others), so that its message says what is wrong.
void refuseEmptyValues(CLI::App& app) {
    for (CLI::Option* option : app.get_options())
        if (option->get_type_size_min() > 0) option->check(nonEmpty());
}

// CLI11 reads a number too large for a long long as the largest one; a count
// of steps or frames that large is refused instead of silently cut.
// Counts and steps are decimal: the parser reads 0x10 as 16 and 010 as 8,
// while the sweep's summary, a scene file and a person read the digits as
// written.
CLI::Validator decimalOnly() {
    return CLI::Validator(
        [](const std::string& value) {
            std::size_t at = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
            bool digits = at < value.size() && (value[at] != '0' || at + 1 == value.size());
            for (; at < value.size(); ++at) digits = digits && value[at] >= '0' && value[at] <= '9';
            return digits ? std::string()
                          : "must be a whole number in decimal digits, without leading zeros (got '" + value + "')";
        },
        "");
}

void refuseNonDecimal(CLI::App& app, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (CLI::Option* option = app.get_option_no_throw(name)) option->check(decimalOnly());
}

CLI::Validator fitsLongLong() {
    return CLI::Validator(
        [](const std::string& value) {
            errno = 0;
            char* end = nullptr;
            std::strtoll(value.c_str(), &end, 0);
            return errno == ERANGE ? std::string("is too large (at most ") +
                                         std::to_string(std::numeric_limits<long long>::max()) + ")"
                                   : std::string();
        },
        "");
}

template <typename T>
void keep(CLI::Option* option, std::optional<T>& target, T& storage) {
    if (option->count() > 0) target = storage;
}

}  // namespace

Command parseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{kDescription, "nebrix-render"};
    app.set_version_flag("--version", std::string("nebrix-render ") + kVersion);
    // A later occurrence of an option wins, so a command can be extended to override.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.get_formatter()->column_width(30);

    RenderRequest r;
    const Scene defaults = defaultScene();
    std::int32_t N = defaults.N;
    double vf = defaults.vf, vd = defaults.vd, vg = defaults.vg, sigma = defaults.sigma, dt = defaults.dt;
    std::string source, target, config;

    const char* scene = "Scene (the command line overrides --config)";
    pathOption(app, "--config", config,
               "Scene file: a name ending in .toml is a TOML scene (keyframes, targets, outputs; see the "
               "README), any other the .cfg format: N, vf, vd, vg, sigma, dt, source and target path, one per "
               "line; relative paths are taken from the scene file's folder", "FILE", scene);
    auto* oN = app.add_option("--N", N, "Grid resolution: N x N interior cells (0 to 8192)")
                   ->default_str(std::to_string(defaults.N))->group(scene);
    auto* oVf = app.add_option("--vf", vf, "Driving-force weight")->capture_default_str()->group(scene);
    auto* oVd = app.add_option("--vd", vd, "Momentum-attenuation weight")->capture_default_str()->group(scene);
    auto* oVg = app.add_option("--vg", vg, "Gathering weight (runs with vg > 0 grow without bound)")
                    ->capture_default_str()->group(scene);
    auto* oSigma = app.add_option("--sigma", sigma, "Blur width in cells")->capture_default_str()->group(scene);
    auto* oDt = app.add_option("--dt", dt, "Time step")->capture_default_str()->group(scene);
    auto* oSource = pathOption(app, "--source", source, "Source picture (raw, PNG, PGM/PPM or JPEG)", "FILE", scene);
    auto* oTarget = pathOption(app, "--target", target, "Target picture (raw, PNG, PGM/PPM or JPEG)", "FILE", scene);

    const char* run = "Run";
    app.add_option("--steps", r.steps, "Number of time steps")->check(fitsLongLong())->capture_default_str()->group(run);
    app.add_flag("--first-order", r.firstOrder, "Plain upwind advection (no limited correction)")->group(run);
    app.add_option("--threads", r.threads,
                   "Threads the solver uses (1 to 64); the results are the same to the bit for any count")
        ->check(nonEmpty())
        ->check(CLI::Range(1, 64))
        ->capture_default_str()
        ->group(run);
    // Opt-in solver modes; without them every output stays as the literal solver gives it.
    const char* modes = "Solver modes (opt-in; see the README)";
    std::string gathering, pressure, limiter;
    double reach = SolverOptions{}.reach;
    auto* oGathering = app.add_option("--gathering", gathering,
                                      "literal (default): the gathering as designed, which grows without bound "
                                      "for vg > 0; sharp: a conservative gathering that forms the target and holds it")
                           ->check(nonEmpty())
                           ->check(CLI::IsMember({"literal", "sharp"}))
                           ->type_name("MODE")
                           ->group(modes);
    auto* oReach = app.add_option("--gathering-reach", reach,
                                  "Sharp gathering: share of the difference to the target its long-range pull "
                                  "takes away per step (0 to 1)")
                       ->check(nonEmpty())
                       ->check(CLI::Range(0.0, 1.0))
                       ->capture_default_str()
                       ->group(modes);
    long long ramp = kSharpRamp;
    auto* oRamp = app.add_option("--gathering-ramp", ramp,
                                 "Sharp gathering: steps over which it grows from nothing to full strength after "
                                 "each target switch of a scene file, so the flow shows before the new shape forms; "
                                 "0: full at once")
                      ->type_name("STEPS")
                      ->check(nonEmpty())
                      ->check(fitsLongLong())
                      ->check(CLI::Range(0LL, std::numeric_limits<long long>::max()))
                      ->capture_default_str()
                      ->group(modes);
    long long arrive = 0;
    auto* oArrive = app.add_option("--arrive", arrive,
                                   "Flow-driven sharp mode: the step by which the target must be formed; the flow "
                                   "carries the smoke there as a plume and the gathering only finishes the shape "
                                   "(brings --gathering sharp along)")
                        ->type_name("STEP")
                        ->check(nonEmpty())
                        ->check(fitsLongLong())
                        ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()))
                        ->group(modes);
    auto* oPressure = app.add_option("--pressure", pressure,
                                     "literal (default): 20 sweeps from zero; converged: solved to a relative "
                                     "residual of 1e-3")
                          ->check(nonEmpty())
                          ->check(CLI::IsMember({"literal", "converged"}))
                          ->type_name("MODE")
                          ->group(modes);
    auto* oLimiter = app.add_option("--limiter", limiter,
                                    "literal: minmod * (1 - Courant); standard: 0.5 * |velocity| * (1 - Courant) * "
                                    "minmod (default literal; standard with --gathering sharp)")
                         ->check(nonEmpty())
                         ->check(CLI::IsMember({"literal", "standard"}))
                         ->type_name("MODE")
                         ->group(modes);
    app.add_flag("-q,--quiet", r.quiet, "No progress and no notes on stderr (errors still appear)")->group(run);

    const char* outputs = "Outputs";
    pathOption(app, "--out", r.framesFolder,
               "Folder for the frames frame_000000.png, frame_000001.png, ... (created if missing)", "DIR",
               outputs);
    app.add_option("--every", r.every,
                   "A frame (and a metrics row) at step 0, every K steps and at the last step")
        ->type_name("K")
        ->check(fitsLongLong())
        ->capture_default_str()
        ->group(outputs);
    app.add_option("--size", r.size, "Frame size WxH in pixels (1 to 8192 each)")
        ->type_name("WxH")
        ->capture_default_str()
        ->group(outputs);
    app.add_option("--format", r.frames.format,
                   "Frame files: png (8-bit grey, the default), png16 (16 bits) or exr (OpenEXR: the unclamped "
                   "density as floats, with a premultiplied half-float alpha)")
        ->type_name("FMT")
        ->group(outputs);
    app.add_flag("--alpha", r.frames.alpha,
                 "png and png16 frames with a transparent background: alpha is the density clamped to 0..1 "
                 "(straight alpha), the colour that of --color; a .webm or .mov --video keeps the alpha too")
        ->group(outputs);
    app.add_option("--color", r.frames.colour,
                   "Colour of the smoke in the frames and the video, six hex digits (default ffffff, white)")
        ->type_name("RRGGBB")
        ->group(outputs);
    app.add_option("--name", r.frames.namePattern,
                   "Frame file names: a run of # (smoke.####.exr) or %0Nd (smoke.%04d.exr) stands for the frame "
                   "number, padded with zeros; the extension says the format when --format is not given")
        ->type_name("PATTERN")
        ->group(outputs);
    app.add_option("--start-number", r.frames.startNumber,
                   "Number of the first frame in the names (default 0; 1001 is common in compositing)")
        ->type_name("N")
        ->group(outputs);
    app.add_option("--exr-type", r.frames.exrType,
                   "Samples of exr frames: half (16-bit floats, the default) or float (32-bit)")
        ->type_name("TYPE")
        ->group(outputs);
    app.add_option("--exr-compression", r.frames.exrCompression,
                   "Compression of exr frames: zip (lossless, the default), piz (lossless), dwaa (lossy, "
                   "smallest) or none")
        ->type_name("KIND")
        ->group(outputs);
    app.add_flag("--overwrite", r.overwrite,
                 "Remove frames left in the --out folder by an earlier run instead of refusing to start")
        ->group(outputs);
    pathOption(app, "--video", r.videoPath,
               "Video of the frames in the colour of --color: .mp4 (H.264), .webm (VP9) or .mov (ProRes 4444), "
               "these two with the alpha of --alpha, or .gif; needs ffmpeg",
               "FILE", outputs);
    app.add_option("--fps", r.fps, "Frames per second of the video and in the header of exr frames (1 to 240)")->capture_default_str()->group(outputs);
    pathOption(app, "--metrics", r.metricsPath,
               "CSV table per frame: step, mass, min, max, L1 and L2 distance to the target "
               "(relative to the target; see the README); also writes the plot NAME-plot.png beside it",
               "FILE", outputs);
    pathOption(app, "--plot", r.plotPath, "Plot of the distance to the target against the step (.png or .svg)",
               "FILE", outputs);
    pathOption(app, "--contact-sheet", r.sheetPath,
               "PNG with the source, the target and four frames side by side, with their steps", "FILE", outputs);
    pathOption(app, "--dump-density", r.dumpPath,
               "After the last step, the (N+2)^2 densities as little-endian doubles; a name ending in .npy "
               "gives the N x N interior as a NumPy float64 array, top row first",
               "FILE", outputs);

    pathOption(app, "--save-scene", r.saveScenePath,
               "The resolved scene (TOML): every value in force and the pictures with their SHA-256; "
               "--config on it runs the same again, to the bit", "FILE", outputs);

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

    ImportRequest imp;
    auto* importCommand = app.add_subcommand(
        "import",
        "Convert a PNG, PGM/PPM or JPEG picture into the raw file (N*N bytes) the desktop program reads");
    importCommand->add_option("picture", imp.inputPath, "The picture to convert")->type_name("FILE")->required();
    importCommand->add_option("--N", imp.N, "Grid resolution: the raw file gets N x N bytes")->capture_default_str();
    importCommand->add_option("-o,--output", imp.outputPath, "The raw file to write")->type_name("FILE")->required();

    SceneConvertRequest convert;
    auto* sceneCommand = app.add_subcommand("scene", "Scene files");
    sceneCommand->require_subcommand(1);
    auto* convertCommand = sceneCommand->add_subcommand(
        "convert", "Write a .cfg scene file as the equivalent TOML scene file (paths relative to the new file)");
    convertCommand->add_option("scene", convert.inputPath, "The .cfg scene file")->type_name("FILE")->required();
    convertCommand->add_option("-o,--output", convert.outputPath, "The TOML scene file to write")
        ->type_name("FILE")
        ->required();

    SweepRequest sweep;
    auto* sweepCommand = app.add_subcommand(
        "sweep",
        "Run a scene over every combination of some parameters' values, each run in a folder of its own, "
        "and write summary.csv and montage.png (see the README)");
    sweepCommand->footer(
        "Exit status: 0 every run succeeded; 1 a run failed (see summary.csv); 2 bad input (nothing started); "
        "4 the summary or montage could not be written; 130 interrupted (no summary is written).");
    sweepCommand->add_option("scene", sweep.scenePath, "The scene file (.toml or .cfg)")->type_name("FILE")->required();
    sweepCommand
        ->add_option("--vary", sweep.vary,
                     "KEY=VALUE,VALUE,...: a parameter and its values (vf, vd, vg, sigma, dt, N, steps, every); "
                     "repeat for more parameters")
        ->type_name("KEY=VALUES")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)  // one KEY=VALUES per --vary: the scene after it stays the scene
        ->required();
    sweepCommand->add_option("--jobs", sweep.jobs, "Runs at once (1 to 256)")->capture_default_str();
    sweepCommand->add_option("--out", sweep.outFolder, "Folder of the sweep: a folder per run, the summary, the montage")
        ->type_name("DIR")
        ->required();
    sweepCommand->add_flag("--overwrite", sweep.overwrite, "Replace an earlier sweep in the --out folder");
    sweepCommand->add_flag("--print-commands", sweep.printCommands,
                           "Print a shell command per run (for GNU parallel or a job array) and run nothing");
    sweepCommand->add_flag("--collect", sweep.collect,
                           "Run nothing: write the summary and the montage from the runs' folders");
    sweepCommand->add_option("--checkpoint-every", sweep.checkpointEvery,
                             "Every run keeps its state every K steps (in its frames folder), so that a stopped "
                             "run goes on from there with --resume or --task")
        ->type_name("K")
        ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()));
    sweepCommand->add_flag("--resume", sweep.resume,
                           "Finish an earlier sweep in --out: finished runs are kept, the others go on from their "
                           "checkpoints or start again (also with --print-commands and --slurm)");
    sweepCommand->add_option("--slurm", sweep.slurmPath,
                             "Write a Slurm array script to FILE, a task per run (each runs --task N), and run "
                             "nothing")
        ->type_name("FILE");
    sweepCommand->add_option("--task", sweep.task,
                             "Run only the N-th run (1 is the first, as --print-commands lists them), as a task of "
                             "an array: a finished run is left as it is, an unfinished one goes on from its "
                             "checkpoint")
        ->type_name("N");
    sweepCommand->add_flag("-q,--quiet", sweep.quiet, "No line per finished run");
    sweepCommand
        ->add_option("render-options", sweep.renderOptions,
                     "After --: render options every run takes, such as --gathering sharp or --threads 2 "
                     "(not the scene, a run's files or a varied parameter)")
        ->type_name("-- OPTIONS");

    refuseEmptyValues(app);
    refuseEmptyValues(*importCommand);
    refuseEmptyValues(*convertCommand);
    refuseEmptyValues(*sweepCommand);
    refuseNonDecimal(app, {"--N", "--steps", "--threads", "--every", "--start-number", "--fps", "--checkpoint-every",
                           "--arrive", "--gathering-ramp"});
    refuseNonDecimal(*importCommand, {"--N"});
    refuseNonDecimal(*sweepCommand, {"--checkpoint-every", "--task"});

    Command command;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* asked = importCommand->parsed()    ? importCommand
                                : convertCommand->parsed() ? convertCommand
                                : sceneCommand->parsed()   ? sceneCommand
                                : sweepCommand->parsed()   ? sweepCommand
                                                           : &app;
        out << asked->help();
        command.exitCode = 0;
        return command;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << '\n';
        command.exitCode = 0;
        return command;
    } catch (const CLI::ParseError& e) {
        err << "nebrix-render: " << printable(e.what()) << " (see --help)\n";
        command.exitCode = kExitBadInput;
        return command;
    }

    if (importCommand->parsed()) {
        command.kind = Command::Kind::Import;
        command.import = imp;
        return command;
    }
    if (convertCommand->parsed()) {
        command.kind = Command::Kind::SceneConvert;
        command.sceneConvert = convert;
        return command;
    }
    if (sweepCommand->parsed()) {
        command.kind = Command::Kind::Sweep;
        command.sweep = sweep;
        return command;
    }
    if (!config.empty() || app.get_option("--config")->count() > 0) r.configPath = config;
    keep(oN, r.scene.N, N);
    keep(oVf, r.scene.vf, vf);
    keep(oVd, r.scene.vd, vd);
    keep(oVg, r.scene.vg, vg);
    keep(oSigma, r.scene.sigma, sigma);
    keep(oDt, r.scene.dt, dt);
    keep(oSource, r.scene.sourcePath, source);
    keep(oTarget, r.scene.targetPath, target);
    if (oGathering->count() > 0) r.gathering = gathering == "sharp" ? GatheringMode::Sharp : GatheringMode::Literal;
    if (oReach->count() > 0) r.reach = reach;
    if (oRamp->count() > 0) r.gatheringRamp = ramp;
    if (oArrive->count() > 0) {
        if (oGathering->count() > 0 && gathering == "literal") {
            err << "nebrix-render: --arrive: needs the sharp gathering, not --gathering literal (see --help)\n";
            command.exitCode = kExitBadInput;
            return command;
        }
        r.arrive = arrive;
    }
    if (oPressure->count() > 0)
        r.pressure = pressure == "converged" ? PressureMode::Converged : PressureMode::Literal;
    if (oLimiter->count() > 0) r.limiter = limiter == "standard" ? LimiterMode::Standard : LimiterMode::Literal;
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0)
            for (const std::string& name : option->get_lnames()) r.given.insert("--" + name);
    command.kind = Command::Kind::Render;
    command.render = r;
    return command;
}

SolverOptions sharpOptions(const RenderRequest& request) {
    return solverOptions(SolverModes{request.gathering, request.reach, request.gatheringRamp, request.pressure,
                                     request.limiter, request.arrive});
}

RunSettings runSettings(const RenderRequest& request) {
    return RunSettings{request.steps, request.firstOrder, request.threads, sharpOptions(request)};
}

}  // namespace nebrix::cli
