/*
 * Turns the --vary texts into a list of renderer runs and refuses bad input before the first one
 * starts. prepareSweep drives the work: it parses the axes, multiplies them into runs, then builds
 * the command line of each chosen run and reads it back with the renderer's own parser. The Sweep
 * it fills is what runArguments and checkOutFolder work from, so it has to come before
 * checkOutFolder. The vectors runs and checks share one index, and chosen holds such indices. A
 * refusal travels up as an optional string holding the reason; an empty optional means go on.
 */
#include "sweep_plan.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nebrix/core/grid_text.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/path_names.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "plan.hpp"
#include "scene_request.hpp"

namespace nebrix::cli {

namespace fs = std::filesystem;

namespace {

// Long enough for any number written plainly; a longer value is a slip.
constexpr std::size_t kMaxValueLength = 32;

// These keys are read by strtoll instead of strtod, so steps=1000 passes while steps=1e3 and
// steps=10.0 are refused.
bool isIntegerKey(const std::string& key) { return key == "N" || key == "steps" || key == "every"; }

// Leaves out '/', which would split the folder name into a path, and '_' and '=', which sweepRuns
// uses to join keys and values. The ranges are spelled out so that the locale has no say.
bool safeCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
           c == '-';
}

// The value as a number of the key's kind: an integer for counts, a finite
// decimal number otherwise. Returns why it is not one, or nothing.
std::optional<std::string> readNumber(const std::string& key, const std::string& value, double& number) {
    // strtoll and strtod set errno on an error but do not clear it on success; an old ERANGE would
    // refuse a good value.
    errno = 0;
    if (key == "grid") {
        // WxH; told apart from the others by its sides.
        GridSize grid;
        if (auto why = parseGridText(value, grid)) return "is not a grid: " + *why;
        // One number for both sides, so that parseAxis can find repeats as it does for the other
        // keys: 512x256 gives 512 * 16384 + 256 = 8388864, and 256x512 gives another.
        number = static_cast<double>(grid.width) * 16384.0 + grid.height;
        return std::nullopt;
    }
    char* end = nullptr;
    if (isIntegerKey(key)) {
        const long long n = std::strtoll(value.c_str(), &end, 10);
        // The whole text must be used up: for "12abc" end stops at the 'a'. An empty value would
        // pass this test, but parseAxis has refused it by then. A negative number passes here; the
        // range is not looked at.
        if (end != value.c_str() + value.size() || errno == ERANGE) return std::string("is not a whole number");
        number = static_cast<double>(n);
        return std::nullopt;
    }
    // Not hexadecimal, not "inf" or "nan": strtod would take them.
    for (char c : value)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'))
            return std::string("is not a number");
    number = std::strtod(value.c_str(), &end);
    // "1.2.3" stops at the second dot and "1e999" overflows; both are refused with the same
    // message.
    if (end != value.c_str() + value.size() || errno == ERANGE || !std::isfinite(number))
        return std::string("is not a number");
    return std::nullopt;
}

// Splits at the first '=' and fills axis, which must come in empty: an option left from before
// would hide an unknown key. On a refusal axis is left half filled, and parseSweepAxes drops it.
std::optional<std::string> parseAxis(const std::string& text, SweepAxis& axis) {
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return "--vary '" + text + "' must be KEY=VALUE,VALUE,... (for example vf=1,3,8).";
    axis.key = text.substr(0, eq);
    for (const auto& [key, option] : sweepKeys())
        if (key == axis.key) axis.option = option;
    // No entry of the table matched. The message lists the known keys from the same table, so it
    // follows any change there.
    if (axis.option.empty()) {
        std::string known;
        for (const auto& entry : sweepKeys()) known += (known.empty() ? "" : ", ") + entry.first;
        return "--vary '" + text + "': '" + axis.key + "' is not a parameter a sweep can vary (" + known + ").";
    }
    const std::string list = text.substr(eq + 1);
    std::vector<double> numbers;
    std::size_t start = 0;
    // For "1,3,8" start goes 0, 2, 4, and the last value is the one with no comma after it.
    // "1,,3", a comma at the end and nothing after the '=' all give an empty value.
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string value = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (value.empty()) return "--vary '" + text + "' has an empty value.";
        // Tested before the characters and the number, so the later messages can quote the value
        // in full; this one cuts it to its first 32 characters.
        if (value.size() > kMaxValueLength)
            return "--vary " + axis.key + ": the value '" + value.substr(0, kMaxValueLength) + "...' is too long.";
        for (char c : value)
            if (!safeCharacter(c))
                return "--vary " + axis.key + ": the value '" + value +
                       "' may hold only digits, letters, '.', '+' and '-' (it becomes a folder name).";
        double number = 0.0;
        if (auto why = readNumber(axis.key, value, number)) return "--vary " + axis.key + ": '" + value + "' " + *why + ".";
        // Compares the numbers, not the texts: "1" and "1.0" would get two folders for the same
        // run. numbers[k] belongs to axis.values[k], which is how the message finds the earlier
        // spelling.
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (numbers[k] == number)
                return "--vary " + axis.key + ": '" + value + "' repeats '" + axis.values[k] + "'.";
        numbers.push_back(number);
        axis.values.push_back(value);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& sweepKeys() {
    // A key added here is read as a decimal number unless isIntegerKey or the grid case of
    // readNumber knows it. Its option must be one the renderer takes, as it goes on the run's
    // command line unchanged.
    static const std::vector<std::pair<std::string, std::string>> keys = {
        {"vf", "--vf"}, {"vd", "--vd"},       {"vg", "--vg"},       {"sigma", "--sigma"},
        {"dt", "--dt"}, {"N", "--N"},         {"steps", "--steps"}, {"every", "--every"}, {"grid", "--grid"}};
    return keys;
}

std::optional<std::string> parseSweepAxes(const std::vector<std::string>& vary, std::vector<SweepAxis>& axes) {
    axes.clear();
    if (vary.empty()) return std::string("give at least one --vary KEY=VALUE,VALUE,...");
    long long runs = 1;
    for (const std::string& text : vary) {
        SweepAxis axis;
        if (auto why = parseAxis(text, axis)) return why;
        // Two axes of one key would put the same option twice on each command line, with different
        // values.
        for (const SweepAxis& earlier : axes)
            if (earlier.key == axis.key) return "--vary " + axis.key + " is given twice; list all its values in one.";
        // Axes of 4, 5 and 3 values make 60 runs. The limit is tested after each factor, so the
        // product cannot grow far past it, and sweepRuns never has to build an oversized list.
        runs *= static_cast<long long>(axis.values.size());
        if (runs > kMaxSweepRuns)
            return "the sweep would make more than " + std::to_string(kMaxSweepRuns) + " runs; split it.";
        axes.push_back(std::move(axis));
    }
    return std::nullopt;
}

// Extends every run so far by each value of the next axis. vf=1,3 with sigma=2,4 gives
// vf=1_sigma=2, vf=1_sigma=4, vf=3_sigma=2 and vf=3_sigma=4. montageColumns relies on this order,
// with the last axis changing fastest.
std::vector<SweepRun> sweepRuns(const std::vector<SweepAxis>& axes) {
    // One run without values to start from; with an empty list the loops would have nothing to
    // extend.
    std::vector<SweepRun> runs(1);
    for (const SweepAxis& axis : axes) {
        std::vector<SweepRun> next;
        for (const SweepRun& run : runs)
            for (const std::string& value : axis.values) {
                SweepRun longer = run;
                longer.values.emplace_back(axis.key, value);
                longer.folderName += (longer.folderName.empty() ? "" : "_") + axis.key + "=" + value;
                next.push_back(std::move(longer));
            }
        runs = std::move(next);
    }
    // Without axes the starting run would remain, and its empty folder name would mean the --out
    // folder itself.
    return axes.empty() ? std::vector<SweepRun>{} : runs;
}

// Only joins paths; nothing is created or looked up. The values follow the order of the fields in
// SweepRunFiles, so a field moved there must be moved here too.
SweepRunFiles sweepRunFiles(const std::string& outFolder, const SweepRun& run) {
    const std::filesystem::path folder = std::filesystem::path(outFolder) / run.folderName;
    return {folder.string(),
            (folder / "metrics.csv").string(),
            (folder / "scene.toml").string(),
            (folder / "density.npy").string(),
            (folder / "frames").string(),
            (folder / "frames" / "checkpoint.nbxc").string(),
            (folder / "run.csv").string()};
}

std::optional<std::string> checkRenderOptions(const std::vector<std::string>& options,
                                              const std::vector<SweepAxis>& axes) {
    std::vector<std::string> theSweeps = {"--config",       "--out",           "--video",      "--metrics",
                                          "--plot",         "--contact-sheet", "--dump-density", "--save-scene",
                                          "--overwrite"};
    // An option is refused here only while it is varied: with --vary vf=1,3 both "--vf 2" and
    // "--vf=2" are refused, without it they pass to the runs.
    for (const SweepAxis& axis : axes) theSweeps.push_back(axis.option);
    for (const std::string& option : options) {
        // "--out DIR" and "--out=DIR" alike; a value is never taken for an option.
        const std::string name = option.substr(0, option.find('='));
        for (const std::string& taken : theSweeps)
            if (name == taken)
                return "the render option " + taken + " is the sweep's to set for each run; leave it out after --.";
        if (name == "--checkpoint-every" || name == "--resume")
            return "the render option " + name + " is the sweep's own: give it before --, where every run takes it.";
    }
    return std::nullopt;
}

// Builds the arguments in a fixed order and checks none of them; checkRun does that by parsing the
// result. Every output path lies in the run's own folder, so two runs do not write the same file.
std::vector<std::string> sweepRunArguments(const std::string& scenePath, const SweepRun& run,
                                           const std::vector<SweepAxis>& axes, const SweepRunFiles& files,
                                           const SweepRunOptions& options, RunStart start) {
    const SceneExtraOutputs& extra = options.extra;
    std::vector<std::string> args = {"--config", scenePath, "--quiet"};
    args.insert(args.end(), options.renderOptions.begin(), options.renderOptions.end());
    // Pairs values with axes by position, so run must come from sweepRuns on these same axes.
    for (std::size_t k = 0; k < run.values.size() && k < axes.size(); ++k) {
        args.push_back(axes[k].option);
        args.push_back(run.values[k].second);
    }
    const std::filesystem::path folder(files.folder);
    args.insert(args.end(), {"--metrics", files.metrics, "--save-scene", files.scene, "--dump-density", files.dump});
    // A checkpoint lives in the frames' folder, so keeping checkpoints needs --out even if the
    // scene asks for no frames.
    if (extra.frames || options.checkpointEvery > 0) args.insert(args.end(), {"--out", files.frames});
    // Only the extension of the scene's own path is kept, so a .gif stays a .gif under the run's
    // folder.
    if (!extra.videoExtension.empty()) args.insert(args.end(), {"--video", (folder / ("video" + extra.videoExtension)).string()});
    if (!extra.plotExtension.empty()) args.insert(args.end(), {"--plot", (folder / ("plot" + extra.plotExtension)).string()});
    if (extra.contactSheet) args.insert(args.end(), {"--contact-sheet", (folder / "contact-sheet.png").string()});
    if (options.checkpointEvery > 0) args.insert(args.end(), {"--checkpoint-every", std::to_string(options.checkpointEvery)});
    // Resuming wins over options.overwrite, so a run is never given both options.
    if (start == RunStart::Resume) args.push_back("--resume");
    else if (options.overwrite || start == RunStart::Again) args.push_back("--overwrite");
    return args;
}

namespace {

std::string programPath() {
    std::string path(4096, '\0');
    // The link names the running program on Linux. readlink neither ends the text with a zero nor
    // reports a cut, so a completely filled buffer counts as a failure, and prepareSweep refuses
    // the empty result.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// One run's command line read as the run itself will read it, and the scene
// it gives checked as far as can be without the pictures' contents: bad
// values and options are refused here, before anything starts, not by every
// run.
std::optional<std::string> checkRun(const std::vector<std::string>& args, RunCheck& check) {
    // The pointers lead into args, which must stay unchanged while argv is in use. The name in
    // front takes the place of the program's own.
    std::vector<const char*> argv = {"nebrix-render"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const Command command = parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    // Anything but a render is refused, even if the parser printed no error; the fallback message
    // below covers that case.
    if (command.kind != Command::Kind::Render) {
        std::string message = err.str();
        const std::string prefix = "nebrix-render: ";
        // prepareSweep puts the run's name in front of the message, so the renderer's own prefix
        // goes.
        if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
        while (!message.empty() && message.back() == '\n') message.pop_back();
        return message.empty() ? std::string("the run's options are refused.") : message;
    }
    // Fills check.scene and check.request, which the next check reads, so the order matters.
    if (auto why = resolveRequest(command.render, check.scene, check.request)) return why;
    if (auto why = checkRequestOptions(check.request, check.scene)) return why;
    // Set last: a run that was refused, or not chosen, keeps done false.
    check.done = true;
    return std::nullopt;
}

std::optional<std::string> readablePicture(const std::string& what, const std::string& path) {
    std::error_code ec;
    // The test for a regular file comes first, because opening a pipe could wait for a writer and
    // a folder can open without an error. The picture is opened but not decoded.
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path, std::ios::binary))
        return "cannot read " + what + " " + path + ".";
    return std::nullopt;
}

// What the scene file itself asks to write, moved into each run's folder.
std::optional<std::string> sceneExtraOutputs(const Scene& scene, SceneExtraOutputs& extra) {
    const SceneOutputs& o = scene.outputs;
    extra.frames = o.framesFolder.has_value();
    extra.contactSheet = o.sheetPath.has_value();
    if (o.videoPath) {
        extra.videoExtension = extensionOf(*o.videoPath);
        if (!videoFormatOf(*o.videoPath)) return "the scene's video must be an .mp4 or a .gif file (got '" + *o.videoPath + "').";
        // Looked up once here, so a missing ffmpeg stops the sweep at the start and not in every
        // run.
        if (findExecutable("ffmpeg").empty())
            return std::string("the scene asks for a video, which needs ffmpeg; it is not installed.");
    }
    if (o.plotPath) {
        extra.plotExtension = extensionOf(*o.plotPath);
        if (extra.plotExtension != ".png" && extra.plotExtension != ".svg")
            return "the scene's plot must be a .png or an .svg file (got '" + *o.plotPath + "').";
    }
    return std::nullopt;
}

}  // namespace

// Needs scene, out and options, with options.extra, to be set in sweep already. The check and any
// later use go through the same code, so what was checked differs from what is run only by the
// start option.
std::vector<std::string> runArguments(const Sweep& sweep, std::size_t k, RunStart start) {
    const SweepRun& run = sweep.runs[k];
    return sweepRunArguments(sweep.scene, run, sweep.axes, sweepRunFiles(sweep.out, run), sweep.options, start);
}

// Goes from the cheap tests on the request to those that read files. sweep must come in fresh,
// since chosen is added to and not cleared; after a refusal it is partly filled and not to be
// used.
std::optional<std::string> prepareSweep(const SweepRequest& request, Sweep& sweep) {
    if (request.jobs < 1 || request.jobs > kMaxSweepJobs)
        return "--jobs must be 1 to " + std::to_string(kMaxSweepJobs) + " (got " + std::to_string(request.jobs) + ").";
    // --print-commands and --slurm count as one mode, so they may be given together, while --slurm
    // with --task makes 2 and is refused.
    const int modes = int(request.collect) + int(request.printCommands || !request.slurmPath.empty()) +
                      int(request.task.has_value());
    if (modes > 1)
        return std::string("--collect, --print-commands (or --slurm) and --task exclude each other.");
    if (request.resume && request.overwrite)
        return std::string("--resume finishes what the runs left; --overwrite would replace it. Give one.");
    if (request.resume && request.collect) return std::string("--collect runs nothing; --resume has nothing to do there.");
    if (request.checkpointEvery < 0)
        return "--checkpoint-every must be 1 or more (got " + std::to_string(request.checkpointEvery) + ").";
    if (auto why = parseSweepAxes(request.vary, sweep.axes)) return why;
    if (auto why = checkRenderOptions(request.renderOptions, sweep.axes)) return why;
    sweep.options.renderOptions = request.renderOptions;
    sweep.options.checkpointEvery = request.checkpointEvery;
    sweep.options.overwrite = request.overwrite;
    sweep.resume = request.resume;
    sweep.runs = sweepRuns(sweep.axes);
    // Tasks count from 1 and indices from 0, so --task 3 chooses runs[2]. The upper bound needs
    // the list of runs, which is why this waits until it is built.
    if (request.task && (*request.task < 1 || *request.task > static_cast<long long>(sweep.runs.size())))
        return "--task must be 1 to " + std::to_string(sweep.runs.size()) + ", a run of this sweep (got " +
               std::to_string(*request.task) + ").";
    if (request.task) sweep.chosen = {static_cast<std::size_t>(*request.task - 1)};
    else
        for (std::size_t k = 0; k < sweep.runs.size(); ++k) sweep.chosen.push_back(k);
    std::error_code ec;
    if (!fs::is_regular_file(request.scenePath, ec)) return "the scene " + request.scenePath + " is not a file.";
    // Absolute paths keep a run's command line valid when it is started from another working
    // folder.
    sweep.scene = absolutePath(request.scenePath);
    sweep.out = absolutePath(request.outFolder);
    sweep.program = programPath();
    if (sweep.program.empty()) return std::string("cannot find this program's own file to run it again.");

    Scene file;
    // Read without a run's options, just to learn which outputs the scene asks for. This has to
    // come before the loop, because runArguments puts them on each command line.
    if (auto why = resolveScene(sweep.scene, {}, file)) return why;
    if (auto why = sceneExtraOutputs(file, sweep.options.extra)) return why;
    // Sized for all runs, not just the chosen ones, so that checks[k] always belongs to runs[k].
    sweep.checks.resize(sweep.runs.size());
    bool first = true;
    for (const std::size_t k : sweep.chosen) {
        const SweepRun& run = sweep.runs[k];
        RunCheck& check = sweep.checks[k];
        if (auto why = checkRun(runArguments(sweep, k), check)) return "the run " + run.folderName + ": " + *why;
        if (!first) continue;  // only numbers differ between runs: the pictures are the same
        first = false;
        // The paths come from the scene that checkRun has just resolved, so this cannot move
        // before it.
        if (auto why = readablePicture("the source picture", check.scene.sourcePath)) return why;
        if (auto why = readablePicture("the target picture", check.scene.targetPath)) return why;
        for (const TimedTarget& t : check.scene.laterTargets)
            if (auto why = readablePicture("the target picture", t.picturePath)) return why;
    }
    return std::nullopt;
}

std::optional<std::string> checkOutFolder(const Sweep& sweep, const std::string& given) {
    std::error_code ec;
    if (!fs::exists(sweep.out, ec)) {
        // Climbs to the nearest folder that exists: for /data/a/b with only /data there, /data is
        // tested. The root is its own parent, which ends the climb.
        fs::path ancestor = fs::path(sweep.out);
        while (!ancestor.empty() && !fs::exists(ancestor, ec) && ancestor != ancestor.parent_path())
            ancestor = ancestor.parent_path();
        // The climb can also end at a file, under which no folder can be made.
        if (!fs::is_directory(ancestor, ec)) return "--out " + given + ": " + ancestor.string() + " is not a folder.";
        if (auto why = probeWritableFolder(ancestor.string())) return "--out " + given + ": " + *why + ".";
        return std::nullopt;
    }
    if (!fs::is_directory(sweep.out, ec)) return "--out " + given + " is not a folder.";
    if (auto why = probeWritableFolder(sweep.out)) return "--out " + given + ": " + *why + ".";
    std::vector<std::string> earlier;
    for (const char* name : {kSummaryName, kMontageName})
        if (fs::exists(fs::path(sweep.out) / name, ec)) earlier.push_back(name);
    // Only the chosen runs' folders are looked at, so with --task the folders of the other runs do
    // not count as an earlier sweep.
    for (const std::size_t k : sweep.chosen) {
        const SweepRun& run = sweep.runs[k];
        const fs::path folder = fs::path(sweep.out) / run.folderName;
        // symlink_status looks at the link itself: a dangling link counts as present, and a link
        // to a folder is refused below, even with --overwrite, so a run does not write through it
        // to another place.
        if (!fs::exists(fs::symlink_status(folder, ec))) continue;
        if (!fs::is_directory(fs::symlink_status(folder, ec)))
            return "--out " + given + " holds a file named " + run.folderName + ", where a run's folder goes.";
        earlier.push_back(run.folderName);
    }
    // The message names just the first find, with ", ..." when there are more; the summary and the
    // montage are looked for before the runs' folders.
    if (!earlier.empty() && !sweep.options.overwrite && !sweep.resume)
        return "--out " + given + " already holds an earlier sweep (" + earlier.front() +
               (earlier.size() > 1 ? ", ..." : "") +
               "); pass --resume to finish it, --overwrite to replace it, or choose another folder.";
    return std::nullopt;
}

}  // namespace nebrix::cli
